// The two hand-overs of kwhost record: the queue from the reading thread to
// the decoder (every piece in order, whole, however far the consumer lags),
// and the monitor's printer (a stalled output costs lines, says how many,
// and never holds up the caller).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "record/piece_queue.h"
#include "terminal/line_printer.h"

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

// A stream whose writes wait until the test lets them through: the
// printer's output stalled, as behind a pager nobody scrolls.
struct HeldStream {
    std::atomic<bool> open{false}, waiting{false};
    std::string text;
    static ssize_t write(void *cookie, const char *bytes, size_t size) {
        auto *self = static_cast<HeldStream *>(cookie);
        self->waiting.store(true);
        self->open.wait(false);
        self->text.append(bytes, size);
        return static_cast<ssize_t>(size);
    }
};

TEST(LinePrinter, AStalledOutputCostsLinesAndSaysHowMany) {
    HeldStream held;
    cookie_io_functions_t io{};
    io.write = &HeldStream::write;
    std::FILE *out = fopencookie(&held, "w", io);
    ASSERT_NE(out, nullptr);
    setvbuf(out, nullptr, _IONBF, 0);  // every line is a write: the first one waits
    {
        LinePrinter printer(out, 512);
        // Posting never waits: the printer holds the first line, 512 wait,
        // the rest are skipped.
        for (int i = 0; i < 2000; ++i) {
            printer.post("line " + std::to_string(i) + ".");
            if (i == 0)  // the printer has taken it and waits to write it
                while (!held.waiting.load()) std::this_thread::yield();
        }
        EXPECT_EQ(printer.skipped(), 2000u - 513u);
        const uint64_t skipped = printer.skipped();
        held.open.store(true);
        held.open.notify_all();
        while (printer.full()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        printer.post("last");
        printer.finish();
        // Every line before the gap, the gap's size, then what came after it.
        const size_t shown = 2000 - skipped;
        EXPECT_EQ(held.text.find("line 0.\n"), 0u);
        EXPECT_NE(held.text.find("line " + std::to_string(shown - 1) + ".\n" +
                                 skippedLine(skipped) + "\nlast\n"),
                  std::string::npos)
            << held.text.substr(held.text.size() > 300 ? held.text.size() - 300 : 0);
        EXPECT_EQ(held.text.find("line " + std::to_string(shown) + ".\n"), std::string::npos);
    }
    std::fclose(out);
}

}  // namespace
