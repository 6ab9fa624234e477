// kwhost play steered from the keyboard: kwhost runs on a pseudo-terminal of
// the test's own, which types keys into it and reads the screen back, each
// key only once the output shows that the one before took effect.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "paths.h"
#include "run_command.h"
#include "transport_fixture.h"

using namespace kw::test;

namespace {

class Session {
  public:
    Session(const std::vector<std::string> &argv, const std::string &cwd) {
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = 200;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Session() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool started() const { return pid_ > 0; }

    // Reads until `text` has appeared `count` times in all, for 60 s at most
    // (a loaded machine may be slow; nothing here waits for a fixed time).
    bool waitFor(const std::string &text, int count = 1) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (occurrences(text) < count) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(100)) return false;
        }
        return true;
    }
    void type(const std::string &keys) {
        ssize_t n = write(master_, keys.data(), keys.size());
        (void)n;
    }
    // Reads the rest and the exit status.
    int finish() {
        while (readSome(100)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    // The terminal's settings as kwhost left them.
    termios settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }
    int occurrences(const std::string &text) const {
        int n = 0;
        for (size_t at = screen_.find(text); at != std::string::npos;
             at = screen_.find(text, at + 1))
            ++n;
        return n;
    }
    const std::string &screen() const { return screen_; }

  private:
    // False once the program has closed the terminal.
    bool readSome(int timeoutMs) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return true;
        char buf[4096];
        ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        screen_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    int status_ = -1;
    std::string screen_;
};

TEST(TransportKeys, PauseResumeSeekAndQuitFromTheKeyboard) {
    if (access(kSerialPlayer.c_str(), R_OK) != 0) GTEST_SKIP() << "kwplay_serial.so is not built";
    const std::string dir = makeTempDir();
    const std::string song = dir + "/song.mid";
    std::vector<uint8_t> image = transportSong();
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()),
               static_cast<std::streamsize>(image.size()));

    // Slowed down to a quarter, so that each key lands well inside the song.
    Session s({kKwhost, "play", song, "--tempo", "25"}, dir);
    ASSERT_TRUE(s.started());
    ASSERT_TRUE(s.waitFor("90 3C 64")) << s.screen();
    const std::string reset = "controller reset: 16 channels";
    const int resetsBefore = s.occurrences(reset);
    s.type(" ");
    // Paused: the player stopped with its end reset, and the status says so.
    ASSERT_TRUE(s.waitFor(reset, resetsBefore + 1)) << s.screen();
    ASSERT_TRUE(s.waitFor("  paused")) << s.screen();
    s.type(" ");
    // Resumed with a fresh start: the program is chased again.
    ASSERT_TRUE(s.waitFor("C0 05", 2)) << s.screen();
    // One measure on: the note there, after its chase.
    s.type("\033[C");
    ASSERT_TRUE(s.waitFor("90 7E 64")) << s.screen();
    EXPECT_GE(s.occurrences("C0 05"), 3) << s.screen();
    s.type("q");
    EXPECT_EQ(s.finish(), 130) << s.screen();
    // The last message is the end reset: no note is left sounding.
    const size_t lastReset = s.screen().rfind(reset);
    ASSERT_NE(lastReset, std::string::npos);
    for (const char *status : {"  90 ", "  99 "}) EXPECT_LT(s.screen().rfind(status), lastReset);
    // The terminal is as it was: typed keys echo and wait for Enter again.
    const termios t = s.settings();
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_NE(s.screen().find("\033[?25h"), std::string::npos) << "the cursor is shown again";
    std::remove(song.c_str());
    rmdir(dir.c_str());
}

}  // namespace
