/*
 * Turns one fuzz input into a random sequence of player calls on a virtual clock and aborts when
 * an expectation fails. The input's bytes choose the arguments, the reset message, two generated
 * songs and up to 48 operations, some of them run on a second thread. Each successful start on a
 * real-time rig also records the messages that playback should send. At the end the player is
 * stopped and cleaned up, leftovers are counted, and the bytes the rig recorded are matched
 * against those schedules. The worker thread and the rig's set-up last from one input to the next.
 */
#include "player_driver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "fd_count.h"
#include "kwos/clock.h"
#include "kwos/thread.h"
#include "kwos/timer.h"
#include "kwos_sim.h"

namespace kw::fuzz {

// Aborting ends the process at once, which a fuzzer reports as a crash together with the input
// that led to it.
void failed(const char *what, int line) {
    std::fprintf(stderr, "player driver: expectation failed at line %d: %s\n", line, what);
    std::abort();
}
// Unlike assert, this stays active when NDEBUG is defined. The do/while makes it a single
// statement, so it can stand behind an if without braces.
#define EXPECT(cond)                          \
    do {                                      \
        if (!(cond)) failed(#cond, __LINE__); \
    } while (0)

// The default form is the status followed by the data unchanged. A rig overrides it when its
// device sees a message differently.
Bytes Rig::wire(uint8_t status, const uint8_t *data, uint32_t length) const {
    Bytes b{status};
    b.insert(b.end(), data, data + length);
    return b;
}

namespace {

// ---- Songs -------------------------------------------------------------------

void vlq(Bytes &out, uint32_t v) {
    // Seven bits go into a byte, so 32 bits need at most five. The groups are collected lowest
    // first and written out in reverse, with the top bit set on all but the last: 400 becomes 83
    // 10.
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = v & 0x7F;
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

void be32(Bytes &out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A Standard MIDI File of up to three tracks with the kinds of events players
// meet: notes, chased controllers, programs, pitch bends, System Exclusive,
// tempo, text and port meta events.
Bytes songImage(Knobs &k) {
    const int tracks = 1 + static_cast<int>(k.below(3));
    // The header chunk: six bytes of content, format 1, then the track count. The division follows
    // below, high byte first, so 480 is written as 01 E0.
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<uint8_t>(tracks)};
    const uint16_t division = k.byte() & 1 ? 96 : 480;
    file.push_back(static_cast<uint8_t>(division >> 8));
    file.push_back(static_cast<uint8_t>(division));
    for (int t = 0; t < tracks; ++t) {
        Bytes body;
        const uint32_t events = k.below(14);
        for (uint32_t i = 0; i < events; ++i) {
            // A quarter of the events get delta time 0 and so share a tick with the event before
            // them; the others come up to 399 ticks later.
            vlq(body, k.below(4) == 0 ? 0 : k.below(400));
            const uint8_t ch = k.byte() & 0x0F;
            const uint8_t v = k.byte() & 0x7F;
            switch (k.byte() % 10) {
                case 0:
                case 1:
                    // Only the keys 60 to 67 are used, here and for note-off, so that offs often
                    // meet a sounding note. A v of 0 gives a note-on with velocity 0, which MIDI
                    // treats as a note-off.
                    body.insert(body.end(), {static_cast<uint8_t>(0x90 | ch),
                                             static_cast<uint8_t>(60 + (v & 7)), v});
                    break;
                case 2:
                    body.insert(body.end(), {static_cast<uint8_t>(0x80 | ch),
                                             static_cast<uint8_t>(60 + (v & 7)), 0});
                    break;
                case 3: {
                    // The same v picks the controller and is its value: v = 67 has low bits 3,
                    // which gives controller 64, the sustain pedal, with value 67, that is,
                    // pressed.
                    static const uint8_t controllers[] = {1, 7, 10, 64, 91, 0, 32, 121};
                    body.insert(body.end(),
                                {static_cast<uint8_t>(0xB0 | ch), controllers[v & 7], v});
                    break;
                }
                case 4:
                    body.insert(body.end(), {static_cast<uint8_t>(0xC0 | ch), v});
                    break;
                case 5:
                    // Flipping bit 6 for the high byte makes v = 0 the centre position: 00 40 is
                    // 8192.
                    body.insert(body.end(), {static_cast<uint8_t>(0xE0 | ch), v,
                                             static_cast<uint8_t>(v ^ 0x40)});
                    break;
                case 6: {
                    const uint8_t n = v & 7;
                    body.push_back(0xF0);
                    // The length counts the closing F7 as well. The content is masked to seven
                    // bits so that no byte in it can pass for a status or an early end.
                    vlq(body, n + 1u);
                    for (uint8_t j = 0; j < n; ++j)
                        body.push_back(static_cast<uint8_t>(j + v) & 0x7F);
                    body.push_back(0xF7);
                    break;
                }
                case 7: {
                    // Microseconds per quarter note, from 200000 to 1216000 for v = 127, which
                    // fits the three bytes of the event.
                    const uint32_t tempo = 200000 + v * 8000u;
                    body.insert(body.end(),
                                {0xFF, 0x51, 3, static_cast<uint8_t>(tempo >> 16),
                                 static_cast<uint8_t>(tempo >> 8), static_cast<uint8_t>(tempo)});
                    break;
                }
                case 8:
                    body.insert(body.end(), {0xFF, 0x21, 1, static_cast<uint8_t>(v & 3)});
                    break;
                default:
                    body.insert(body.end(), {0xFF, 0x01, 2, 'k', 'w'});
                    break;
            }
        }
        // End of track at delta 0. The body is complete only now, and its size has to be known
        // before the chunk's length can be written.
        body.insert(body.end(), {0, 0xFF, 0x2F, 0});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        be32(file, static_cast<uint32_t>(body.size()));
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

// A song as a host prepares it, marked for its start position.
struct Song {
    MIDISong song{};
    uint32_t startPos = 0;
    std::set<const MIDIEvent *> events;

    explicit Song(Knobs &k) {
        // The image may go when the constructor returns, because the song holds copies of what it
        // needs.
        const Bytes image = songImage(k);
        MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &song);
        MIDISort(&song);
        MIDITime(&song);
        MIDIIndex(&song);
        for (int16_t t = 0; song.tracks && t < song.numTracks; ++t)
            song.tracks[t].mute = k.below(5) == 0;
        // A song without events has no last one and counts as length 0.
        const uint32_t length = song.last ? song.last->rTime : 0;
        // The start may lie up to 49 ms past the last event; the whole song is then chased and the
        // timed walk has nothing to send.
        startPos = k.below(3) == 0 ? 0 : k.below(length + 50);
        // Has to use the same position that PlayStart gets later: scheduleOf reads the
        // MIDI_EV_PLAY flags to tell which earlier events are sent.
        MIDIRescan(&song, MIDIRtoM(&song, startPos));
        for (const MIDIEvent *e = song.first; e; e = e->next) events.insert(e);
    }
    ~Song() { MIDIDrop(&song); }
    // A copy would share the event blocks, and both destructors would drop them.
    Song(const Song &) = delete;
    Song &operator=(const Song &) = delete;
};

// ---- The schedule of one playback ------------------------------------------

uint32_t resetLength(const uint8_t *message) {
    // Gives the length including the closing F7, or 0 when there is nothing to send: no message,
    // F7 at once, or no F7 within the first 32 bytes. 7E 7F 09 01 F7 gives 5.
    if (!message || message[0] == 0xF7) return 0;
    for (uint32_t i = 1; i < 32; ++i)
        if (message[i] == 0xF7) return i + 1;
    return 0;
}

// Events without a port go to output 0, and ports beyond the last output wrap around: port 3 with
// two outputs is output 1. The count must not be 0 when a port is given.
uint32_t outputOf(int32_t port, uint32_t count) {
    return port < 0 ? 0 : static_cast<uint32_t>(port) % count;
}

// Appends controller 121 (reset all controllers) and then 120 (all sound off) for each of the 16
// channels. It serves as the start reset when the host gives none, and as the reset that ends a
// playback.
void controllerReset(const Rig &rig, uint32_t output, std::vector<Sent> &out) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        static const uint8_t a[2] = {121, 0}, b[2] = {120, 0};
        out.push_back({output, rig.wire(static_cast<uint8_t>(0xB0 | ch), a, 2)});
        out.push_back({output, rig.wire(static_cast<uint8_t>(0xB0 | ch), b, 2)});
    }
}

struct Playback {
    std::vector<Sent> schedule;  // start reset, chase, timed walk
};

Playback scheduleOf(const Rig &rig, const Song &s, const uint8_t *reset, uint32_t outputs) {
    Playback p;
    const uint32_t length = resetLength(reset);
    // A null reset and an empty one differ: null calls for the controller messages, while a
    // message of length 0 means that nothing is sent at the start.
    for (uint32_t o = 0; o < outputs; ++o) {
        if (!reset)
            controllerReset(rig, o, p.schedule);
        else if (length)
            p.schedule.push_back({o, rig.wire(0xF0, reset, length)});
    }
    const MIDISong &song = s.song;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        // An event exactly at the start position belongs to the timed walk. Earlier ones count
        // only if flagged, and for them a muted track makes no difference.
        const bool chased = e->rTime < s.startPos;
        if (e->status == 0xFF) continue;
        if (chased && !(e->flags & MIDI_EV_PLAY)) continue;
        if (!chased && song.tracks && e->track >= 0 && e->track < song.numTracks &&
            song.tracks[e->track].mute)
            continue;
        p.schedule.push_back({outputOf(e->port, outputs), rig.wire(e->status, e->data, e->length)});
    }
    // This number matches no output, so the comparison in drivePlayer passes over the message.
    for (Sent &m : p.schedule)
        if (m.bytes.empty()) m.output = UINT32_MAX;  // not sent by this player
    return p;
}

// Whether `got` (one output's bytes) is, playback after playback, a prefix of
// each schedule's messages to that output followed by the end reset.
bool matches(const Bytes &got, const std::vector<std::vector<Bytes>> &plays,
             const Bytes &endReset) {
    // Holds the offsets at which the playbacks so far may have ended. A stop can come after any
    // message, and an end reset can look like song data, so one playback may leave several
    // candidates, all of which are followed.
    std::set<size_t> at = {0};
    for (const std::vector<Bytes> &messages : plays) {
        std::set<size_t> next;
        for (size_t p : at) {
            size_t q = p;
            for (size_t n = 0;; ++n) {
                // Tries a stop after n messages. With messages A, B and end reset R, the bytes A R
                // fail here at n = 0, pass over A, and match at n = 1.
                if (q + endReset.size() <= got.size() &&
                    std::equal(endReset.begin(), endReset.end(),
                               got.begin() + static_cast<long>(q)))
                    next.insert(q + endReset.size());
                if (n == messages.size()) break;
                const Bytes &m = messages[n];
                if (q + m.size() > got.size() ||
                    !std::equal(m.begin(), m.end(), got.begin() + static_cast<long>(q)))
                    break;
                q += m.size();
            }
        }
        at = std::move(next);
        if (at.empty()) return false;
    }
    // Some way of reading the playbacks has to use up the bytes exactly. With no playback at all,
    // only an empty recording passes.
    return at.count(got.size()) == 1;
}

// ---- The second thread ------------------------------------------------------

class Worker {
  public:
    Worker() : thread_([this] { run(); }) {}
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
        wake_.notify_all();
    }
    // Waits until the jobs posted so far are finished. An empty queue is not enough, since a job
    // leaves the queue before it runs; busy_ covers that gap.
    void drain() {
        std::unique_lock<std::mutex> hold(lock_);
        idle_.wait(hold, [this] { return jobs_.empty() && !busy_; });
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            // Runs without the lock, so that post() does not wait for a job that is held up inside
            // the player.
            job();
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
            idle_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    // Declared last because members are initialised in this order: run() uses the lock, the
    // conditions and the queue as soon as the thread starts. The loop has no exit, so a Worker
    // must not be destroyed.
    std::thread thread_;
};

// Polls until playback has ended (real time); false after 20 s.
bool waitForEnd() {
    // Measured on the real clock, since the virtual one may not move when a playback is stuck.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (PlayIsPlaying()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

void drivePlayer(Rig &rig, const uint8_t *data, size_t size) {
    // Runs on the first call only, so setUp happens once, for the rig passed then.
    static Worker *worker = [&rig] {
        rig.setUp();
        auto *w = new Worker;  // lives as long as the process
        // The worker's first steps may hold descriptors for a moment (UBSan's
        // dynamic type check probes memory through a pipe the first time it
        // meets a type): let them pass before the first input counts.
        w->post([] {});
        w->drain();
        return w;
    }();
    Knobs k(data, size);
    // The input before this one released everything: what is open now stays.
    const int descriptors = settledDescriptors();
    // The high start value lies 4096 ms before the 32-bit millisecond counter wraps, so that songs
    // can play across the wrap.
    kwos_sim_clock_install(k.byte() & 1 ? 0xFFFFF000u : 1000u);

    uint32_t outputs = 0;
    std::vector<std::string> args = rig.arguments(k, outputs);
    std::vector<char *> argv;
    // These pointers lead into the strings of args, which must stay unchanged as long as PlayInit
    // may be called.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A complete message, one that is empty, and one whose F7 is the 34th byte, beyond the 32 that
    // resetLength looks at. The fourth kind, chosen below, is a null pointer.
    const uint8_t resetKinds[][34] = {
        {0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xF7},
        {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0x01, 0x02, 0x03,
         0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
         0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xF7},
    };
    const uint32_t resetKind = k.below(4);
    const uint8_t *reset = resetKind < 3 ? resetKinds[resetKind] : nullptr;
    Song songs[2] = {Song(k), Song(k)};

    std::vector<Playback> plays;
    bool configured = false;  // the last PlayInit returned 0 and no PlayCleanup came since
    bool holding = false;
    const Song *current = nullptr;
    uint32_t lastPos = 0;
    bool havePos = false, steppedBack = false;

    std::thread releaser;
    // Lifts a hold on the clock, if there is one. The previous releaser is joined first, because
    // assigning to a thread that is still joinable ends the program.
    auto release = [&] {
        if (!holding) return;
        holding = false;
        // Released a moment later from a thread of its own, so that the call
        // about to be made meets a playback stuck in a wait.
        if (releaser.joinable()) releaser.join();
        releaser = std::thread([] {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            kwos_sim_clock_release();
        });
    };
    // A null event is allowed; any other pointer must be an event of one of the two songs.
    auto validEvent = [&](const MIDIEvent *e) {
        return e == nullptr || songs[0].events.count(e) || songs[1].events.count(e);
    };

    for (int ops = 0; ops < 48 && !k.done(); ++ops) {
        const uint8_t op = k.byte();
        switch (op % 14) {
            case 0: {  // PlayInit, never while playing nor beside another call
                // The order matters: a posted PlayStop may be waiting for a playback that the held
                // clock keeps from ending, and drain() would then wait with it.
                release();
                worker->drain();
                if (configured) {
                    PlayStop();
                    EXPECT(PlayIsPlaying() == 0);
                }
                // One set-up in eight has a timer step from 1 to 3 made to fail. All three are
                // disarmed after the call, whichever was set, so that no failure carries over.
                if (k.below(8) == 0) kwos_sim_timer_fail(1 + static_cast<int32_t>(k.below(3)), 5);
                char info[96];
                // From 1 to 96. With size 10, the terminator must be among the first ten bytes and
                // the other 86 must still be 'x'.
                const int32_t infoSize = 1 + static_cast<int32_t>(k.below(sizeof info));
                std::memset(info, 'x', sizeof info);
                const int32_t rc = PlayInit(argv.data(), reset, info, infoSize);
                for (int32_t step = 1; step <= 3; ++step) kwos_sim_timer_fail(step, 0);
                EXPECT(std::memchr(info, '\0', static_cast<size_t>(infoSize)) != nullptr);
                EXPECT(std::all_of(info + infoSize, info + sizeof info,
                                   [](char c) { return c == 'x'; }));
                configured = rc == 0;
                current = nullptr;  // the playback ended with the set-up it ran on
                break;
            }
            case 1: {  // PlayStart, also while playing
                if (!configured) break;
                release();
                const Song &s = songs[k.byte() & 1];
                const bool failThread = k.below(10) == 0;
                // Disarmed right after the call, in case PlayStart did not come to create a
                // thread.
                if (failThread) kwos_sim_thread_fail_next(11);
                const int32_t rc = PlayStart(const_cast<MIDISong *>(&s.song), s.startPos);
                kwos_sim_thread_fail_next(0);
                // Only a start that succeeded may leave bytes in the recording, so only those get
                // a schedule.
                if (rc == 0 && rig.realTime()) plays.push_back(scheduleOf(rig, s, reset, outputs));
                current = &s;
                havePos = steppedBack = false;
                break;
            }
            case 2:  // PlayStop
                if (!configured) break;
                release();
                PlayStop();
                EXPECT(PlayIsPlaying() == 0);
                break;
            case 3:
                if (configured) (void)PlayIsPlaying();
                break;
            case 4: {  // PlayPos: forward within one playback
                if (!configured || !current) break;
                const auto pos = static_cast<uint32_t>(PlayPos());
                // The signed difference keeps the comparison right across the wrap: from
                // 0xFFFFFFFF to 1 is a step of 2 forward.
                if (havePos && static_cast<int32_t>(pos - lastPos) < 0) {
                    // Once, when the timed walk begins: back to the start less 1 ms.
                    EXPECT(rig.realTime() && !steppedBack);
                    // For a start at 0 the lower bound wraps to 0xFFFFFFFF, and the signed
                    // difference still accepts it.
                    EXPECT(static_cast<int32_t>(pos - (current->startPos - 1)) >= 0);
                    steppedBack = true;
                }
                lastPos = pos;
                havePos = true;
                break;
            }
            case 5:
                if (configured) EXPECT(validEvent(PlayEvent()));
                break;
            case 6:  // PlayCleanup, also while playing, never beside another call
                release();
                // Posted jobs must be finished before the set-up they were posted for is taken
                // down.
                worker->drain();
                (void)PlayCleanup();
                configured = false;
                current = nullptr;
                break;
            case 7:  // the clock stops short of a point
                if (!holding) {
                    // The point lies up to 599 ms ahead of the virtual now. The hold lasts until
                    // an operation calls release(), so calls in between meet a clock that may
                    // stand still.
                    kwos_sim_clock_hold_from(kwos_clock_now_ms() + k.below(600));
                    holding = true;
                }
                break;
            case 8:
                // Jobs are posted and not waited for, so they can overlap with whatever calls the
                // main thread makes next.
                if (configured) worker->post([] { (void)PlayIsPlaying(); });
                break;
            case 9:
                if (configured) worker->post([] { (void)PlayPos(); });
                break;
            case 10:
                // Captures a local by reference, which is sound only because the worker is drained
                // before drivePlayer returns.
                if (configured) worker->post([&validEvent] { EXPECT(validEvent(PlayEvent())); });
                break;
            case 11:
                if (configured) worker->post([] { PlayStop(); });
                break;
            case 12:
                if (!holding) kwos_sim_clock_advance(k.below(300));
                break;
            default:  // to the end of the song
                if (!configured) break;
                release();
                EXPECT(waitForEnd());
                break;
        }
    }

    // The host's last steps: stop, clean up, and nothing is left behind.
    release();
    // After this no job refers to the songs or to validEvent any more. Joining the releaser then
    // keeps a late release from reaching the next input's clock.
    worker->drain();
    if (releaser.joinable()) releaser.join();
    if (configured) {
        PlayStop();
        EXPECT(PlayIsPlaying() == 0);
    }
    (void)PlayCleanup();
    EXPECT(kwos_sim_thread_unjoined() == 0);
    EXPECT(kwos_sim_timer_open_count() == 0);
    EXPECT(descriptorsSettleAt(descriptors));
    // Comes after the clean-up, when the player should have let go of its devices.
    rig.checkReleased();

    // Called for rigs without real time too, since taking the record may also clear it.
    const std::vector<Bytes> got = rig.takeRecorded(outputs);
    if (rig.realTime()) {
        for (uint32_t o = 0; o < outputs; ++o) {
            std::vector<std::vector<Bytes>> perPlay;
            for (const Playback &p : plays) {
                // A playback gets an entry even if it sends nothing to this output, because its
                // end reset is still expected there.
                perPlay.emplace_back();
                for (const Sent &m : p.schedule)
                    if (m.output == o) perPlay.back().push_back(m.bytes);
            }
            std::vector<Sent> end;
            // The end reset consists of the controller messages whichever reset the host chose for
            // the start.
            controllerReset(rig, o, end);
            Bytes endBytes;
            for (const Sent &m : end)
                endBytes.insert(endBytes.end(), m.bytes.begin(), m.bytes.end());
            EXPECT(o < got.size() && matches(got[o], perPlay, endBytes));
        }
    }
    kwos_sim_clock_release();
    kwos_sim_clock_clear_log();
}

}  // namespace kw::fuzz
