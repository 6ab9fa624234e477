// What kwhost refuses to take in, and says why: song files larger than it
// reads (before they fill memory), and a --reset message that would send
// nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"
#include "play/play_options.h"
#include "run_command.h"
#include "song/song_file.h"

using namespace kw::test;

namespace {

TEST(InputSize, OversizedSongFilesAreRefusedWithTheReason) {
    std::string dir = makeTempDir();
    // A sparse file just over the limit: refused from its size, unread.
    std::string big = dir + "/big.mid";
    std::string header = readFile(kFixtures + "/short.mid");
    { std::ofstream(big, std::ios::binary) << header; }
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(kw::host::kMaxSongFileBytes + 1)), 0);
    for (const char *command : {"info", "dump", "write", "roll", "play"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> argv{kKwhost, command, big};
        if (std::string(command) == "write") argv.push_back(dir + "/out.mid");
        if (std::string(command) == "roll") argv.insert(argv.end(), {"-o", dir + "/out.svg"});
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("big.mid: file too large: kwhost reads song files of at most 256 "
                             "MiB (this one has 268435457 bytes)"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(access((dir + "/out.mid").c_str(), F_OK), -1);
    std::remove(big.c_str());
    rmdir(dir.c_str());

    // A device that never ends is read up to the limit, then refused.
    RunResult r = run({kKwhost, "info", "/dev/zero"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/dev/zero: file too large: kwhost reads song files of at most 256 MiB"),
              std::string::npos)
        << r.err;
}

TEST(ResetMessage, EmptyOrUnterminatedIsRefusedWithTheReason) {
    struct Case {
        const char *text;
        const char *why;
    };
    for (const Case &c :
         {Case{"F0F7", "the message is empty (F0 F7 holds no data byte)"},
          Case{"F7", "the message is empty"}, Case{"F0", "the message is empty"},
          Case{"F0 7E 7F", "the message is not terminated: its last byte must be F7"},
          Case{"F0 7E F7 01 F7", "byte F7 ends the message before its last byte"},
          Case{"F0 90 F7", "byte 90 inside the message is no data byte"},
          Case{"F0 7", "a byte has a single hex digit"}, Case{"F0 GG F7", "'G' is no hex digit"}}) {
        SCOPED_TRACE(c.text);
        std::string why;
        EXPECT_FALSE(kw::host::parseResetMessage(c.text, &why));
        EXPECT_EQ(why.find(c.why), 0u) << why;
    }
    // As a user meets it: a usage error that says why, before anything is played.
    RunResult r = run({kKwhost, "play", "short.mid", "--reset", "F0F7"}, kFixtures);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not 'F0F7': the message is empty"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    r = run({kKwhost, "play", "short.mid", "--reset", "F07E7F0901"}, kFixtures);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the message is not terminated"), std::string::npos) << r.err;
}

}  // namespace
