// kwhost play with the transport's options, end to end through the live
// monitor: the messages that arrive, in order, against what the song and the
// options call for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "paths.h"
#include "run_command.h"
#include "transport_fixture.h"

using namespace kw::test;

namespace {

const std::string kReset = "B0..BF";

class TransportPlay : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kSerialPlayer.c_str(), R_OK) != 0)
            GTEST_SKIP() << "kwplay_serial.so is not built";
        dir_ = makeTempDir();
        song_ = dir_ + "/song.mid";
        std::vector<uint8_t> image = transportSong();
        std::ofstream(song_, std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    void TearDown() override {
        std::remove(song_.c_str());
        rmdir(dir_.c_str());
    }

    // The bytes of each monitor line ("90 3C 64"), or "B0..BF" for a reset.
    static std::vector<std::string> messages(const std::string &out) {
        std::vector<std::string> list;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 14 && line.compare(0, 2, "  ") == 0 && line[3] == ':' &&
                line[6] == '.') {
                std::string bytes = line.substr(12, 10);
                while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
                list.push_back(bytes);
            }
        return list;
    }

    std::string dir_, song_;
};

TEST_F(TransportPlay, OptionsAgainstTheMessagesTheyCallFor) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        // The loop between the song's markers twice, then the rest of the
        // song: the second round follows the first at once, opened by the
        // state at the loop start (the program), with no reset between.
        {{"--loop", "markers", "--loop-count", "2"},
         {kReset, "C0 05", "90 3C 64", "99 24 64", "89 24 40", "80 3C 40", "90 7E 64", "99 26 64",
          "89 26 40", "80 7E 40",                                   // up to the loop end
          "C0 05", "90 7E 64", "99 26 64", "89 26 40", "80 7E 40",  // second round
          "90 40 64", "80 40 40", kReset}},
        // Up two semitones: the drums stay, the note pushed past 127 is left
        // out with its end.
        {{"--transpose", "2"},
         {kReset, "C0 05", "90 3E 64", "99 24 64", "89 24 40", "80 3E 40", "99 26 64", "89 26 40",
          "90 42 64", "80 42 40", kReset}},
        {{"--transpose=-24"},
         {kReset, "C0 05", "90 24 64", "99 24 64", "89 24 40", "80 24 40", "90 66 64", "99 26 64",
          "89 26 40", "80 66 40", "90 28 64", "80 28 40", kReset}},
        {{"--solo", "2"}, {kReset, "99 24 64", "89 24 40", "99 26 64", "89 26 40", kReset}},
        // From the loop start to the loop end with the drums muted.
        {{"--from", "2:1:0", "--to", "3:1:0", "--mute", "2"},
         {kReset, "C0 05", "90 7E 64", "80 7E 40", kReset}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {kKwhost, "play", song_, "--tempo", "400"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = run(argv, dir_);
        std::string what = c.options.front() + " " + c.options.back();
        ASSERT_EQ(r.status, 0) << what << "\n" << r.err << r.out;
        EXPECT_EQ(messages(r.out), c.expected) << what << "\n" << r.out;
        // At 400 % the song lasts a quarter of its 4.5 s.
        EXPECT_NE(r.out.find("/ 0:01.125"), std::string::npos) << what << "\n" << r.out;
    }
}

TEST_F(TransportPlay, LyricsAreShownAsTheyAreSung) {
    RunResult r = run({kKwhost, "play", song_, "--tempo", "400", "--to", "2:1:0"}, dir_);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The Latin-1 text of the file, in UTF-8, line by line.
    EXPECT_NE(r.out.find("lyric       Hel\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lyric       Hello \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lyric       w\xC3\xB6rld\n"), std::string::npos) << r.out;
    // info says the song has words, and how they are written.
    RunResult info = run({kKwhost, "info", song_}, dir_);
    EXPECT_NE(info.out.find("lyrics      3 syllables, Windows-1252 text\n"), std::string::npos)
        << info.out;
}

TEST_F(TransportPlay, BadControlsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--loop", "3:1:0-2:1:0"},  // the end before the start
        {"--loop", "1:1:0-9:1:0"},  // past the end of the song
        {"--loop", "2:1:0"},        // not a range
        {"--loop-count", "2"},      // without a loop
        {"--tempo", "500"},        {"--tempo", "24"}, {"--transpose", "25"},
        {"--transpose", "x"},      {"--to", "1:1:0"},  // not after the start
        {"--solo", "1-"},
    };
    for (const auto &options : cases) {
        std::vector<std::string> argv = {kKwhost, "play", song_};
        argv.insert(argv.end(), options.begin(), options.end());
        RunResult r = run(argv, dir_);
        EXPECT_EQ(r.status, 2) << options[0] << " " << options[1] << "\n" << r.err << r.out;
        EXPECT_NE(r.err.find(options[0]), std::string::npos) << r.err;
    }
    // A file without both loop markers.
    RunResult r = run({kKwhost, "play", "short.mid", "--loop", "markers"}, kFixtures);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("loopStart and loopEnd"), std::string::npos) << r.err;
}

}  // namespace
