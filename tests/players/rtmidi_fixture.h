// Shared by the RTMIDI player tests: the plug-in loaded with dlopen and bound
// by its seven names as a host does, a song built event by event, and the
// RTMIDI model read back as groups of sends.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "kwplay.h"

namespace kw::test {

inline const std::string rtmidiModule = std::string(KW_BUILD_DIR) + "/lib/kwplay_rtmidi.so";

struct Plugin {
    void *handle = nullptr;
    PlayInitFn init = nullptr;
    PlayCleanupFn cleanup = nullptr;
    PlayStartFn start = nullptr;
    PlayStopFn stop = nullptr;
    PlayIsPlayingFn isPlaying = nullptr;
    PlayEventFn event = nullptr;
    PlayPosFn pos = nullptr;

    // Loads a fresh copy of the module (its state zeroed) and binds the names.
    bool load(const std::string &path) {
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        init = reinterpret_cast<PlayInitFn>(dlsym(handle, "PlayInit"));
        cleanup = reinterpret_cast<PlayCleanupFn>(dlsym(handle, "PlayCleanup"));
        start = reinterpret_cast<PlayStartFn>(dlsym(handle, "PlayStart"));
        stop = reinterpret_cast<PlayStopFn>(dlsym(handle, "PlayStop"));
        isPlaying = reinterpret_cast<PlayIsPlayingFn>(dlsym(handle, "PlayIsPlaying"));
        event = reinterpret_cast<PlayEventFn>(dlsym(handle, "PlayEvent"));
        pos = reinterpret_cast<PlayPosFn>(dlsym(handle, "PlayPos"));
        return init && cleanup && start && stop && isPlaying && event && pos;
    }
    void unload() {
        if (handle) dlclose(handle);
        handle = nullptr;
    }

    // PlayInit with the arguments given (none: automatic selection).
    int32_t initWith(std::vector<std::string> args, std::string &info,
                     const uint8_t *reset = nullptr, int32_t infoSize = 512) {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char> buffer(static_cast<size_t>(infoSize) + 1, '#');
        int32_t rc = init(args.empty() ? nullptr : argv.data(), reset, buffer.data(), infoSize);
        info = buffer.data();
        return rc;
    }

    // Plays to the end of the list and gives the thread back.
    bool playToEnd(MIDISong *song, uint32_t startPos) {
        if (start(song, startPos) != 0) return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (isPlaying()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop();
        return true;
    }
};

// A song built by hand: events in list order with the times, ports, tracks
// and marks a test needs.  Blocks come from malloc, as the library's do.
class SongBuilder {
  public:
    explicit SongBuilder(int16_t tracks = 2) {
        song_.numTracks = tracks;
        song_.tracks =
            static_cast<MIDITrack *>(std::calloc(static_cast<size_t>(tracks), sizeof(MIDITrack)));
    }
    ~SongBuilder() {
        for (MIDIEvent *e = song_.first; e;) {
            MIDIEvent *next = e->next;
            std::free(e);
            e = next;
        }
        std::free(song_.tracks);
    }
    SongBuilder(const SongBuilder &) = delete;
    SongBuilder &operator=(const SongBuilder &) = delete;

    MIDIEvent *add(uint32_t rTime, uint8_t status, std::vector<uint8_t> data, int16_t track = 0,
                   int32_t port = -1, uint32_t flags = 0) {
        auto *e = static_cast<MIDIEvent *>(std::calloc(1, sizeof(MIDIEvent) + data.size()));
        e->rTime = rTime;
        e->status = status;
        e->track = track;
        e->port = port;
        e->flags = flags;
        e->length = static_cast<uint32_t>(data.size());
        if (!data.empty()) std::memcpy(e->data, data.data(), data.size());
        e->prev = song_.last;
        if (song_.last)
            song_.last->next = e;
        else
            song_.first = e;
        song_.last = e;
        ++song_.numEvents;
        return e;
    }
    void mute(int16_t track) { song_.tracks[track].mute = 1; }
    MIDISong *song() { return &song_; }

  private:
    MIDISong song_{};
};

// One call of the service as the model recorded it.
struct SendCall {
    uint32_t time = 0;
    bool sysex = false;
    uint32_t destination = 0;
    std::vector<std::vector<uint8_t>> messages;
};

inline std::vector<SendCall> sendCalls() {
    std::vector<SendCall> calls;
    uint32_t n = kwos_sim_rtmidi_sent_count();
    for (uint32_t i = 0; i < n; ++i) {
        kwos_sim_rtmidi_sent e;
        std::vector<uint8_t> bytes(4096);
        kwos_sim_rtmidi_sent_get(i, &e, bytes.data(), static_cast<uint32_t>(bytes.size()));
        bytes.resize(e.length);
        if (calls.size() <= e.call) calls.resize(e.call + 1);
        SendCall &c = calls[e.call];
        c.time = e.time;
        c.sysex = e.sysex != 0;
        c.destination = e.destination;
        c.messages.push_back(std::move(bytes));
    }
    return calls;
}

inline std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%02X", bytes[i]);
        if (i) s += ' ';
        s += b;
    }
    return s;
}

inline std::string callLog() {
    std::string text(kwos_sim_rtmidi_call_log(nullptr, 0) + 1, '\0');
    kwos_sim_rtmidi_call_log(text.data(), static_cast<uint32_t>(text.size()));
    text.resize(text.size() - 1);
    return text;
}

inline kwos_sim_rtmidi_state modelState() {
    kwos_sim_rtmidi_state s;
    kwos_sim_rtmidi_get_state(&s);
    return s;
}

// The model with the two classes and the plug-in freshly loaded; the virtual
// clock is installed.
class RtmidiPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kwos_sim_clock_install(10000);
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        ASSERT_TRUE(plugin.load(rtmidiModule));
    }
    void TearDown() override {
        if (plugin.handle) {
            plugin.stop();
            plugin.cleanup();
            plugin.unload();
        }
        kwos_sim_rtmidi_uninstall();
        kwos_sim_clock_uninstall();
    }
    uint32_t hardware(const char *name, uint32_t attributes = KWOS_RTMIDI_ATTR_HARDWARE) {
        uint32_t n = kwos_sim_rtmidi_add_instance(1, name, attributes);
        names[n] = name;
        return n;
    }

    Plugin plugin;
    std::map<uint32_t, std::string> names;  // hardware instance -> name
};

}  // namespace kw::test
