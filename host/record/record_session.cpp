#include "record_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "command_common.h"
#include "kwos/clock.h"
#include "kwos/midi_input.h"
#include "kwos/thread.h"
#include "performance.h"
#include "piece_queue.h"
#include "player_clock.h"
#include "players/default_player.h"
#include "recorder.h"
#include "song/output_file.h"
#include "song/song_file.h"
#include "take_player.h"
#include "take_song.h"
#include "tempo_map.h"
#include "terminal/controller_reset.h"
#include "terminal/interrupt_scope.h"
#include "terminal/line_printer.h"
#include "thru_output.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

std::string sourceProblem(const RecordOptions &o, int32_t code) {
    if (o.source == RecordSource::Sequencer) {
        if (code == ENODEV) return "no ALSA sequencer on this machine (no /dev/snd/seq)";
        if (code == ENOENT)
            return "no sequencer port of that name to record from (the ports that can be read "
                   "are listed by 'aconnect -i')";
    } else if (code == ENOTTY) {
        return "not a terminal, so a bit rate cannot be set";
    }
    return std::strerror(code);
}

// Without --seconds the clicks go on this long (or up to kMaxClicks).
constexpr uint32_t kClicksWithoutEndMs = 6 * 3600 * 1000;

// The most one read takes; a System Exclusive message takes several.
constexpr uint32_t kReadBytes = 4096;

std::string plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + ' ' + (n == 1 ? one : many);
}

}  // namespace

int recordToFile(const RecordOptions &o, std::FILE *out) {
    std::string error;
    // A path that cannot take the file is found out before anything is recorded.
    OutputFile file;
    if (!file.create(o.out, error)) return fail(o.out, error);

    // The song to record with, and what is played: the song with its clicks,
    // or the clicks alone.
    std::unique_ptr<SongFile> song;
    ResolvedPosition from;
    if (!o.song.empty()) {
        song = std::make_unique<SongFile>();
        if (!song->load(o.song, error)) return fail(o.song, error);
        const MIDISong &s = song->song();
        if (s.numEvents == 0) return fail(o.song, "the song has no events to play");
        if (!song->timed() || s.division <= 0)
            return fail(o.song,
                        "the file counts no ticks per quarter note, so a take cannot be "
                        "timed by it");
        auto resolved = resolveStartPosition(s, o.from, error);
        if (!resolved) return usageError("record", "--from " + error);
        from = *resolved;
        if (from.ms >= song->endMs())
            return fail(o.song, "--from " + formatClock(from.ms) +
                                    " is not before the end of the song (" +
                                    formatClock(song->endMs()) + ")");
    }
    std::unique_ptr<Performance> performance;
    if (song || o.clicks()) {
        performance = std::make_unique<Performance>();
        const bool built = song ? performance->buildOverdub(song->song(), from.tick, o.countInBars,
                                                            o.metronome, error)
                                : performance->buildClicks(
                                      o.scale, o.signature, o.countInBars, o.metronome,
                                      o.stopAfterMs ? o.stopAfterMs : kClicksWithoutEndMs, error);
        if (!built) return fail(song ? o.song : std::string("record"), error);
    }
    TakePlayer player;
    std::string playerName;
    if (performance) {
        PlayerChoice choice = song ? o.player : o.click;
        if (choice.name.empty() && song) {
            const DefaultPlayer chosen = chooseDefaultPlayer(kDefaultSoundFont);
            if (chosen.player.empty())
                return fail("record", "no output to play the song on: " + chosen.reason +
                                          "; name one with --player PLAYER -- ARGS");
            choice.name = chosen.player;
        } else if (choice.name.empty()) {
            choice.name = "synth";
        }
        playerName = choice.name;
        if (!player.open(choice.name, choice.args, error)) {
            if (!song && o.click.name.empty())
                error +=
                    "\nkwhost: the clicks go to the synth player unless --click PLAYER -- "
                    "ARGS names another output";
            return fail("record", error);
        }
    }
    ThruOutput thru;
    if (!o.thru.name.empty() &&
        (!thru.open(o.thru.name, o.thru.args, o.thruChannel, error) || !thru.start(error)))
        return fail("--thru " + o.thru.name, error);

    int32_t handle = -1;
    int32_t rc = o.source == RecordSource::Serial
                     ? kwos_midi_input_open_serial(o.device.c_str(), o.bitRate, &handle)
                     : kwos_midi_input_open_sequencer(o.device.c_str(), &handle);
    if (rc != 0) return fail(o.device, sourceProblem(o, rc));
    char source[KWOS_MIDI_INPUT_NAME_SIZE] = "";
    kwos_midi_input_source(handle, source);

    // Everything shown while recording goes through the monitor's own thread:
    // a reader of the output that falls behind costs lines, never input.
    LinePrinter printer(out);
    std::string head = "recording   from " + std::string(source);
    if (o.bitRate) head += " at " + std::to_string(o.bitRate) + " bit/s";
    printer.post(head + " into " + o.out);
    const std::string meter =
        std::to_string(o.signature.numerator) + "/" + std::to_string(o.signature.denominator);
    if (song) {
        printer.post("            with " + o.song + " (its tempo map, division " +
                     std::to_string(song->song().division) + "); time 0 is " +
                     (from.tick ? formatClock(from.ms) + " (" +
                                      formatMusical(MIDIMtoU(&song->song(), from.tick)) + ")"
                                : std::string("its start")) +
                     (o.takeOnly ? "; the file gets the take and the song's conductor track"
                                 : "; the file gets the song and the take as track " +
                                       std::to_string(song->song().numTracks)));
    } else {
        printer.post("            " + bpmText(o.scale.tempo) + " bpm, division " +
                     std::to_string(o.scale.division) + ", " + meter + "; time 0 is " +
                     (o.countInBars ? "the first beat after the count-in"
                      : o.metronome ? "the first click"
                                    : "the first message"));
    }
    if (performance) {
        std::string what = song ? "plays       the song" : "clicks      ";
        if (o.clicks()) {
            if (song) what += ", with ";
            if (o.countInBars)
                what += std::to_string(o.countInBars) + (o.countInBars == 1 ? " bar" : " bars") +
                        " of count-in";
            if (o.countInBars && o.metronome) what += " and ";
            if (o.metronome) what += "a click on every beat";
            what += " (channel 10, notes 76 on beat 1, 77 on the others)";
        }
        printer.post(what + ", through " + playerName + " (" + player.path() + ")");
        if (!player.info().empty()) printer.post(player.info());
    }
    if (thru.isOpen()) printer.post("thru        " + thru.describe());
    // The line that says how the take ends is the last of the heading: it
    // is shown once the reader reads (below).
    std::string ready;
    if (o.stopAfterMs)
        ready = "            ends after " + std::to_string(o.stopAfterMs / 1000) +
                (o.stopAfterMs % 1000 ? "." + std::to_string(1000 + o.stopAfterMs % 1000).substr(1)
                                      : "") +
                " s" + (performance ? " from time 0" : "") + (song ? ", at the song's end" : "") +
                " or at Ctrl-C";
    else if (song)
        ready = "            ends at the song's end or at Ctrl-C";
    else
        ready = "            Ctrl-C ends the recording";

    // The players' controller reset (32 messages) is shown as one line, as
    // the play monitor shows it.
    ControllerResetFolder folder;
    std::vector<MonitorItem> items;
    auto show = [&] {
        for (const MonitorItem &item : items) {
            if (printer.full())
                printer.skip();
            else
                printer.post(monitorLine(item));
        }
        items.clear();
    };
    Recorder recorder(o.scale, o.keepRealtime, [&](uint32_t ms, const StreamMessage &m) {
        const auto pos = static_cast<int32_t>(ms > INT32_MAX ? INT32_MAX : ms);
        if (m.kind == StreamMessage::Kind::Complete) {
            folder.feed(m.bytes, pos, items);
            show();
            return;
        }
        folder.flush(items);
        show();
        if (printer.full())
            printer.skip();
        else
            printer.post(monitorLine(ms, m));
    });
    // Ticks: the song's, from --from on; the clicks' bars from time 0 on.
    std::unique_ptr<TempoMap> tempoMap;
    if (song) {
        tempoMap = std::make_unique<TempoMap>(song->song());
        const uint64_t fromUs = tempoMap->usAt(from.tick);
        recorder.setTickOf(
            [&map = *tempoMap, fromUs](uint64_t us) { return map.tickAt(fromUs + us); });
        recorder.setTrack(o.takeOnly ? 1u : static_cast<uint32_t>(song->song().numTracks));
    } else if (performance) {
        tempoMap = std::make_unique<TempoMap>(performance->song());
        const uint64_t zeroUs = tempoMap->usAt(performance->zeroTick());
        const uint32_t zeroTick = performance->zeroTick();
        recorder.setTickOf([&map = *tempoMap, zeroUs, zeroTick](uint64_t us) {
            return map.tickAt(zeroUs + us) - zeroTick;
        });
    }

    enum class End {
        Interrupted,
        OutputGone,
        TimeUp,
        SongEnded,
        HungUp,
        Failed
    } end = End::Interrupted;
    std::string problem;
    // Ctrl-C ends the recording, not kwhost, also while the file is written;
    // a monitor whose reader went (kwhost record ... | head) ends it the same
    // way and costs no take: the file holds what was received.
    InterruptScope interrupts;
    bool startFailed = false;
    bool zeroMissed = false;
    {
        // The reader does nothing but read, stamp and hand over: the sooner
        // it runs, the truer the times, and nothing it waits for can make it
        // late.  Decoding, storing and the monitor follow at their own pace.
        PieceQueue queue;
        std::atomic<bool> stop{false};
        // With a player, when to stop, on the monotonic clock of the input's
        // stamps (0: not yet known).
        std::atomic<uint64_t> deadlineUs{0};
        // Set once the player plays: its end ends the take.
        std::atomic<bool> watchPlayer{false};
        const bool thruOn = thru.isOpen();
        // Set when the reader is about to read for the first time.
        std::atomic<bool> reading{false};
        std::thread reader([&] {
            // Refused where real-time scheduling is not allowed.
            (void)kwos_thread_set_priority(KWOS_PRIORITY_TIME_CRITICAL);
            reading.store(true);
            reading.notify_all();
            bool silent = true;
            // Once the song has ended, what it last sent may still be on its
            // way (a relay, a loaded machine): reading goes on until the
            // input has been silent a quarter of a second, two seconds at most.
            uint64_t songEndUs = 0;
            constexpr uint64_t kEndSilenceUs = 250000, kEndMostUs = 2000000;
            const uint32_t startMs = kwos_clock_now_ms();
            while (!InterruptScope::interrupted() && !stop.load()) {
                uint32_t timeout = 100;
                if (o.stopAfterMs && !performance) {
                    const uint32_t elapsed = kwos_clock_now_ms() - startMs;
                    if (elapsed >= o.stopAfterMs) {
                        end = End::TimeUp;
                        break;
                    }
                    if (o.stopAfterMs - elapsed < timeout) timeout = o.stopAfterMs - elapsed;
                }
                // With a player, the time runs from time 0, on the clock
                // of the input's stamps.
                if (const uint64_t deadline = deadlineUs.load()) {
                    const uint64_t now = monotonicUs();
                    if (now >= deadline) {
                        end = End::TimeUp;
                        break;
                    }
                    timeout = static_cast<uint32_t>(
                        std::min<uint64_t>(timeout, (deadline - now + 999) / 1000));
                }
                if (!songEndUs && watchPlayer.load() && !player.player().isPlaying())
                    songEndUs = monotonicUs();
                if (songEndUs) {
                    if (monotonicUs() - songEndUs >= kEndMostUs) {
                        end = End::SongEnded;
                        break;
                    }
                    timeout = std::min<uint32_t>(timeout, kEndSilenceUs / 1000);
                }
                uint8_t *room = queue.reserve(kReadBytes);
                if (!room) {
                    end = End::Failed;
                    problem = "out of memory";
                    break;
                }
                kwos_midi_input_piece piece{};
                const int32_t read =
                    kwos_midi_input_read(handle, room, kReadBytes, timeout, &piece);
                if (read == EPIPE) {
                    end = End::HungUp;
                    break;
                }
                if (read != 0) {
                    end = End::Failed;
                    problem = std::strerror(read);
                    break;
                }
                if (songEndUs && piece.count == 0 && piece.overruns == 0) {
                    end = End::SongEnded;
                    break;
                }
                // The first silence after input is handed on (a reset cut
                // short is shown then); more silence is not.
                if (piece.count == 0 && piece.overruns == 0 && silent) continue;
                silent = piece.count == 0;
                // Thru copies the bytes into its own queue, before anything else.
                if (thruOn && !thru.feed(room, piece.count, piece.time_us)) {
                    end = End::Failed;
                    problem = "out of memory";
                    break;
                }
                queue.commit(piece.count, piece.time_us, piece.overruns);
            }
            queue.close();
        });
        // What comes between opening the input and the first read waits in
        // the kernel: the sequencer keeps at most 2,000 cells (about 46 KB of
        // System Exclusive) for us, and what does not fit is lost.  A sender
        // that starts when the recording is announced must find it read.
        reading.wait(false);
        printer.post(ready);

        // Time 0 is where the player reaches the performance's time 0.  Until
        // that is known, what came well before it is stored at time 0 at once;
        // what may come after it waits in the queue.
        std::atomic<uint64_t> zeroUs{0};
        std::atomic<bool> zeroKnown{!performance};
        uint64_t earliestZeroUs = 0;
        std::thread finder;
        if (performance) {
            const uint32_t toZeroMs = performance->zeroMs() - performance->startMs();
            earliestZeroUs = monotonicUs() + toZeroMs * 1000ull;
            earliestZeroUs -= std::min<uint64_t>(earliestZeroUs, 50000);
            recorder.setOrigin(earliestZeroUs);
            if (!player.start(performance->song(), performance->startMs(), error)) {
                startFailed = true;
                stop.store(true);
                zeroKnown.store(true);
            } else {
                watchPlayer.store(true);
                finder = std::thread([&] {
                    auto at = whenPlayerReaches(player.player(), performance->zeroMs(), [&] {
                        return InterruptScope::interrupted() || stop.load();
                    });
                    if (at) {
                        zeroUs.store(std::max(*at, earliestZeroUs));
                        if (o.stopAfterMs)
                            deadlineUs.store(zeroUs.load() + o.stopAfterMs * 1000ull);
                    }
                    zeroKnown.store(true);
                    zeroKnown.notify_all();
                });
            }
        }
        bool originSet = !performance;
        bool storing = true;
        bool gone = false;
        for (;;) {
            const PieceQueue::Piece piece = queue.next();
            if (piece.end) break;
            if (!originSet && (piece.timeUs >= earliestZeroUs || zeroKnown.load())) {
                zeroKnown.wait(false);
                originSet = true;
                if (const uint64_t at = zeroUs.load()) recorder.setOrigin(at);
            }
            if (piece.overruns) recorder.noteOverruns(piece.overruns);
            if (piece.count == 0) {  // the line is silent: a reset cut short is shown
                folder.flush(items);
                show();
            } else if (storing && !recorder.take(piece.bytes, piece.count, piece.timeUs)) {
                storing = false;
                stop.store(true);
            }
            // The reader of the monitor went: the take ends as at Ctrl-C.  The
            // monitor's own thread writes `out`; a flush here could wait on a
            // pipe nobody reads.
            if (!gone && readerGone(out)) {
                gone = true;
                stop.store(true);
            }
        }
        reader.join();
        stop.store(true);
        if (finder.joinable()) finder.join();
        zeroMissed = performance && !startFailed && zeroUs.load() == 0;
        if (!storing) {
            end = End::Failed;
            problem = recorder.problem();
        } else if (gone) {
            end = End::OutputGone;
        }
    }
    kwos_midi_input_close(handle);
    // The player sends its end reset when it is stopped.
    player.close();
    thru.close();
    if (startFailed) {
        printer.finish();
        return fail("record", error);
    }
    if (!recorder.finish() && end != End::Failed) {
        end = End::Failed;
        problem = recorder.problem();
    }
    folder.flush(items);
    show();

    MIDISong built{};
    MIDISong *written = &built;
    bool whole = false;
    if (song && !o.takeOnly) {
        // The song as it was read, with the take as a track of its own.
        MIDISong &s = song->song();
        MIDIInsertTrks(&s, s.numTracks, 1);
        if (s.format == 0) s.format = 1;
        whole = s.tracks && recorder.appendTo(s);
        written = &s;
    } else if (song) {
        whole = buildTakeWithConductor(song->song(), recorder, built);
    } else {
        uint8_t power = 0;
        while ((1u << power) < o.signature.denominator) ++power;
        whole = recorder.buildSong(built, static_cast<uint8_t>(o.signature.numerator), power);
    }
    uint8_t *image = nullptr;
    uint32_t length = 0;
    if (whole) length = MIDIUnparse(written, &image);
    MIDIDrop(&built);
    if (!image) {
        printer.finish();
        return fail(o.out, "out of memory: nothing could be written");
    }
    const bool saved = file.commit(image, length, error);
    std::free(image);
    // The file is safe; the monitor's last lines are written before the counts.
    printer.finish();

    const RecordCounts &c = recorder.counts();
    std::string line = "recorded    " + plural(c.messages, "message", "messages") + " (" +
                       std::to_string(c.sysex) + " SysEx";
    if (c.sysexClosed) line += ", " + std::to_string(c.sysexClosed) + " closed here";
    line += "), " + plural(c.bytesDropped, "byte", "bytes") + " dropped";
    if (c.realtimeLeftOut)
        line += ", " + std::to_string(c.realtimeLeftOut) + " clock/active sensing left out";
    if (c.overruns) line += ", " + plural(c.overruns, "input overrun", "input overruns");
    line += ", " + formatClock(recorder.lengthMs());
    std::fprintf(out, "%s\n", line.c_str());
    if (c.beforeZero)
        std::fprintf(out, "            %s before time 0, stored at time 0\n",
                     plural(c.beforeZero, "message came", "messages came").c_str());
    if (!o.thru.name.empty()) {
        char delay[160];
        std::snprintf(delay, sizeof delay,
                      "; %.3f ms from reading to sending on average, %.3f ms at most",
                      thru.meanDelayUs() / 1000, static_cast<double>(thru.maxDelayUs()) / 1000);
        std::fprintf(
            out, "thru        %s sent on%s%s\n", plural(thru.sent(), "message", "messages").c_str(),
            thru.failed() ? (", " + std::to_string(thru.failed()) + " failed").c_str() : "",
            thru.sent() ? delay : "");
    }
    if (const uint64_t skipped = printer.skipped())
        std::fprintf(out, "            %s not shown while recording (all are in the file)\n",
                     plural(skipped, "monitor line", "monitor lines").c_str());
    if (!saved) return fail(o.out, error);
    std::fprintf(out, "written     %s\n", o.out.c_str());
    std::fflush(out);

    int status = 0;
    switch (end) {
        case End::HungUp:
            status = fail(source, "the device hung up; what was received is in " + o.out);
            break;
        case End::Failed:
            status = fail(source, problem + "; what was received is in " + o.out);
            break;
        case End::OutputGone:
            return kStatusOutputGone;
        default:
            break;
    }
    if (zeroMissed && end == End::SongEnded)
        status = fail("player " + playerName,
                      "playback ended before time 0, so the take's times start at the first "
                      "message after the lead-in");
    if (c.overruns)
        status = fail(source, "the input overran " + plural(c.overruns, "time", "times") +
                                  ": messages were lost before they could be read");
    return status;
}

}  // namespace kw::host
