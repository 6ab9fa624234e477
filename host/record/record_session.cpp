#include "record_session.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "command_common.h"
#include "kwos/clock.h"
#include "kwos/midi_input.h"
#include "kwos/thread.h"
#include "piece_queue.h"
#include "recorder.h"
#include "song/output_file.h"
#include "terminal/controller_reset.h"
#include "terminal/interrupt_scope.h"
#include "terminal/line_printer.h"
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
    printer.post("            " + bpmText(o.scale.tempo) + " bpm, division " +
                 std::to_string(o.scale.division) + ", 4/4; time 0 is the first message");
    if (o.stopAfterMs)
        printer.post("            ends after " + std::to_string(o.stopAfterMs / 1000) +
                     (o.stopAfterMs % 1000
                          ? "." + std::to_string(1000 + o.stopAfterMs % 1000).substr(1)
                          : "") +
                     " s or at Ctrl-C");
    else
        printer.post("            Ctrl-C ends the recording");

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

    enum class End { Interrupted, OutputGone, TimeUp, HungUp, Failed } end = End::Interrupted;
    std::string problem;
    // Ctrl-C ends the recording, not kwhost, also while the file is written;
    // a monitor whose reader went (kwhost record ... | head) ends it the same
    // way and costs no take: the file holds what was received.
    InterruptScope interrupts;
    {
        // The reader does nothing but read, stamp and hand over: the sooner
        // it runs, the truer the times, and nothing it waits for can make it
        // late.  Decoding, storing and the monitor follow at their own pace.
        PieceQueue queue;
        std::atomic<bool> stop{false};
        std::thread reader([&] {
            // Refused where real-time scheduling is not allowed.
            (void)kwos_thread_set_priority(KWOS_PRIORITY_TIME_CRITICAL);
            const uint32_t startMs = kwos_clock_now_ms();
            bool silent = true;
            while (!InterruptScope::interrupted() && !stop.load()) {
                uint32_t timeout = 100;
                if (o.stopAfterMs) {
                    const uint32_t elapsed = kwos_clock_now_ms() - startMs;
                    if (elapsed >= o.stopAfterMs) {
                        end = End::TimeUp;
                        break;
                    }
                    if (o.stopAfterMs - elapsed < timeout) timeout = o.stopAfterMs - elapsed;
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
                // The first silence after input is handed on (a reset cut
                // short is shown then); more silence is not.
                if (piece.count == 0 && piece.overruns == 0 && silent) continue;
                silent = piece.count == 0;
                queue.commit(piece.count, piece.time_us, piece.overruns);
            }
            queue.close();
        });
        bool storing = true;
        bool gone = false;
        for (;;) {
            const PieceQueue::Piece piece = queue.next();
            if (piece.end) break;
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
        if (!storing) {
            end = End::Failed;
            problem = recorder.problem();
        } else if (gone) {
            end = End::OutputGone;
        }
    }
    kwos_midi_input_close(handle);
    if (!recorder.finish() && end != End::Failed) {
        end = End::Failed;
        problem = recorder.problem();
    }
    folder.flush(items);
    show();

    MIDISong song{};
    uint8_t *image = nullptr;
    uint32_t length = 0;
    if (recorder.buildSong(song)) length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    if (!image) {
        printer.finish();
        return fail(o.out, "out of memory: nothing could be written");
    }
    const bool written = file.commit(image, length, error);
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
    if (const uint64_t skipped = printer.skipped())
        std::fprintf(out, "            %s not shown while recording (all are in the file)\n",
                     plural(skipped, "monitor line", "monitor lines").c_str());
    if (!written) return fail(o.out, error);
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
    if (c.overruns)
        status = fail(source, "the input overran " + plural(c.overruns, "time", "times") +
                                  ": messages were lost before they could be read");
    return status;
}

}  // namespace kw::host
