// kwhost render as a user runs it: the same song makes the same file, the
// file appears only once complete, and bad places, SoundFonts and Ctrl-C
// leave nothing behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"
#include "run_command.h"
#include "support/sound_font.h"

using namespace kw::test;

namespace {

// The tests render with the small SoundFont; the Ctrl-C test uses the default.
const std::string kFont = testSoundFont();

std::vector<std::string> folderEntries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A format 0 file: 500 000 us a quarter, 480 ticks, a hi-hat every quarter
// for `seconds` seconds.
std::string longSong(int seconds) {
    std::string track = {0, char(0xFF), 0x51, 3, 0x07, char(0xA1), 0x20};
    for (int beat = 0; beat < seconds * 2; ++beat) {
        track += {0, char(0x99), 42, 100};
        track += {char(0x83), 0x60, char(0x89), 42, 0};  // 480 ticks later
    }
    track += {0, char(0xFF), 0x2F, 0};
    auto be32 = [](size_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF),
                           char(v & 0xFF)};
    };
    return std::string("MThd") + be32(6) + std::string{0, 0, 0, 1, 0x01, char(0xE0)} + "MTrk" +
           be32(track.size()) + track;
}

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kFont.c_str(), R_OK) != 0) GTEST_SKIP() << "no SoundFont at " << kFont;
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }
    std::string dir;
};

TEST_F(RenderTest, SameSongSameFileAndItsLength) {
    RunResult a = run(
        {kKwhost, "render", "--soundfont", kFont, kDemoSong, "-o", dir + "/a.wav", "--tail", "1"});
    ASSERT_EQ(a.status, 0) << a.err;
    RunResult b = run(
        {kKwhost, "render", "--soundfont", kFont, kDemoSong, "-o", dir + "/b.wav", "--tail", "1"});
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string wa = readFile(dir + "/a.wav"), wb = readFile(dir + "/b.wav");
    EXPECT_EQ(wa, wb);
    // 44 header bytes; 0.1 s of start reset, the song (17.810 s) and the
    // tail in whole blocks of 64 frames, and the end reset's block, at 4
    // bytes a frame.
    const size_t frames = (wa.size() - 44) / 4;
    EXPECT_EQ(frames, 4800u + (17810u * 48 + 48000 + 63) / 64 * 64 + 64);
    EXPECT_EQ(folderEntries(dir).size(), 2u);
    struct stat st {};
    ASSERT_EQ(stat((dir + "/a.wav").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0044, 0u);  // the usual mode, not the temporary file's 0600
    // A FLAC file of part of the song.
    RunResult f = run({kKwhost, "render", "--soundfont", kFont, kDemoSong, "-o", dir + "/part.FLAC",
                       "--from", "5:1:0", "--to", "7:1:0", "--mute", "1"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(readFile(dir + "/part.FLAC").substr(0, 4), "fLaC");
}

TEST_F(RenderTest, TransportOptionsMakeTheSongPlayWouldPlay) {
    // The demo: 4 measures of 4/4 at 120 bpm (2 s each), then 3/4 and a coda
    // at slower tempos; 17.810 s in all.  Rendered without a tail, a file
    // holds 0.1 s of start reset, the song from its start to its end in
    // whole blocks of 64 frames, and the end reset's block.
    auto frames = [](uint32_t ms) { return 4800u + (ms * 48 + 63) / 64 * 64 + 64; };
    const std::string plain = dir + "/plain.wav";
    ASSERT_EQ(run({kKwhost, "render", "--soundfont", kFont, kDemoSong, "-o", plain, "--tail", "0"})
                  .status,
              0);
    struct Case {
        std::vector<std::string> options;
        uint32_t ms;     // of the song rendered
        bool samePlain;  // the file is the plain render's, byte for byte
    };
    const Case cases[] = {
        // Two more rounds of two measures: 4 s more.
        {{"--loop", "1:1:0-3:1:0", "--loop-count", "3"}, 17810 + 2 * 4000, false},
        {{"--loop", "1:1:0-3:1:0", "--loop-count", "1"}, 17810, true},
        {{"--tempo", "100", "--transpose", "0"}, 17810, true},
        {{"--tempo", "200"}, 17810 / 2, false},  // every time exactly halved
        {{"--tempo", "50", "--to", "3:1:0"}, 8000, false},
        {{"--transpose", "-3", "--to", "3:1:0"}, 4000, false},
        // From the second measure up to the fourth, its first measure twice.
        {{"--from", "2:1:0", "--to", "4:1:0", "--loop", "2:1:0-3:1:0", "--loop-count", "2",
          "--solo", "1"},
         6000,
         false},
    };
    const std::string plainBytes = readFile(plain);
    for (const Case &c : cases) {
        std::vector<std::string> argv = {kKwhost, "render",       "--soundfont", kFont, kDemoSong,
                                         "-o",    dir + "/t.wav", "--tail",      "0"};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        RunResult r = run(argv);
        std::string what;
        for (const std::string &o : c.options) what += o + " ";
        SCOPED_TRACE(what);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string wav = readFile(dir + "/t.wav");
        EXPECT_EQ((wav.size() - 44) / 4, frames(c.ms));
        EXPECT_EQ(wav == plainBytes, c.samePlain);
    }
    // Options that cannot be: a usage error, and no file.
    const std::vector<std::vector<std::string>> refused = {
        {"--loop", "1:1:0-2:1:0"},                   // a file cannot loop for ever
        {"--loop", "markers", "--loop-count", "2"},  // the demo has no loop markers
        {"--loop", "3:1:0-2:1:0", "--loop-count", "2"},
        {"--loop-count", "2"},
        {"--tempo", "401"},
        {"--transpose", "25"},
        {"--from", "3:1:0", "--to", "2:1:0"},
    };
    for (const auto &options : refused) {
        std::vector<std::string> argv = {kKwhost,   "render", "--soundfont", kFont,
                                         kDemoSong, "-o",     dir + "/r.wav"};
        argv.insert(argv.end(), options.begin(), options.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, 2) << options[0] << " " << options[1] << "\n" << r.err;
        EXPECT_NE(access((dir + "/r.wav").c_str(), F_OK), 0);
    }
}

TEST_F(RenderTest, BadPlacesAndSoundFontsLeaveNothing) {
    const std::string cut = dir + "/cut.sf2";
    std::ofstream(cut, std::ios::binary) << readFile(kFont).substr(0, 100000);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const Case cases[] = {
        {{"-o", dir + "/missing/x.wav"},
         1,
         "kwhost: " + dir + "/missing/x.wav: No such file or directory\n"},
        {{"-o", dir + "/x.wav", "--soundfont", dir + "/none.sf2"},
         1,
         "kwhost: render: Unable to open SoundFont " + dir +
             "/none.sf2: No such file or directory. (error 2)\n"},
        {{"-o", dir + "/x.wav", "--soundfont", cut},
         1,
         "kwhost: render: Unable to load SoundFont " + cut +
             ": the file is damaged. (error 9101)\n"},
        {{"-o", dir + "/x.mp3"}, 2, ""},
        {{"-o", dir + "/x.wav", "--rate", "7"}, 2, ""},
        {{"-o", dir + "/x.wav", "--tail", "61"}, 2, ""},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {kKwhost, "render", "--soundfont", kFont, kDemoSong};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run(argv);
        SCOPED_TRACE(c.args[1]);
        EXPECT_EQ(r.status, c.status) << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error);
        }
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"cut.sf2"});
    }
}

TEST_F(RenderTest, CtrlCLeavesNoPartialFile) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer holds a signal back until the thread that took it
    // calls into the runtime; the synthesizer's OpenMP workers (not built
    // with it) may spin until the render has ended.  The normal and the
    // AddressSanitizer builds run this test.
    GTEST_SKIP() << "signals are held back under ThreadSanitizer";
#endif
    if (access(kDefaultSoundFont, R_OK) != 0) GTEST_SKIP() << "no " << kDefaultSoundFont;
    // The system's default SoundFont, found without --soundfont.
    const std::string song = dir + "/long.mid";
    std::ofstream(song, std::ios::binary) << longSong(600);
    RunResult r = run({kKwhost, "render", song, "-o", dir + "/long.wav"}, ".", "rendering", 0);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.out.find("no file written"), std::string::npos) << r.out;
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"long.mid"});
}

}  // namespace
