// The playback thread of the RTMIDI player: the skeleton's steps with channel
// messages grouped per output and time, System Exclusive messages sent on
// their own, and the service's timer.
#include "rtmidi/rtmidi_output.h"

#include <cstdlib>
#include <cstring>

namespace kw::play {

namespace {

bool isChannelMessage(uint8_t status) { return status <= 0xEF; }
bool isSysex(uint8_t status) { return status == 0xF0 || status == 0xF7; }

}  // namespace

RtmidiOutput &rtmidiOutput() noexcept {
    static RtmidiOutput output;
    return output;
}

Output &playerOutput() noexcept { return rtmidiOutput(); }

uint32_t RtmidiOutput::readTimer() noexcept {
    // Our own counter before the service's timer exists: it never moves.
    return serviceTimer_.load() ? kwos_rtmidi_timer_now_ms() : 0;
}

void RtmidiOutput::wait(uint32_t ms) noexcept { (void)kwos_rtmidi_wait_ms(ms); }

void RtmidiOutput::send(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept {
    if (isChannelMessage(status)) {
        kwos_rtmidi_message r{table[output].application, 0, 0, {status, 0, 0, 0}};
        // A record holds four bytes and the status takes the first, so at most three data bytes
        // are copied; unused ones stay zero.
        std::memcpy(r.bytes + 1, data, length < 3 ? length : 3);
        (void)kwos_rtmidi_send(&r, 1);
    } else if (isSysex(status)) {
        sendSysex(output, status, data, length);
    }
}

// An empty group takes any output, a started one only its own, and a full one none. On false the
// caller must flush before it calls add.
bool RtmidiOutput::groupTakes(uint32_t output) const noexcept {
    return group_.count < KWOS_RTMIDI_MAX_GROUP && (group_.count == 0 || group_.output == output);
}

void RtmidiOutput::add(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept {
    // The index is not checked here, so there must be room in the group. The group's time is left
    // to timedWalk, the only step that needs it.
    kwos_rtmidi_message &r = group_.records[group_.count++];
    r = {table[output].application, 0, 0, {status, 0, 0, 0}};
    std::memcpy(r.bytes + 1, data, length < 3 ? length : 3);
    group_.output = output;
}

void RtmidiOutput::flush() noexcept {
    if (group_.count) (void)kwos_rtmidi_send(group_.records, group_.count);
    group_.count = 0;
}

// F0 goes out with its status byte, F7 (a continuation or escape) as its data
// alone, behind the header that names the source.
void RtmidiOutput::sendSysex(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept {
    const uint32_t lead = status == 0xF0 ? 1 : 0;
    // Written as a subtraction because the sum itself could wrap around and give a buffer too
    // small for the copy.
    if (length > UINT32_MAX - KWOS_RTMIDI_SYSEX_HEADER - lead) return;
    const uint32_t total = KWOS_RTMIDI_SYSEX_HEADER + lead + length;
    auto *buffer = static_cast<uint8_t *>(std::malloc(total));
    if (!buffer) return;
    // These three 32-bit words take 12 bytes, which must fit in KWOS_RTMIDI_SYSEX_HEADER, as the
    // message bytes start at that offset.
    const uint32_t header[3] = {table[output].application, 0, 0};
    std::memcpy(buffer, header, sizeof header);
    if (lead) buffer[KWOS_RTMIDI_SYSEX_HEADER] = 0xF0;
    if (length) std::memcpy(buffer + KWOS_RTMIDI_SYSEX_HEADER + lead, data, length);
    (void)kwos_rtmidi_send_sysex(buffer, total);
    std::free(buffer);
}

// Adds 16 channels times 2 messages, 32 records per output, without asking groupTakes. The group
// must therefore be empty on entry and KWOS_RTMIDI_MAX_GROUP must be at least 32.
void RtmidiOutput::groupedControllerReset() noexcept {
    uint32_t count = playState.outputCount.load();
    for (uint32_t out = 0; out < count; ++out) {
        for (uint8_t channel = 0; channel < 16; ++channel) {
            const uint8_t status = static_cast<uint8_t>(0xB0 | channel);
            static constexpr uint8_t resetAllControllers[2] = {121, 0};
            static constexpr uint8_t allSoundOff[2] = {120, 0};
            add(out, status, resetAllControllers, 2);
            add(out, status, allSoundOff, 2);
        }
        // Sent before the next output's records are added, as a group belongs to one output.
        flush();
    }
}

void RtmidiOutput::threadBegin() noexcept {
    group_.count = 0;
    (void)kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_START);
}

// A reset message replaces the controller reset rather than adding to it. If its length comes out
// as 0 nothing is sent, but the wait still follows.
void RtmidiOutput::startReset() noexcept {
    const uint8_t *message = playState.playResetMessage.load();
    if (!message) {
        groupedControllerReset();
    } else if (uint32_t length = resetMessageLength(message)) {
        uint32_t count = playState.outputCount.load();
        for (uint32_t out = 0; out < count; ++out) sendSysex(out, 0xF0, message, length);
    }
    wait(kStartResetWaitMs);
}

// Sends what lies before startPos without waiting for event times. An event exactly at startPos is
// not sent here: playCurrent stays on it and timedWalk begins there.
void RtmidiOutput::chase(uint32_t startPos) noexcept {
    PlayState &s = playState;
    const uint32_t count = s.outputCount.load();
    while (s.playRunning.load()) {
        MIDIEvent *event = s.playCurrent.load();
        if (!event || event->rTime >= startPos) break;
        if ((event->flags & MIDI_EV_PLAY) && event->status != 0xFF && count) {
            const uint32_t out = outputForPort(event->port, count);
            if (isChannelMessage(event->status)) {
                if (!groupTakes(out)) flush();
                add(out, event->status, event->data, event->length);
            } else if (isSysex(event->status)) {
                // The gathered channel messages come earlier in the song, so they must leave
                // before the System Exclusive message.
                flush();
                if (s.playRunning.load()) sendSysex(out, event->status, event->data, event->length);
            }
        }
        s.playCurrent.store(event->next);
    }
    // What the chase gathered goes out even when it was stopped.
    flush();
}

// Gathers channel messages with the same output and target time, and sends a group only when
// something that does not fit follows or the song ends. With targets 100, 100 and 120 on one
// output, the third event makes the loop wait until 100, send the first two and start a new group
// for 120. So playCurrent can be ahead of what has been sent.
void RtmidiOutput::timedWalk() noexcept {
    PlayState &s = playState;
    const MIDISong *song = s.playSong.load();
    const uint32_t count = s.outputCount.load();
    MIDIEvent *event = s.playCurrent.load();
    group_.count = 0;
    group_.time = 0;
    while (event && s.playRunning.load() && count) {
        const bool muted = trackMuted(song, event);
        const uint32_t out = outputForPort(event->port, count);
        const uint32_t target = eventTarget(event);
        if (isChannelMessage(event->status) && !muted) {
            if (!groupTakes(out) || (group_.count && group_.time != target)) {
                // A group whose wait a stop cuts short still goes out.
                waitUntil(group_.time);
                flush();
            }
            add(out, event->status, event->data, event->length);
            group_.time = target;
        } else if (isSysex(event->status) && !muted) {
            // The pending group is due no later than this message in a sorted song, so it is
            // waited for and sent first to keep the order.
            if (group_.count) {
                waitUntil(group_.time);
                flush();
            }
            waitUntil(target);
            // Tested again because a stop can cut the wait short, and the message would then go
            // out before its time.
            if (s.playRunning.load()) sendSysex(out, event->status, event->data, event->length);
        }
        event = event->next;
        s.playCurrent.store(event);
    }
    // No further event comes to push out the last group, so it is sent here.
    if (s.playRunning.load() && group_.count) {
        waitUntil(group_.time);
        flush();
    }
    // After a stop, records gathered since the last flush are dropped.
    group_.count = 0;
}

// Uses the controller reset even when a reset message is set, and relies on timedWalk having left
// the group empty.
void RtmidiOutput::endReset() noexcept { groupedControllerReset(); }

// Counterpart of the timer start in threadBegin.
void RtmidiOutput::threadEnd() noexcept { (void)kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_STOP); }

}  // namespace kw::play
