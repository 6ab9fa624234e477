// kwhost play as a person uses it: in a tmux window, keys typed with
// send-keys, the screen read back with capture-pane.  kwhost plays through
// the serial plug-in into its pseudo-terminal monitor, whose lines on the
// screen are compared with what a small model of the schedule (below, apart
// from the library) says must arrive.  Each key is typed only once the
// screen shows what it waits for; nothing waits for a fixed time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "paths.h"
#include "run_command.h"
#include "transport_fixture.h"

using namespace kw::test;

namespace {

const std::string kReset = "B0..BF";

std::string tmuxPath() {
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + "tmux").c_str(), X_OK) == 0)
            return std::string(dir) + "tmux";
    return "";
}

// One tmux server of the test's own, with one window running kwhost.
class TmuxSession {
  public:
    TmuxSession(const std::string &dir, const std::vector<std::string> &args)
        : tmux_(tmuxPath()),
          socket_("kwtest" + std::to_string(getpid()) + "-" + std::to_string(++sessions_)) {
        const std::string conf = dir + "/tmux.conf";
        // The whole session stays readable, and the window stays once kwhost
        // has ended, for the last screen and the exit status.
        std::ofstream(conf) << "set -g history-limit 100000\nset -g remain-on-exit on\n";
        // The shell keeps kwhost's exit status in a file (tmux may mark the
        // pane dead before it has learnt the status).
        statusFile_ = dir + "/status";
        std::remove(statusFile_.c_str());
        std::string command = "cd '" + dir + "' && env LANG=C.UTF-8 '" + kKwhost + "' play";
        for (const std::string &a : args) command += " '" + a + "'";
        command += "; echo $? > status.new && mv status.new status";
        started_ =
            tmux({"-f", conf, "new-session", "-d", "-s", "kw", "-x", "200", "-y", "50", command})
                .status == 0;
    }
    ~TmuxSession() { tmux({"kill-server"}); }
    bool started() const { return started_; }

    // Keys by tmux's names ("Space", "Right", "PPage") or literal text.
    void keys(const std::vector<std::string> &names) {
        std::vector<std::string> args = {"send-keys", "-t", "kw"};
        args.insert(args.end(), names.begin(), names.end());
        tmux(args);
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "kw"}).out; }
    // Waits until `text` shows `count` times, for 60 s at most.
    bool waitFor(const std::string &text, int count = 1) {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20)))
            if (occurrences(screen(), text) >= count) return true;
        return false;
    }
    // Waits for kwhost to end; its exit status.
    int exitStatus() {
        for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
            std::ifstream in(statusFile_);
            int status = -1;
            if (in >> status) return status;
        }
        return -1;
    }
    static int occurrences(const std::string &text, const std::string &what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

  private:
    RunResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {tmux_, "-L", socket_});
        return run(args);
    }
    std::string tmux_, socket_, statusFile_;
    bool started_ = false;
    static inline int sessions_ = 0;
};

// The monitor's lines on the screen as their bytes ("90 3C 64"), a
// controller reset as "B0..BF".
std::vector<std::string> messages(const std::string &screen) {
    std::vector<std::string> list;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 14 && line.compare(0, 2, "  ") == 0 && line[3] == ':' && line[6] == '.') {
            std::string bytes = line.substr(12, 10);
            while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
            list.push_back(bytes);
        }
    return list;
}

// The rounds of a session: the messages after each start reset, up to the
// end reset that follows (a start and a stop each send one).  Round k is
// between the resets 2k+1 and 2k+2, empty or not.
std::vector<std::vector<std::string>> rounds(const std::vector<std::string> &list) {
    std::vector<std::vector<std::string>> out;
    int resets = 0;
    for (const std::string &m : list) {
        if (m == kReset) {
            if (++resets % 2 == 1) out.emplace_back();
        } else if (resets % 2 == 1) {
            out.back().push_back(m);
        }
    }
    return out;
}

int resetCount(const std::string &screen) {
    return TmuxSession::occurrences(screen, "controller reset: 16 channels");
}

// ---- The model: the channel events of transport_fixture.h, as the song
// holds them in time order, and what a start at a tick sends.
struct ModelEvent {
    uint32_t tick;
    int track;
    uint8_t status, key, value;
};
const std::vector<ModelEvent> kFixture = {
    {0, 1, 0xC0, 5, 0},         {0, 1, 0x90, 0x3C, 0x64},   {0, 2, 0x99, 0x24, 0x64},
    {48, 2, 0x89, 0x24, 0x40},  {96, 1, 0x80, 0x3C, 0x40},  {384, 1, 0x90, 0x7E, 0x64},
    {384, 2, 0x99, 0x26, 0x64}, {432, 2, 0x89, 0x26, 0x40}, {480, 1, 0x80, 0x7E, 0x40},
    {768, 1, 0x90, 0x40, 0x64}, {864, 1, 0x80, 0x40, 0x40}};

struct Model {
    int transpose = 0;
    std::set<int> muted;

    std::string text(const ModelEvent &e, int key) const {
        char buf[16];
        if ((e.status & 0xF0) == 0xC0)
            std::snprintf(buf, sizeof buf, "%02X %02X", e.status, e.key);
        else
            std::snprintf(buf, sizeof buf, "%02X %02X %02X", e.status, key, e.value);
        return buf;
    }
    // The key a note is played at, or none when it is left out.
    std::optional<int> key(const ModelEvent &e) const {
        if ((e.status & 0xF0) == 0xC0 || (e.status & 0x0F) == 9) return e.key;
        const int k = e.key + transpose;
        if (k < 0 || k > 127) return std::nullopt;
        return k;
    }
    // Programs before `tick` and the notes sounding across it, then every
    // event from it on; muted tracks send nothing.
    std::vector<std::string> from(uint32_t tick) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < kFixture.size(); ++i) {
            const ModelEvent &e = kFixture[i];
            if (muted.count(e.track) || !key(e)) continue;
            bool send = e.tick >= tick;
            if (e.tick < tick && (e.status & 0xF0) == 0xC0) send = true;
            if (e.tick < tick && (e.status & 0xF0) == 0x90)
                for (size_t j = i + 1; j < kFixture.size(); ++j)
                    if ((kFixture[j].status & 0xEF) == (e.status & 0xEF) &&
                        kFixture[j].key == e.key && (kFixture[j].status & 0xF0) == 0x80) {
                        send = kFixture[j].tick > tick;
                        break;
                    }
            if (send) out.push_back(text(e, *key(e)));
        }
        return out;
    }
};

bool startsWith(const std::vector<std::string> &list, const std::vector<std::string> &prefix) {
    return list.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), list.begin());
}

// A start somewhere in [fromTick, toTick) whose messages begin with `seen`
// (seen ends where the session was stopped).
std::optional<uint32_t> startThatSends(const Model &m, const std::vector<std::string> &seen,
                                       uint32_t fromTick, uint32_t toTick) {
    for (uint32_t t = fromTick; t < toTick; ++t)
        if (startsWith(m.from(t), seen)) return t;
    return std::nullopt;
}

class TransportTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed (scripts/setup.sh)";
        if (access(kSerialPlayer.c_str(), R_OK) != 0)
            GTEST_SKIP() << "kwplay_serial.so is not built";
        dir_ = makeTempDir();
        for (const char *name : {"song.mid", "song.kar"}) {
            std::vector<uint8_t> image = transportSong();
            std::ofstream(dir_ + "/" + name, std::ios::binary)
                .write(reinterpret_cast<const char *>(image.data()),
                       static_cast<std::streamsize>(image.size()));
        }
    }
    void TearDown() override {
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    std::string dir_;
};

TEST_F(TransportTmux, PauseAndResumeMidNoteChaseTheProgramAndTheNote) {
    // At a quarter of the tempo the first note lasts 2 s.
    TmuxSession s(dir_, {"song.mid", "--tempo", "25"});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("99 24 64")) << s.screen();
    s.keys({"Space"});
    ASSERT_TRUE(s.waitFor("  paused")) << s.screen();
    s.keys({"Space"});
    ASSERT_TRUE(s.waitFor("80 3C 40")) << s.screen();
    s.keys({"q"});
    EXPECT_EQ(s.exitStatus(), 130);
    const std::string screen = s.screen();
    const auto list = messages(screen);
    // Start reset, the first pass, the end reset of the pause, the start
    // reset of the resume, the second pass, the end reset of q.
    ASSERT_EQ(std::count(list.begin(), list.end(), kReset), 4) << screen;
    const auto parts = rounds(list);
    Model m;
    EXPECT_TRUE(startsWith(m.from(0), parts[0])) << screen;
    // Resumed within the first note: the program and the note are sent again.
    const auto resumedAt = startThatSends(m, parts[1], 1, 96);
    ASSERT_TRUE(resumedAt) << screen;
    EXPECT_TRUE(startsWith(parts[1], {"C0 05", "90 3C 64"})) << screen;
    // The last message is the end reset: no note is left sounding.
    EXPECT_EQ(list.back(), kReset);
}

TEST_F(TransportTmux, SeekAcrossTempoAndTimeSignatureChangesInTheDemo) {
    // The demo changes to 3/4 at a slower tempo at measure 5, and back to
    // 4/4, slower still, at measure 9 (tick 2688).  Seeks while paused land
    // on the measure's start whatever the paused position.
    TmuxSession s(dir_, {kDemoSong});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("90 40 64")) << s.screen();
    s.keys({"Space"});
    ASSERT_TRUE(s.waitFor("  paused")) << s.screen();
    s.keys({"NPage"});  // eight measures on: measure 9
    ASSERT_TRUE(s.waitFor(" 9:1 ")) << s.screen();
    s.keys({"Space"});
    ASSERT_TRUE(s.waitFor("99 31 64")) << s.screen();
    s.keys({"Space"});
    // The status line is drawn over in place: the pause shows as its end
    // reset, the fourth.
    ASSERT_TRUE(s.waitFor("controller reset: 16 channels", 4)) << s.screen();
    ASSERT_TRUE(s.waitFor("  paused")) << s.screen();
    s.keys({"PPage"});  // eight measures back: measure 1
    ASSERT_TRUE(s.waitFor(" 1:1 ")) << s.screen();
    s.keys({"Space"});
    ASSERT_TRUE(s.waitFor("90 40 64", 2)) << s.screen();
    s.keys({"q"});
    EXPECT_EQ(s.exitStatus(), 130);
    const std::string screen = s.screen();
    ASSERT_EQ(resetCount(screen), 6) << screen;
    const auto parts = rounds(messages(screen));
    // At measure 9: both programs chased, then the chord, the bass and the
    // drums of tick 2688, as the file has them.
    const auto &at9 = parts[1];
    for (const char *program : {"C0 00", "C1 21"})
        EXPECT_NE(std::find(at9.begin(), at9.end(), program), at9.end()) << program << screen;
    const std::vector<std::string> chord = {"90 3C 5A", "90 40 5A", "90 43 5A", "90 48 5A",
                                            "91 24 64", "99 24 6E", "99 31 64"};
    auto first = std::find(at9.begin(), at9.end(), chord[0]);
    ASSERT_NE(first, at9.end()) << screen;
    EXPECT_TRUE(startsWith({first, at9.end()}, chord)) << screen;
    EXPECT_EQ(std::count_if(at9.begin(), first,
                            [](const std::string &m) { return m[0] == '9' || m[0] == '8'; }),
              0)
        << "nothing sounds across measure 9\n"
        << screen;
    // Back at measure 1: the song's start again, its programs first.
    EXPECT_TRUE(startsWith(parts[2], {"B0 00 00", "B0 20 00", "C0 00"}) ||
                std::find(parts[2].begin(), parts[2].end(), "C0 00") != parts[2].end())
        << screen;
    EXPECT_NE(std::find(parts[2].begin(), parts[2].end(), "90 40 64"), parts[2].end()) << screen;
}

TEST_F(TransportTmux, ThreeRoundsOfALoopFollowOneAnother) {
    TmuxSession s(dir_, {"song.mid", "--loop", "markers", "--loop-count", "3", "--tempo", "400"});
    ASSERT_TRUE(s.started());
    EXPECT_EQ(s.exitStatus(), 0);
    const std::string screen = s.screen();
    // The model: the first pass up to the loop end (768), two more rounds
    // each opened by the state at the loop start, then the rest.
    Model m;
    std::vector<std::string> expected = {kReset};
    for (const std::string &e : m.from(0))
        if (e != "90 40 64" && e != "80 40 40") expected.push_back(e);
    for (int round = 0; round < 2; ++round) {
        const auto loop = m.from(384);  // the program, then the loop's events
        for (const std::string &e : loop)
            if (e != "90 40 64" && e != "80 40 40") expected.push_back(e);
    }
    expected.insert(expected.end(), {"90 40 64", "80 40 40", kReset});
    EXPECT_EQ(messages(screen), expected) << screen;
}

TEST_F(TransportTmux, TempoFromMidSongScalesWhatFollows) {
    struct Case {
        std::string tempo, key, status, length;
    };
    // The song is 4.5 s long at its own tempo; a tick lasts whole
    // microseconds (10416 at 50 %, 2604 at 200 %), so 8.999 s and 2.250 s.
    const Case cases[] = {{"55", "-", "tempo 50 %", "/ 0:08.999"},
                          {"195", "+", "tempo 200 %", "/ 0:02.250"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        TmuxSession s(dir_, {"song.mid", "--tempo", c.tempo});
        ASSERT_TRUE(s.started());
        ASSERT_TRUE(s.waitFor("90 7E 64")) << s.screen();
        s.keys({c.key});
        ASSERT_TRUE(s.waitFor(c.status)) << s.screen();
        EXPECT_EQ(s.exitStatus(), 0);
        const std::string screen = s.screen();
        EXPECT_NE(screen.find(c.length), std::string::npos) << screen;
        ASSERT_EQ(resetCount(screen), 4) << screen;
        const auto parts = rounds(messages(screen));
        // The same messages from the position of the key on: only their
        // times change.
        Model m;
        EXPECT_TRUE(startThatSends(m, parts[1], 384, 864)) << screen;
        EXPECT_EQ(parts[1].back(), "80 40 40") << screen;
    }
}

TEST_F(TransportTmux, TransposeMuteAndSoloFromTheKeyboard) {
    // Each key restarts playback: its end reset and the next start reset
    // are what the session waits for before the next key.
    TmuxSession s(dir_, {"song.mid", "--tempo", "25"});
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("99 24 64")) << s.screen();
    // After each key: its status, and the chased program of the new round.
    const struct {
        std::vector<std::string> keys;
        std::string status, arrives;
    } steps[] = {
        {{"]"}, "transpose +1", "C0 05"},  // up a semitone: the piano moves, the drums stay
        {{"2"}, "mute 2", "C0 05"},        // the drums muted
        {{"2"}, "", "C0 05"},              // and back
        {{"s", "1"}, "solo 1", "C0 05"},   // the piano alone
    };
    int resets = 1;
    for (const auto &step : steps) {
        const int seen = TmuxSession::occurrences(s.screen(), step.arrives);
        s.keys(step.keys);
        resets += 2;
        ASSERT_TRUE(s.waitFor("controller reset: 16 channels", resets)) << s.screen();
        if (!step.status.empty()) {
            ASSERT_TRUE(s.waitFor(step.status)) << s.screen();
        }
        ASSERT_TRUE(s.waitFor(step.arrives, seen + 1)) << s.screen();
    }
    s.keys({"q"});
    EXPECT_EQ(s.exitStatus(), 130);
    const std::string screen = s.screen();
    ASSERT_EQ(resetCount(screen), resets + 1) << screen;
    const auto parts = rounds(messages(screen));
    ASSERT_EQ(parts.size(), 5u) << screen;
    Model m;
    m.transpose = 1;
    EXPECT_TRUE(startThatSends(m, parts[1], 1, 865)) << "transposed, drums as they were\n"
                                                     << screen;
    EXPECT_TRUE(startsWith(parts[1], {"C0 05"})) << screen;
    m.muted = {2};
    EXPECT_TRUE(startThatSends(m, parts[2], 1, 865)) << "without the drums\n" << screen;
    m.muted = {};
    EXPECT_TRUE(startThatSends(m, parts[3], 1, 865)) << "with the drums again\n" << screen;
    m.muted = {2};
    EXPECT_TRUE(startThatSends(m, parts[4], 1, 865)) << "the piano alone\n" << screen;
    for (const std::string &msg : parts[4]) EXPECT_EQ(msg[1], '0') << "only channel 1\n" << screen;
}

TEST_F(TransportTmux, LyricsOfAKaraokeFileInLatin1ShowAsTheyAreSung) {
    TmuxSession s(dir_, {"song.kar", "--tempo", "25", "--to", "2:1:0"});
    ASSERT_TRUE(s.started());
    // The line so far, the word being sung marked; the Latin-1 byte as UTF-8.
    ASSERT_TRUE(s.waitFor("Hello")) << s.screen();
    ASSERT_TRUE(s.waitFor("w\xC3\xB6rld")) << s.screen();
    EXPECT_EQ(s.exitStatus(), 0);
}

}  // namespace
