/*
 * Sends incoming MIDI bytes on to a serial device or a sequencer port from a thread of its own.
 * open picks and prepares the output and records it in kind_; start makes the queue and the
 * thread; feed copies each piece into the queue, and run takes the pieces out and passes them to
 * sendPiece, which writes them and keeps the counts. close ends the thread before it touches the
 * output, so the counters, which have no lock, are meant to be read after it.
 */
#include "thru_output.h"

#include <strings.h>

#include <cstring>
#include <exception>

#include "kwos/rtmidi.h"
#include "kwos/serial.h"
#include "kwos/thread.h"
#include "player_clock.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

std::string rtmidiProblem(uint32_t rc) {
    switch (rc) {
        case KWOS_RTMIDI_E_NO_DRIVER:
            return "no ALSA sequencer on this machine (no /dev/snd/seq)";
        case KWOS_RTMIDI_E_NOT_ALLOWED:
            return "access to the sequencer was refused";
        case KWOS_RTMIDI_E_RESOURCE:
            return "the sequencer has no room for another port";
        default:
            return "the sequencer refused it (error " + std::to_string(rc) + ")";
    }
}

}  // namespace

bool ThruOutput::open(const std::string &player, const std::vector<std::string> &args, int channel,
                      std::string &error) {
    close();
    channel_ = channel;
    if (player == "serial") {
        if (args.size() != 1 || args[0].empty()) {
            error = "expects the device after --, such as --thru serial -- /dev/ttyUSB1:31250";
            return false;
        }
        std::string path = args[0];
        uint32_t rate = 0;
        // The last colon splits path and rate: /dev/ttyUSB1:31250 opens /dev/ttyUSB1 at 31250.
        // Without a colon the rate stays 0 and the device keeps the one it has.
        const size_t colon = path.rfind(':');
        if (colon != std::string::npos) {
            auto r = parseUnsigned(path.substr(colon + 1));
            if (!r || *r == 0) {
                error = "the device's bit rate after ':' must be a number above 0";
                return false;
            }
            rate = *r;
            path.resize(colon);
        }
        if (int32_t rc = kwos_serial_open(path.c_str(), &serial_)) {
            error = path + ": " + std::strerror(rc);
            return false;
        }
        if (rate) {
            if (int32_t rc = kwos_serial_set_bitrate(serial_, rate)) {
                // kind_ is not yet Serial, so close() would pass this device by; it is closed
                // here.
                kwos_serial_close(serial_);
                serial_ = -1;
                error = path + ": " +
                        (rc == ENOTTY ? "not a terminal, so a bit rate cannot be set"
                                      : std::strerror(rc));
                return false;
            }
        }
        kind_ = Kind::Serial;
        target_ = args[0];
        return true;
    }
    if (player != "rtmidi") {
        error = "thru goes to serial or rtmidi";
        return false;
    }
    if (args.size() > 1) {
        error = "expects at most one sequencer port after --";
        return false;
    }
    uint32_t count = 0;
    if (uint32_t rc = kwos_rtmidi_class_count(&count)) {
        error = rtmidiProblem(rc);
        return false;
    }
    std::vector<kwos_rtmidi_class_info> classes(count);
    if (uint32_t rc = kwos_rtmidi_class_list(count, classes.data())) {
        error = rtmidiProblem(rc);
        return false;
    }
    // Class numbers are looked up by name, whatever its case, because the ports below carry only
    // the number.
    uint32_t hardwareClass = 0, applicationClass = 0;
    for (const auto &c : classes) {
        // One byte longer than the field, so a name that fills it completely still ends in a zero.
        char name[sizeof c.name + 1] = {};
        std::memcpy(name, c.name, sizeof c.name);
        if (strcasecmp(name, "Hardware") == 0) hardwareClass = c.number;
        if (strcasecmp(name, "Application") == 0) applicationClass = c.number;
    }
    if (uint32_t rc = kwos_rtmidi_instance_count(&count)) {
        error = rtmidiProblem(rc);
        return false;
    }
    std::vector<kwos_rtmidi_instance_info> instances(count);
    if (uint32_t rc = kwos_rtmidi_instance_list(count, instances.data())) {
        error = rtmidiProblem(rc);
        return false;
    }
    // Without an argument the first port of the hardware class with the hardware attribute is
    // taken; with one, the name must match exactly, case included. Port number 0 is passed over,
    // as 0 in hardware_ stands for none found.
    for (const auto &i : instances) {
        if (i.number == 0 || i.classNumber != hardwareClass) continue;
        char name[KWOS_RTMIDI_NAME_SIZE] = {};
        if (kwos_rtmidi_instance_name(i.number, name) != 0) continue;
        name[KWOS_RTMIDI_NAME_SIZE - 1] = 0;
        if (args.empty() ? (i.attributes & KWOS_RTMIDI_ATTR_HARDWARE) != 0 : args[0] == name) {
            hardware_ = i.number;
            target_ = name;
            break;
        }
    }
    if (!hardware_) {
        error = args.empty()
                    ? "no hardware or synthesizer sequencer port to send to"
                    : "no sequencer port named '" + args[0] + "' (kwhost ports rtmidi lists them)";
        return false;
    }
    kind_ = Kind::Sequencer;  // from here on close() undoes what was set up
    // Enable, create and link build on one another: each runs only if the one before succeeded,
    // and each sets its flag, so that close() undoes just the steps that were done.
    uint32_t rc = kwos_rtmidi_enable(hardware_, 1);
    if (!rc) {
        enabled_ = true;
        // Another running thru may hold the name: if "KW MIDI Thru 1" is taken, 2 is tried, and so
        // on. Success or a different error ends the loop.
        for (uint32_t n = 1;; ++n) {
            const std::string name = "KW MIDI Thru " + std::to_string(n);
            rc = kwos_rtmidi_create(applicationClass, &application_, name.c_str());
            if (rc != KWOS_RTMIDI_E_DUPLICATE_NAME) break;
        }
    }
    if (!rc) {
        created_ = true;
        rc = kwos_rtmidi_add_link(application_, hardware_, 0);
    }
    if (rc) {
        close();
        error = rtmidiProblem(rc);
        return false;
    }
    linked_ = true;
    return true;
}

std::string ThruOutput::describe() const {
    std::string text = "every message recorded goes on to " +
                       std::string(kind_ == Kind::Serial ? "the serial device " : "the port ") +
                       target_;
    // Channels count from 0 inside and from 1 in text, so channel_ 9 is shown as 10.
    if (channel_ >= 0) text += ", channel messages on channel " + std::to_string(channel_ + 1);
    return text;
}

bool ThruOutput::start(std::string &error) {
    try {
        // The queue must exist before the thread, since run() reads from it at once. If the thread
        // cannot be started the queue goes again, and feed then does nothing.
        queue_ = std::make_unique<PieceQueue>();
        thread_ = std::thread([this] { run(); });
    } catch (const std::exception &e) {
        queue_.reset();
        error = std::string("cannot start thru: ") + e.what();
        return false;
    }
    return true;
}

bool ThruOutput::feed(const uint8_t *bytes, uint32_t count, uint64_t timeUs) {
    // No queue or no bytes counts as success, so false is left to mean that memory ran out.
    if (!queue_ || count == 0) return true;
    uint8_t *room = queue_->reserve(count);
    if (!room) return false;
    std::memcpy(room, bytes, count);
    // Committed only after the copy, so the piece is complete when it is handed over.
    queue_->commit(count, timeUs, 0);
    return true;
}

void ThruOutput::run() {
    // Refused where real-time scheduling is not allowed.
    (void)kwos_thread_set_priority(KWOS_PRIORITY_TIME_CRITICAL);
    for (;;) {
        const PieceQueue::Piece piece = queue_->next();
        if (piece.end) break;
        sendPiece(piece.bytes, piece.count, piece.timeUs);
    }
}

void ThruOutput::sendPiece(const uint8_t *bytes, uint32_t count, uint64_t timeUs) {
    // A channel's status byte is the only byte of 80-EF: moved byte by byte,
    // also under running status and around real-time bytes.
    if (channel_ >= 0) {
        // The queue's bytes are const, so the change is made in a copy. With channel_ 9 a status
        // of 93 (hex) becomes 99, while F8 and data bytes below 80 stay as they are.
        moved_.assign(bytes, bytes + count);
        for (uint8_t &b : moved_)
            if (b >= 0x80 && b < 0xF0) b = static_cast<uint8_t>((b & 0xF0) | channel_);
        bytes = moved_.data();
    }
    messages_.clear();
    // The parser is a member and is not reset here, so a message split over two reads can be
    // completed by the second piece. It runs for serial output too, where only its count is used.
    parser_.feed(bytes, count, timeUs, messages_);
    uint64_t whole = 0;
    for (const StreamMessage &m : messages_)
        if (m.kind == StreamMessage::Kind::Complete) ++whole;
    bool ok = true;
    if (kind_ == Kind::Serial) {
        // The bytes as they came: a real-time byte keeps its place.
        uint32_t written = 0;
        // A short write is a failure too, even when the call itself reports none.
        ok = kwos_serial_write(serial_, bytes, count, &written) == 0 && written == count;
    } else {
        for (const StreamMessage &m : messages_) {
            if (m.kind != StreamMessage::Kind::Complete || m.bytes.empty()) continue;
            const size_t length = m.bytes.size();
            if (m.bytes[0] == 0xF0) {
                // The buffer is a zeroed header that begins with the sending port's number,
                // followed by the whole message from its F0 on.
                sysex_.assign(KWOS_RTMIDI_SYSEX_HEADER, 0);
                std::memcpy(sysex_.data(), &application_, sizeof application_);
                sysex_.insert(sysex_.end(), m.bytes.begin(), m.bytes.end());
                // The send stands before `ok` in the condition, so one refused message does not
                // keep the later ones from being sent; the same holds for the short messages
                // below.
                ok = kwos_rtmidi_send_sysex(sysex_.data(), static_cast<uint32_t>(sysex_.size())) ==
                         0 &&
                     ok;
            } else if (length <= 3) {
                kwos_rtmidi_message r{application_, 0, 0, {0, 0, 0, 0}};
                std::memcpy(r.bytes, m.bytes.data(), length);
                ok = kwos_rtmidi_send(&r, 1) == 0 && ok;
            }
        }
    }
    const uint64_t now = monotonicUs();
    if (!ok) {
        failed_ += whole;
        return;
    }
    sent_ += whole;
    // Taken once per piece, not per message, and after the write, so time spent waiting in the
    // queue and in the output is included. A clock reading not later than timeUs gives 0 instead
    // of wrapping round.
    const uint64_t delay = now > timeUs ? now - timeUs : 0;
    delaySumUs_ += delay;
    ++pieces_;
    if (delay > maxDelayUs_) maxDelayUs_ = delay;
}

void ThruOutput::close() {
    if (queue_) {
        queue_->close();
        // The thread must be gone before the output is closed below, because it writes to it until
        // it meets the end of the queue.
        if (thread_.joinable()) thread_.join();
        queue_.reset();
    }
    if (kind_ == Kind::Serial) {
        kwos_serial_close(serial_);
        serial_ = -1;
    } else if (kind_ == Kind::Sequencer) {
        // Undone in the reverse order of open, and only as far as open came; this also serves an
        // open that failed halfway.
        if (linked_) (void)kwos_rtmidi_remove_link(application_, hardware_, 0);
        if (created_) (void)kwos_rtmidi_delete(application_);
        if (enabled_) (void)kwos_rtmidi_disable(hardware_, 1);
        linked_ = created_ = enabled_ = false;
    }
    kind_ = Kind::None;
}

}  // namespace kw::host
