// The two hand-overs of kwhost record: the queue from the reading thread to
// the decoder (every piece in order, whole, however far the consumer lags),
// and the monitor's printer (a stalled output costs lines, says how many,
// and never holds up the caller).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "line_printer.h"
#include "piece_queue.h"

using namespace kw::host;

namespace {

uint8_t byteOf(uint64_t piece, uint32_t at) { return static_cast<uint8_t>(piece * 31 + at * 7); }

TEST(PieceQueue, HandsOverEveryPieceInOrderWhileTheConsumerLags) {
    constexpr uint64_t kPieces = 20000;
    PieceQueue queue(1);  // one spare block: the queue has to grow and recycle
    std::thread producer([&] {
        for (uint64_t i = 0; i < kPieces; ++i) {
            const uint32_t count = i % 50 == 0 ? 0 : static_cast<uint32_t>(1 + (i * 97) % 4096);
            uint8_t *room = queue.reserve(4096);
            ASSERT_NE(room, nullptr);
            for (uint32_t b = 0; b < count; ++b) room[b] = byteOf(i, b);
            queue.commit(count, 1000 + i, static_cast<uint32_t>(i % 7 == 0));
        }
        queue.close();
    });
    // The consumer starts late: everything waits in the queue meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint64_t i = 0, bad = 0;
    for (;; ++i) {
        const PieceQueue::Piece p = queue.next();
        if (p.end) break;
        const uint32_t count = i % 50 == 0 ? 0 : static_cast<uint32_t>(1 + (i * 97) % 4096);
        bad += p.timeUs != 1000 + i || p.count != count || p.overruns != (i % 7 == 0);
        for (uint32_t b = 0; b < p.count; ++b) bad += p.bytes[b] != byteOf(i, b);
    }
    producer.join();
    EXPECT_EQ(i, kPieces);
    EXPECT_EQ(bad, 0u);
    EXPECT_TRUE(queue.next().end);
    EXPECT_EQ(queue.reserve(PieceQueue::kMaxPiece + 1), nullptr);
}

TEST(LinePrinter, AStalledOutputCostsLinesAndSaysHowMany) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    std::FILE *out = fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    std::string text;
    {
        LinePrinter printer(out, 512);
        // Nobody reads: 2,000 lines of 100 bytes are more than the pipe, the
        // stream's buffer and the printer's 512 together; posting never waits.
        for (int i = 0; i < 2000; ++i)
            printer.post("line " + std::to_string(i) + std::string(90, '.'));
        const uint64_t skipped = printer.skipped();
        EXPECT_GT(skipped, 0u);
        std::thread reader([&] {
            char b[4096];
            ssize_t n;
            while ((n = read(fds[0], b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
        });
        while (printer.full()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printer.post("last");
        printer.finish();
        std::fclose(out);
        reader.join();
        // Every line before the gap, the gap's size, then what came after it.
        EXPECT_NE(text.find(skippedLine(skipped) + "\nlast\n"), std::string::npos)
            << text.substr(text.size() > 300 ? text.size() - 300 : 0);
        EXPECT_EQ(text.find("line 0.."), 0u);
        const size_t shown = 2000 - skipped;
        EXPECT_NE(text.find("line " + std::to_string(shown - 1) + ".."), std::string::npos);
        EXPECT_EQ(text.find("line " + std::to_string(shown) + ".."), std::string::npos);
    }
    close(fds[0]);
}

}  // namespace
