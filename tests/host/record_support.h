// What the recording tests share: a program run in the background, the song
// they play, and the comparison of what was recorded with what was played.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kwmidi.h"
#include "run_command.h"
#include "song_events.h"
#include "song_messages.h"

namespace kw::test {

// A program running in the background with its output in files.
struct Background {
    pid_t pid = -1;
    std::string outPath, errPath;

    Background(const std::vector<std::string> &argv, const std::string &dir,
               const std::string &name) {
        outPath = dir + "/" + name + ".out";
        errPath = dir + "/" + name + ".err";
        // Emptied before the program starts: what an earlier program of the
        // same name left there must never be taken for this one's output.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (out >= 0) close(out);
        if (err >= 0) close(err);
    }
    ~Background() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
    }
    // Waits up to 60 s for `text` on standard output (a loaded machine is slow to start).
    bool awaitOutput(const std::string &text) const {
        for (int i = 0; i < 6000; ++i) {
            if (readFile(outPath).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int wait() {
        int status = 0;
        if (pid <= 0) return -1;
        while (waitpid(pid, &status, 0) < 0) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int signalAndWait(int sig) {
        kill(pid, sig);
        return wait();
    }
    std::string out() const { return readFile(outPath); }
    std::string err() const { return readFile(errPath); }
};

// Two linked pseudo-terminals: what is written into `a` comes out of `b`.
struct PtyPair {
    std::string a, b;
    std::unique_ptr<Background> socat;

    explicit PtyPair(const std::string &dir) {
        a = dir + "/a";
        b = dir + "/b";
        // The cable's stand-in runs at real-time priority where that is
        // allowed, as the player and the recorder do: a real cable is not
        // late on a loaded machine.
        std::vector<std::string> argv = {"socat", "pty,rawer,link=" + a, "pty,rawer,link=" + b};
        if (run({"/bin/sh", "-c", "chrt -f 40 true"}).status == 0)
            argv.insert(argv.begin(), {"chrt", "-f", "40"});
        socat = std::make_unique<Background>(argv, dir, "socat");
        struct stat st {};
        for (int i = 0; i < 1000 && (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ok() const {
        struct stat st {};
        return stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0;
    }
};

// A program whose standard output is a pipe of one page that nobody reads
// until the test says so: its writes soon wait, as they do behind a pager
// or a terminal stopped with Ctrl-S.
struct StalledOutput {
    pid_t pid = -1;
    int readFd = -1;
    std::string errPath, text;

    StalledOutput(const std::vector<std::string> &argv, const std::string &dir,
                  const std::string &name) {
        errPath = dir + "/" + name + ".err";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        pid = fork();
        if (pid == 0) {
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            if (err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(fds[1], 1);
            dup2(err, 2);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        readFd = fds[0];
    }
    ~StalledOutput() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (readFd >= 0) close(readFd);
    }
    // Reads until `line` has come (the program's first lines), then reads no more.
    bool readUntil(const std::string &line) {
        char b[256];
        while (text.find(line) == std::string::npos) {
            ssize_t n = read(readFd, b, sizeof b);
            if (n <= 0) return false;
            text.append(b, static_cast<size_t>(n));
        }
        return true;
    }
    // Sends the signal, reads everything to the end and waits for the program.
    int signalAndWait(int sig) {
        kill(pid, sig);
        char b[4096];
        ssize_t n;
        while ((n = read(readFd, b, sizeof b)) > 0) text.append(b, static_cast<size_t>(n));
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string err() const { return readFile(errPath); }
};

// `count` note-ons `spacingMs` apart (division 500 at the default 120 bpm:
// a tick is a millisecond), keys and velocities cycling so that no two
// neighbours are alike.
inline std::string writeNoteRun(const std::string &dir, uint32_t count, uint32_t spacingMs) {
    MIDISong song{};
    song.format = 0;
    song.division = 500;
    MIDIInsertTrks(&song, 0, 1);
    for (uint32_t i = 0; i < count; ++i) {
        MIDIEvent *e = MIDINewEvent(2);
        e->mTime = i * spacingMs;
        e->status = 0x90;
        e->data[0] = static_cast<uint8_t>(36 + i % 48);
        e->data[1] = static_cast<uint8_t>(1 + i % 127);
        MIDIInsert(&song, song.last, e);
    }
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    std::string path = dir + "/run.mid";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(image, 1, length, f);
    std::fclose(f);
    std::free(image);
    return path;
}

// A song of about 2.5 s at 96 ticks per quarter (5.208 ms a tick, so no time
// falls on a whole millisecond by design): running status, chords, note off
// both ways, every kind of channel message, a system exclusive message and
// drums.
inline std::string writeTestSong(const std::string &dir) {
    MIDISong song{};
    song.format = 1;
    song.division = 96;
    MIDIInsertTrks(&song, 0, 3);
    auto add = [&](uint32_t tick, int16_t track, uint8_t status, std::vector<uint8_t> data,
                   uint8_t type = 0) {
        kw::test::appendEvent(song, tick, track, status, data, type);
    };
    add(0, 0, 0xFF, {0x07, 0xA1, 0x20}, 0x51);  // 106.7 bpm
    add(0, 1, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    add(0, 1, 0xC0, {5});
    add(0, 1, 0xB0, {7, 100});
    add(0, 2, 0xC9, {0});
    uint8_t keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    uint32_t t = 7;
    for (int i = 0; i < 8; ++i, t += 37 + 5 * i) {
        add(t, 1, 0x90, {keys[i], static_cast<uint8_t>(80 + i)});
        if (i % 3 == 0) {  // a chord: more notes at the same tick
            add(t, 1, 0x90, {static_cast<uint8_t>(keys[i] + 4), 70});
            add(t, 1, 0x90, {static_cast<uint8_t>(keys[i] + 7), 70});
        }
        add(t, 2, 0x99, {36, 110});
        add(t + 3, 1, 0xE0, {static_cast<uint8_t>(i * 9), 0x40});
        add(t + 5, 1, 0xD0, {static_cast<uint8_t>(40 + i)});
        add(t + 11, 1, 0xA0, {keys[i], 30});
        add(t + 19, 2, 0x99, {36, 0});
        add(t + 29, 1, i % 2 ? 0x80 : 0x90, {keys[i], 0});
        if (i % 3 == 0) {
            add(t + 29, 1, 0x80, {static_cast<uint8_t>(keys[i] + 4), 64});
            add(t + 29, 1, 0x80, {static_cast<uint8_t>(keys[i] + 7), 64});
        }
    }
    add(t + 2, 1, 0xB0, {64, 0});
    MIDISort(&song);
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    std::string path = dir + "/song.mid";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(image, 1, length, f);
    std::fclose(f);
    std::free(image);
    return path;
}

// The serial player's controller reset: two messages for each channel.
inline std::vector<std::vector<uint8_t>> controllerReset() {
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        out.push_back({static_cast<uint8_t>(0xB0 | ch), 121, 0});
        out.push_back({static_cast<uint8_t>(0xB0 | ch), 120, 0});
    }
    return out;
}

struct Comparison {
    size_t matching = 0;  // leading messages with the same bytes
    size_t timed = 0;
    int maxFromFirstMs = 0;  // largest difference, times relative to the first message
    int offsetMs = 0;        // the median difference: the whole take's lateness
    int maxMs = 0;           // largest difference once that is taken away
    size_t within = 0;       // messages within the tolerance of it
    double meanMs = 0;
    int lastMs = 0;  // the last timed message's difference, relative to the first
};

// Compares the recorded messages with the reset, the song and the reset;
// times of the song's messages relative to its first.
inline Comparison compare(const SongMessages &played, const SongMessages &recorded,
                          size_t songCount, int toleranceMs) {
    Comparison c;
    std::vector<std::vector<uint8_t>> expected = controllerReset();
    for (const TimedMessage &m : played.messages) expected.push_back(m.bytes);
    for (auto &m : controllerReset()) expected.push_back(m);
    const auto &got = recorded.messages;
    while (c.matching < expected.size() && c.matching < got.size() &&
           got[c.matching].bytes == expected[c.matching])
        ++c.matching;
    const size_t first = 32;
    c.timed = std::min(songCount, c.matching > first ? c.matching - first : 0);
    if (c.timed == 0) return c;
    std::vector<int> diffs;
    for (size_t i = 0; i < c.timed; ++i) {
        int want = static_cast<int>(played.messages[i].ms - played.messages[0].ms);
        int have = static_cast<int>(got[first + i].ms - got[first].ms);
        diffs.push_back(have - want);
        c.maxFromFirstMs = std::max(c.maxFromFirstMs, std::abs(have - want));
        if (std::getenv("KW_SHOW_TIMES"))
            std::printf("%4zu %6d %6d %+d\n", i, want, have, have - want);
    }
    c.lastMs = diffs.back();
    std::vector<int> sorted = diffs;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    c.offsetMs = sorted[sorted.size() / 2];
    double sum = 0;
    for (int d : diffs) {
        int off = std::abs(d - c.offsetMs);
        c.maxMs = std::max(c.maxMs, off);
        if (off <= toleranceMs) ++c.within;
        sum += off;
    }
    c.meanMs = sum / static_cast<double>(diffs.size());
    return c;
}

}  // namespace kw::test
