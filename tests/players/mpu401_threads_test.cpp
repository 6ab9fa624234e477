// kwplay_mpu401 loaded as a host loads it, on the virtual clock and the
// simulated MPU-401 bus: arguments, probing, exact schedules and bytes,
// resets, stop and restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kwos/ioport.h"
#include "kwos_sim.h"
#include "rt_fixture.h"
#include "rt_song.h"
#include "support/thread_state.h"

using namespace kw::test;

// Port accesses compare and print whole, so a log is checked in one line.
bool operator==(const kwos_sim_port_access &a, const kwos_sim_port_access &b) {
    return a.time_ms == b.time_ms && a.port == b.port && a.value == b.value && a.write == b.write;
}
std::ostream &operator<<(std::ostream &os, const kwos_sim_port_access &a) {
    return os << "{" << a.time_ms << " ms, " << (a.write ? "write " : "read ") << std::hex << "0x"
              << a.port << " 0x" << int(a.value) << std::dec << "}";
}

namespace {

constexpr uint32_t kStart = 1000;  // virtual time when each test begins

struct ScheduleCase;

class Mpu401Test : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error;
        kwos_sim_ioport_install();
        kwos_sim_mpu401_add(0x330, 0);
    }
    void TearDown() override {
        kwos_sim_clock_release();
        module.stop();
        module.cleanup();
        kwos_sim_ioport_uninstall();
    }

    // PlayInit with these arguments; the text it leaves goes to `info`.
    int32_t init(const std::vector<std::string> &args, const uint8_t *reset = nullptr,
                 int32_t size = 4096) {
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)), '#');
        int32_t rc = module.init(args.empty() ? nullptr : argv.data(), reset, buffer.data(), size);
        info.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return rc;
    }

    // Plays `song` from `startPos` to its end, with the logs cleared first.
    void play(RtSong &song, uint32_t startPos) {
        kwos_sim_ioport_clear_log();
        kwos_sim_clock_clear_log();
        playStart = kwos_clock_now_ms();
        ASSERT_EQ(module.start(&song.song, startPos), 0);
        ASSERT_TRUE(waitForEnd(module));
    }

    static std::vector<kwos_sim_port_access> portLog() {
        std::vector<kwos_sim_port_access> log(kwos_sim_ioport_log(nullptr, 0));
        log.resize(kwos_sim_ioport_log(log.data(), log.size()));
        return log;
    }

    // Messages written to the data port at `base`, with their first byte's time.
    static std::vector<Message> messagesAt(uint16_t base) {
        std::vector<Message> out;
        bool inSysex = false;
        for (const auto &a : portLog()) {
            if (!a.write || a.port != base) continue;
            const uint8_t b = a.value;
            if ((b >= 0x80 && !(inSysex && b == 0xF7)) || out.empty())
                out.push_back({a.time_ms, {}});
            out.back().bytes.push_back(b);
            if (b == 0xF0) inSysex = true;
            if (b == 0xF7 || (b >= 0x80 && b != 0xF0)) inSysex = false;
        }
        return out;
    }

    static std::vector<std::vector<uint8_t>> bytesOf(const std::vector<Message> &messages) {
        std::vector<std::vector<uint8_t>> out;
        for (const auto &m : messages) out.push_back(m.bytes);
        return out;
    }

    void checkSchedule(const ScheduleCase &c, uint32_t start);

    VirtualClockScope clock{kStart};
    PlayerModule module{"mpu401"};
    std::string info;
    uint32_t playStart = 0;
};

std::vector<std::vector<uint8_t>> concat(
    std::initializer_list<std::vector<std::vector<uint8_t>>> parts) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Mpu401Module, ExportsTheSevenNamesAndItsDescription) {
    const std::string path = PlayerModule::pathOf("mpu401");
    EXPECT_EQ(exportedNames(path), playerExports());
    EXPECT_NE(moduleDescription(path).find("KW MIDI Player for MPU-401 v.0.02"), std::string::npos);
}

// ---- Arguments and probing ---------------------------------------------

struct ArgumentCase {
    const char *argument;
    const char *line;  // the information line, or nullptr when the port is dropped
};

TEST_F(Mpu401Test, ArgumentsGivePortAndDelay) {
    kwos_sim_mpu401_add(0x816, 0);
    kwos_sim_mpu401_add(0xFFFF, 0);
    const ArgumentCase cases[] = {
        {"330", "      Port 1: 0x330, delay: 0\n"},
        {"0x330", "      Port 1: 0x330, delay: 0\n"},
        {"0X330", "      Port 1: 0x330, delay: 0\n"},
        {" \t330", "      Port 1: 0x330, delay: 0\n"},
        {"816", "      Port 1: 0x816, delay: 0\n"},
        {"330:5", "      Port 1: 0x330, delay: 5\n"},
        {"330/5", "      Port 1: 0x330, delay: 5\n"},
        {"0x330/+12", "      Port 1: 0x330, delay: 12\n"},
        {"330: \t7x", "      Port 1: 0x330, delay: 7\n"},
        {"330 :5", "      Port 1: 0x330, delay: 0\n"},
        {"330:x", "      Port 1: 0x330, delay: 0\n"},
        {"330:-4", "      Port 1: 0x330, delay: 0\n"},          // a negative delay counts as 0
        {"10330", "      Port 1: 0x10330, delay: 0\n"},         // listed whole, reached at 0x330
        {"123456789", "      Port 1: 0xFFFFFFFF, delay: 0\n"},  // too large: the largest value
        {"340", nullptr},                                       // nothing answers there
        {"xyz:5", nullptr},                                     // no digits: port 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        int32_t rc = init({c.argument});
        if (c.line) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(info, std::string("\n") + c.line);
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(info, "No ports specified.");
        }
        module.cleanup();
    }
}

// How PlayInit probes, access by access; times are from the start of the case.
struct ProbeCase {
    const char *name;
    uint16_t added;  // an interface added for the case, with `flags`
    uint32_t flags;
    std::vector<std::string> args;
    std::vector<kwos_sim_port_access> accesses;
    uint32_t took;  // virtual ms PlayInit took
    const char *info;
};

TEST_F(Mpu401Test, ProbeSchedules) {
    const ProbeCase cases[] = {
        // 200 ms for an interface and 100 for none; where the first reset
        // is not acknowledged a second one is sent.
        {"an interface and none",
         0x330,
         0,
         {"330", "340"},
         {
             {0, 0x331, 0xFF, 1},
             {50, 0x330, 0xFE, 0},
             {100, 0x331, 0x3F, 1},
             {150, 0x330, 0xFE, 0},
             {200, 0x341, 0xFF, 1},
             {250, 0x340, 0xFF, 0},
             {250, 0x341, 0xFF, 1},
             {300, 0x340, 0xFF, 0},
         },
         300,
         "\n      Port 1: 0x330, delay: 0\n"},
        // An earlier run left it in UART mode: the first reset only brings it
        // back to its normal mode, the second is acknowledged.
        {"an interface left in UART mode",
         0x300,
         KWOS_SIM_MPU_IN_UART,
         {"300"},
         {
             {0, 0x301, 0xFF, 1},
             {50, 0x300, 0x00, 0},
             {50, 0x301, 0xFF, 1},
             {100, 0x300, 0xFE, 0},
             {150, 0x301, 0x3F, 1},
             {200, 0x300, 0xFE, 0},
         },
         250,
         "\n      Port 1: 0x300, delay: 0\n"},
    };
    for (const ProbeCase &c : cases) {
        SCOPED_TRACE(c.name);
        kwos_sim_ioport_uninstall();
        kwos_sim_ioport_install();
        kwos_sim_mpu401_add(c.added, c.flags);
        const uint32_t begin = kwos_clock_now_ms();
        ASSERT_EQ(init(c.args), 0);
        EXPECT_EQ(info, c.info);
        EXPECT_EQ(kwos_sim_mpu401_uart(c.added), 1);
        std::vector<kwos_sim_port_access> expected = c.accesses;
        for (auto &a : expected) a.time_ms += begin;
        EXPECT_EQ(portLog(), expected);
        EXPECT_EQ(kwos_clock_now_ms(), begin + c.took);
        module.cleanup();
    }
}

TEST_F(Mpu401Test, InterfaceMustAcknowledgeBothCommands) {
    kwos_sim_mpu401_add(0x300, KWOS_SIM_MPU_NO_UART_ACK);
    kwos_sim_mpu401_add(0x310, KWOS_SIM_MPU_NO_RESET_ACK);
    EXPECT_EQ(init({"300", "310"}), 1);
    EXPECT_EQ(info, "No ports specified.");
    EXPECT_EQ(kwos_clock_now_ms(), kStart + 150 + 100);
    EXPECT_EQ(kwos_sim_timer_open_count(), 0u);  // the timer is closed again
}

TEST_F(Mpu401Test, NoArgumentsKeepTheTable) {
    EXPECT_EQ(init({}), 1);
    EXPECT_EQ(info, "No ports specified.");
    ASSERT_EQ(init({"330:2"}), 0);
    module.cleanup();
    kwos_sim_ioport_clear_log();
    EXPECT_EQ(init({}), 0);  // the ports of the last call, not probed again
    EXPECT_EQ(info, "\n      Port 1: 0x330, delay: 2\n");
    EXPECT_EQ(kwos_sim_ioport_log(nullptr, 0), 0u);
}

TEST_F(Mpu401Test, AtMost256PortsAreTaken) {
    std::vector<std::string> args(257, "330");
    kwos_sim_ioport_clear_log();
    ASSERT_EQ(init(args, nullptr, 16384), 0);
    size_t uartCommands = 0;
    for (const auto &a : portLog()) uartCommands += a.write && a.port == 0x331 && a.value == 0x3F;
    EXPECT_EQ(uartCommands, 256u);
    EXPECT_NE(info.find("      Port 256: 0x330, delay: 0\n"), std::string::npos);
    EXPECT_EQ(info.find("Port 257"), std::string::npos);
}

TEST_F(Mpu401Test, TimerFailuresComeFirst) {
    for (const TimerFailure &c : timerFailures()) {
        SCOPED_TRACE(c.message);
        kwos_sim_ioport_clear_log();
        TimerFailureScope failing(c);
        EXPECT_EQ(init({"330"}), c.code);
        EXPECT_EQ(info, c.message);
        EXPECT_EQ(kwos_sim_timer_open_count(), 0u);
        EXPECT_EQ(kwos_sim_ioport_log(nullptr, 0), 0u);  // no interface was probed
        module.cleanup();
    }
}

TEST_F(Mpu401Test, InformationTextIsCutToTheBuffer) {
    ASSERT_EQ(init({"330", "330:7"}), 0);
    const std::string full = info;
    ASSERT_EQ(full, "\n      Port 1: 0x330, delay: 0\n      Port 2: 0x330, delay: 7\n");
    module.cleanup();
    const int32_t n = static_cast<int32_t>(full.size());
    for (int32_t size : {1, 2, 5, 31, 32, 33, n, n + 1, n + 40}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(init({"330", "330:7"}, nullptr, size), 0);
        EXPECT_EQ(info, full.substr(0, static_cast<size_t>(std::min(n, size - 1))));
        module.cleanup();
    }
    for (int32_t size : {1, 4, 19, 20}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(init({"340"}, nullptr, size), 1);
        EXPECT_EQ(info,
                  std::string("No ports specified.").substr(0, static_cast<size_t>(size - 1)));
    }
    // No buffer at all: nothing is written, nothing breaks.
    EXPECT_EQ(module.init(nullptr, nullptr, nullptr, 0), 1);
}

// ---- Exact schedules ----------------------------------------------------

// Times below are virtual: PlayInit's probe ends at kStart + 200, where the
// start reset goes out; the chase follows the 100 ms wait; the pause before
// the walk takes 200 ms, so the walk begins at kStart + 500 with the base
// time kStart + 501.
constexpr uint32_t kResetAt = kStart + 200;
constexpr uint32_t kChaseAt = kStart + 300;
constexpr uint32_t kWalkAt = kStart + 500;

struct TimedEvent {
    uint32_t rTime;
    uint8_t status;
    uint8_t key;
    int16_t track = 0;
    bool marked = true;
};
struct Sent {
    uint32_t time;
    uint8_t key;
};
struct ScheduleCase {
    const char *name;
    uint32_t startPos;
    std::vector<TimedEvent> events;
    std::vector<Sent> sent;           // note-on messages in the order sent
    std::vector<uint32_t> walkWaits;  // timer waits after the start reset's
};

TEST_F(Mpu401Test, TheWalkFollowsAPauseAndTheInterfaceStaysInUartMode) {
    kwos_sim_mpu401_add(0x300, 0);
    ASSERT_EQ(init({"330", "300", "330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        play(song, 0);
        // No command between the start reset and the end reset: the walk
        // reaches interfaces in UART mode, which hear every byte.
        for (const auto &a : portLog())
            EXPECT_FALSE(a.write && (a.port == 0x331 || a.port == 0x301)) << a.time_ms;
        EXPECT_EQ(kwos_sim_mpu401_uart(0x330), 1);
        EXPECT_EQ(kwos_sim_mpu401_uart(0x300), 1);
        const auto notes = messagesAt(0x330);
        const auto note = std::find_if(notes.begin(), notes.end(),
                                       [](const Message &m) { return m.bytes[0] == 0x90; });
        ASSERT_NE(note, notes.end());
        EXPECT_EQ(note->time, playStart + 300);  // the start wait, then the 200 ms pause
    }
}

// Cases with times for a test that begins at kStart.
std::vector<ScheduleCase> scheduleCases() {
    return {
        {"due at once", 0, {{0, 0x90, 1}}, {{kWalkAt, 1}}, {}},
        {"one ms ahead", 0, {{1, 0x90, 1}}, {{kWalkAt + 1, 1}}, {1}},
        {"100 ms ahead: one fine wait", 0, {{99, 0x90, 1}}, {{kWalkAt + 99, 1}}, {99}},
        {"101 ms ahead: one coarse block, then the rest",
         0,
         {{100, 0x90, 1}},
         {{kWalkAt + 100, 1}},
         {50, 50}},
        {"equal times leave back to back",
         0,
         {{40, 0x90, 1}, {40, 0x90, 2}},
         {{kWalkAt + 40, 1}, {kWalkAt + 40, 2}},
         {40}},
        {"meta events and muted tracks cost no wait",
         0,
         {{0, 0x90, 1}, {300, 0xFF, 0}, {350, 0x90, 9, 1}, {400, 0x90, 2}},
         {{kWalkAt, 1}, {kWalkAt + 400, 2}},
         {50, 50, 50, 50, 50, 50, 50, 50}},
        {"chase before the start, the event at the start played by the walk",
         1000,
         {{500, 0x90, 1},
          {600, 0x90, 2, 0, false},
          {700, 0xFF, 0},
          {1000, 0x90, 3},
          {1050, 0x90, 4}},
         {{kChaseAt, 1}, {kWalkAt, 3}, {kWalkAt + 50, 4}},
         {50}},
        {"all events before the start",
         5000,
         {{0, 0x90, 1}, {100, 0x90, 2}, {200, 0xFF, 0}},
         {{kChaseAt, 1}, {kChaseAt, 2}},
         {}},
    };
}

// Plays `c` with the virtual clock starting at `start` in place of kStart:
// the messages and the walk's waits are those of the case, moved with it.
void Mpu401Test::checkSchedule(const ScheduleCase &c, uint32_t start) {
    const uint32_t shift = start - kStart;
    kwos_sim_clock_install(start);
    kwos_sim_ioport_install();  // a fresh interface in its normal mode
    kwos_sim_mpu401_add(0x330, 0);
    ASSERT_EQ(init({"330"}), 0);
    RtSong song(2);
    song.mute(1);
    for (const auto &e : c.events) {
        if (e.status == 0xFF)
            song.meta(e.rTime, e.track);
        else
            song.add(e.rTime, e.status, {e.key, 100}, -1, e.track, e.marked);
    }
    play(song, c.startPos);

    const auto messages = messagesAt(0x330);
    ASSERT_EQ(messages.size(), 64 + c.sent.size());
    for (size_t i = 0; i < 32; ++i) EXPECT_EQ(messages[i].time, kResetAt + shift);
    for (size_t i = 0; i < c.sent.size(); ++i) {
        const Message &m = messages[32 + i];
        EXPECT_EQ(m.time, c.sent[i].time + shift) << "message " << i;
        EXPECT_EQ(m.bytes, (std::vector<uint8_t>{0x90, c.sent[i].key, 100})) << "message " << i;
    }
    EXPECT_EQ(bytesOf({messages.end() - 32, messages.end()}), controllerReset());

    std::vector<uint32_t> waits = clockEntries(KWOS_SIM_WAIT);
    ASSERT_FALSE(waits.empty());
    EXPECT_EQ(waits.front(), 100u);
    EXPECT_EQ(std::vector<uint32_t>(waits.begin() + 1, waits.end()), c.walkWaits);
    module.cleanup();
}

TEST_F(Mpu401Test, TimedWalkSchedules) {
    for (const auto &c : scheduleCases()) {
        SCOPED_TRACE(c.name);
        checkSchedule(c, kStart);
    }
}

// The 32-bit millisecond counter wraps every 49.7 days.  Found by the fuzzer:
// near the wrap the coarse wait compared the counter plus 100 ms, wrapped to a
// small number, with a target not yet wrapped, and waited in 50 ms blocks for
// the counter to come round again, or sent an event early.  A target is
// ahead of the counter or past it by their difference, wherever the counter
// stands.
TEST_F(Mpu401Test, TimedWalkSchedulesWhereTheCounterWraps) {
    // The walk begins this far before the counter wraps.
    for (uint32_t before : {1u, 2u, 40u, 50u, 99u, 100u, 101u, 150u, 399u, 1000u}) {
        for (const auto &c : scheduleCases()) {
            SCOPED_TRACE(std::string(c.name) + ", walk " + std::to_string(before) +
                         " ms before the wrap");
            checkSchedule(c, kStart - (kWalkAt + before));
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(Mpu401Test, EventPastDueAtTheCountersLastValueGoesOutAtOnce) {
    const uint32_t walkAt = 0xFFFFFFFFu - 199;  // the walk begins 200 ms before the wrap
    kwos_sim_clock_install(walkAt - (kWalkAt - kStart));
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    song.noteOn(60, 2);
    song.noteOn(70, 3);
    // While the walk waits for the second note the counter runs on to
    // 0xFFFFFFFF, 128 ms past the third note's time.
    kwos_sim_ioport_clear_log();
    kwos_sim_clock_hold_from(walkAt);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    kwos_sim_clock_advance(139);  // the held wait of 60 ms then ends at 0xFFFFFFFF
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module, 5));
    const auto messages = messagesAt(0x330);
    ASSERT_EQ(messages.size(), 32 + 3 + 32u);
    EXPECT_EQ(messages[33].time, 0xFFFFFFFFu);
    EXPECT_EQ(messages[33].bytes, (std::vector<uint8_t>{0x90, 2, 100}));
    EXPECT_EQ(messages[34].time, 0xFFFFFFFFu);
    EXPECT_EQ(messages[34].bytes, (std::vector<uint8_t>{0x90, 3, 100}));
}

TEST_F(Mpu401Test, TimeCriticalOnlyForTheWalk) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0);
    play(song, 0);
    std::vector<uint32_t> order;  // 100: the start reset's wait; else the class asked for
    for (const auto &w : clockLog()) {
        if (w.kind == KWOS_SIM_PRIORITY) order.push_back(w.ms);
        if (w.kind == KWOS_SIM_WAIT && w.ms == 100) order.push_back(100);
    }
    EXPECT_EQ(order,
              (std::vector<uint32_t>{100, KWOS_PRIORITY_TIME_CRITICAL, KWOS_PRIORITY_REGULAR}));
}

TEST_F(Mpu401Test, EventsGoToThePortTheyName) {
    kwos_sim_mpu401_add(0x340, 0);
    kwos_sim_mpu401_add(0x350, 0);
    ASSERT_EQ(init({"330", "340", "350"}), 0);
    RtSong song;
    song.noteOn(0, 1, -1);
    song.noteOn(0, 2, 4);
    song.noteOn(0, 3, 2);
    song.noteOn(0, 4, 0);
    song.add(0, 0xF7, {0x43, 0x12, 0x00}, 1);  // F7 events go out as F7 and their data
    play(song, 0);
    const auto reset = controllerReset();
    EXPECT_EQ(bytesOf(messagesAt(0x330)), concat({reset, {{0x90, 1, 100}, {0x90, 4, 100}}, reset}));
    EXPECT_EQ(bytesOf(messagesAt(0x340)),
              concat({reset, {{0x90, 2, 100}, {0xF7, 0x43, 0x12, 0x00}}, reset}));
    EXPECT_EQ(bytesOf(messagesAt(0x350)), concat({reset, {{0x90, 3, 100}}, reset}));
    // The start reset addresses the interfaces in table order.
    const auto log = portLog();
    auto firstWrite = [&](uint16_t port) {
        return std::find_if(log.begin(), log.end(),
                            [&](auto &a) { return a.write && a.port == port; });
    };
    EXPECT_LT(firstWrite(0x330), firstWrite(0x340));
    EXPECT_LT(firstWrite(0x340), firstWrite(0x350));
}

TEST_F(Mpu401Test, OnePortTakesEveryEventAndTwinPortsAreTwoOutputs) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1, 7);
    song.noteOn(0, 2, -1);
    play(song, 0);
    const auto reset = controllerReset();
    EXPECT_EQ(bytesOf(messagesAt(0x330)), concat({reset, {{0x90, 1, 100}, {0x90, 2, 100}}, reset}));
    module.cleanup();

    ASSERT_EQ(init({"330", "0x330"}), 0);
    EXPECT_EQ(info, "\n      Port 1: 0x330, delay: 0\n      Port 2: 0x330, delay: 0\n");
    play(song, 0);
    EXPECT_EQ(bytesOf(messagesAt(0x330)),
              concat({reset, reset, {{0x90, 1, 100}, {0x90, 2, 100}}, reset, reset}));
}

TEST_F(Mpu401Test, ResetMessages) {
    std::vector<uint8_t> longest(32, 0x01);
    longest[31] = 0xF7;
    std::vector<uint8_t> tooLong(40, 0x01);
    tooLong[32] = 0xF7;
    const std::vector<uint8_t> gm = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<uint8_t> startsWithF7 = {0xF7, 0x7E, 0xF7};
    const struct {
        const char *name;
        const std::vector<uint8_t> *message;
        bool sent;
    } cases[] = {
        {"general reset", &gm, true},
        {"F7 as the 32nd byte", &longest, true},
        {"no F7 among the first 32 bytes", &tooLong, false},
        {"F7 first", &startsWithF7, false},
    };
    RtSong song;
    song.noteOn(0, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init({"330"}, c.message->data()), 0);
        play(song, 0);
        std::vector<std::vector<uint8_t>> expected;
        if (c.sent) {
            std::vector<uint8_t> sysex{0xF0};
            auto end = std::find(c.message->begin(), c.message->end(), 0xF7);
            sysex.insert(sysex.end(), c.message->begin(), end + 1);
            expected.push_back(sysex);
        }
        expected.push_back({0x90, 1, 100});
        const auto reset = controllerReset();
        expected.insert(expected.end(), reset.begin(),
                        reset.end());  // the end reset is always this
        EXPECT_EQ(bytesOf(messagesAt(0x330)), expected);
        EXPECT_EQ(clockEntries(KWOS_SIM_WAIT).at(0), 100u);  // the wait takes place either way
        module.cleanup();
    }
}

// ---- The interface's pace -----------------------------------------------

TEST_F(Mpu401Test, BusyInterfaceGetsTenMsPerByteThenTheByteAnyway) {
    ASSERT_EQ(init({"330"}), 0);
    kwos_sim_mpu401_busy(0x330, 0xFFFFFFFFu);
    RtSong song;
    song.noteOn(0, 1);
    play(song, 0);
    std::vector<uint32_t> times;
    std::vector<uint8_t> bytes;
    for (const auto &a : portLog()) {
        if (a.write && a.port == 0x330) {
            times.push_back(a.time_ms);
            bytes.push_back(a.value);
        }
    }
    ASSERT_EQ(bytes.size(), 32u * 3 * 2 + 3);
    // Within the start reset, the note and the end reset every byte waits
    // out the full 10 ms; between them lie the start wait and the pause.
    for (size_t i = 1; i < times.size(); ++i) {
        if (i != 96 && i != 99) {
            ASSERT_EQ(times[i] - times[i - 1], 10u) << i;
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 96, bytes.begin() + 99),
              (std::vector<uint8_t>{0x90, 1, 100}));
}

TEST_F(Mpu401Test, ShortBusySpellsDelayEachByte) {
    ASSERT_EQ(init({"330"}), 0);
    kwos_sim_mpu401_busy(0x330, 3);
    RtSong song;
    play(song, 0);
    std::vector<uint32_t> times;
    for (const auto &a : portLog())
        if (a.write && a.port == 0x330) times.push_back(a.time_ms);
    ASSERT_EQ(times.size(), 32u * 3 * 2);
    for (size_t i = 1; i < 96; ++i) ASSERT_EQ(times[i] - times[i - 1], 3u) << i;
}

TEST_F(Mpu401Test, PacingReadsFollowEveryByte) {
    ASSERT_EQ(init({"330:3"}), 0);
    RtSong song;
    song.add(0, 0xC0, {5});
    play(song, 0);
    // After every byte written to the data port come exactly three reads of it.
    const auto log = portLog();
    size_t writes = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!(log[i].write && log[i].port == 0x330)) continue;
        ++writes;
        ASSERT_LT(i + 3, log.size());
        for (size_t k = 1; k <= 3; ++k) {
            ASSERT_FALSE(log[i + k].write);
            ASSERT_EQ(log[i + k].port, 0x330);
        }
        if (i + 4 < log.size()) {
            EXPECT_FALSE(!log[i + 4].write && log[i + 4].port == 0x330) << "a fourth read at " << i;
        }
    }
    EXPECT_EQ(writes, 64u * 3 + 2);
}

// ---- Position, event, stop and restart ------------------------------------

TEST_F(Mpu401Test, PositionAndEventWhileWaiting) {
    ASSERT_EQ(init({"330"}), 0);
    EXPECT_EQ(module.event(), nullptr);  // no song started yet
    RtSong song;
    MIDIEvent *a = song.noteOn(0, 1);
    song.noteOn(500, 2);
    MIDIEvent *c = song.noteOn(1000, 3);
    kwos_sim_clock_hold_from(kWalkAt + 100);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    EXPECT_EQ(module.isPlaying(), 1);
    EXPECT_EQ(module.event(), a);  // waiting for the second: the first is reported
    EXPECT_EQ(module.pos(), 99);   // the walk began at start - 1 ms
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_EQ(module.event(), c);  // past the end: the last event
    const int32_t pos = module.pos();
    kwos_sim_clock_advance(250);
    EXPECT_EQ(module.pos(), pos + 250);  // it runs on after the end
}

// Found by the fuzzer: after PlayCleanup the host may drop its song, and a
// PlayEvent after the next PlayInit read the dropped song.
TEST_F(Mpu401Test, CleanupForgetsTheSong) {
    ASSERT_EQ(init({"330"}), 0);
    {
        RtSong song;
        song.noteOn(0);
        play(song, 0);
        EXPECT_NE(module.event(), nullptr);
        module.cleanup();
    }
    ASSERT_EQ(init({"330"}), 0);
    EXPECT_EQ(module.event(), nullptr);
}

// PlayCleanup while playing closed the timer under the running playback
// thread.  It stops the playback first, end reset included.
TEST_F(Mpu401Test, CleanupWhilePlayingStopsFirst) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0);
    song.noteOn(5000, 62);
    kwos_sim_clock_hold_from(kwos_clock_now_ms() + 1000);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    // The playing thread goes on once the cleanup waits for it to end.
    const pid_t cleaning = kw::test::currentThreadId();
    std::thread release([cleaning] {
        EXPECT_TRUE(kw::test::waitUntilAsleep(cleaning));
        kwos_sim_clock_release();
    });
    EXPECT_EQ(module.cleanup(), 0);
    release.join();
    EXPECT_EQ(module.isPlaying(), 0);
    EXPECT_EQ(kwos_sim_timer_open_count(), 0u);
    EXPECT_EQ(kwos_sim_thread_unjoined(), 0u);
}

TEST_F(Mpu401Test, PositionRunsFromTheStartDuringTheStartReset) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong empty;
    kwos_sim_clock_hold_from(0);
    ASSERT_EQ(module.start(&empty.song, 2000), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    EXPECT_EQ(module.pos(), 2000);
    kwos_sim_clock_advance(30);
    EXPECT_EQ(module.pos(), 2030);
    EXPECT_EQ(module.event(), nullptr);  // a song without events
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_EQ(module.event(), nullptr);
    EXPECT_EQ(bytesOf(messagesAt(0x330)).size(), 64u);  // the two resets only
}

TEST_F(Mpu401Test, EventBeforeAnyIsPassedIsTheFirst) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    MIDIEvent *first = song.noteOn(0, 1);
    song.noteOn(10, 2);
    kwos_sim_clock_hold_from(0);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    EXPECT_EQ(module.event(), first);
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module));
}

TEST_F(Mpu401Test, StopDuringACoarseWaitSendsTheEventAtOnceThenTheEndReset) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    song.noteOn(1000, 2);
    song.noteOn(2000, 3);
    kwos_sim_ioport_clear_log();
    kwos_sim_clock_clear_log();
    kwos_sim_clock_hold_from(kWalkAt + 200);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    std::thread stopper([&] { module.stop(); });
    // PlayStop has cleared the flag once it sleeps.
    ASSERT_TRUE(eventually([] {
        return !clockEntries(KWOS_SIM_SLEEP).empty() && clockLog().back().kind == KWOS_SIM_SLEEP;
    }));
    const size_t waitsBefore = clockEntries(KWOS_SIM_WAIT).size();
    kwos_sim_clock_release();
    stopper.join();
    EXPECT_EQ(module.isPlaying(), 0);
    // The held coarse wait was the last one: no fine wait after the stop.
    EXPECT_EQ(clockEntries(KWOS_SIM_WAIT).size(), waitsBefore);
    const auto reset = controllerReset();
    EXPECT_EQ(bytesOf(messagesAt(0x330)), concat({reset, {{0x90, 1, 100}, {0x90, 2, 100}}, reset}));
}

TEST_F(Mpu401Test, StartWhilePlayingEndsTheOldPlaybackFirst) {
    const uint8_t gm[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_EQ(init({"330"}, gm), 0);
    RtSong first;
    first.noteOn(0, 1);
    first.noteOn(1000, 2);
    RtSong second;
    second.noteOn(0, 7);
    kwos_sim_ioport_clear_log();
    kwos_sim_clock_hold_from(kWalkAt + 200);
    ASSERT_EQ(module.start(&first.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    kwos_sim_clock_clear_log();
    int32_t rc = -1;
    std::thread restarter([&] { rc = module.start(&second.song, 0); });
    ASSERT_TRUE(eventually([] { return !clockEntries(KWOS_SIM_SLEEP).empty(); }));
    kwos_sim_clock_release();
    restarter.join();
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(waitForEnd(module));
    const std::vector<std::vector<uint8_t>> sysex = {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}};
    const auto reset = controllerReset();
    EXPECT_EQ(
        bytesOf(messagesAt(0x330)),
        concat({sysex, {{0x90, 1, 100}, {0x90, 2, 100}}, reset, sysex, {{0x90, 7, 100}}, reset}));
}

TEST_F(Mpu401Test, FailedThreadCreationLeavesThePlayerReady) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    kwos_sim_thread_fail_next(11);
    EXPECT_EQ(module.start(&song.song, 0), 11);
    EXPECT_EQ(module.isPlaying(), 0);
    module.stop();  // returns at once: there is no thread
    play(song, 0);
    EXPECT_EQ(bytesOf(messagesAt(0x330)).size(), 65u);
}

TEST_F(Mpu401Test, ThreadThatEndsBeforeItsCreationReturns) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    kwos_sim_ioport_clear_log();
    kwos_sim_thread_finish_first();
    ASSERT_EQ(module.start(&song.song, 0), 0);
    // The whole playback is over before PlayStart returned: not playing, and
    // PlayStop does not wait for a thread that is gone.
    EXPECT_EQ(module.isPlaying(), 0);
    module.stop();
    EXPECT_EQ(bytesOf(messagesAt(0x330)).size(), 65u);
    play(song, 0);  // and the next start plays as usual
    EXPECT_EQ(bytesOf(messagesAt(0x330)).size(), 65u);
}

TEST_F(Mpu401Test, PlayingEndsOnlyAfterTheEndReset) {
    ASSERT_EQ(init({"330"}), 0);
    RtSong song;
    song.noteOn(0, 1);
    kwos_sim_ioport_clear_log();
    ASSERT_EQ(module.start(&song.song, 0), 0);
    // Whenever the player says it is playing no more, the whole end reset is out.
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_EQ(bytesOf(messagesAt(0x330)).size(), 65u);
}

}  // namespace
