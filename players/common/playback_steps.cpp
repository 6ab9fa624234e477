// The steps of the playback thread as the MPU-401 and serial players take
// them; other players override what differs.
#include "common/player.h"
#include "kwos/thread.h"

namespace kw::play {

uint32_t outputForPort(int32_t port, uint32_t count) noexcept {
    if (port < 0 || count == 0) return 0;
    return static_cast<uint32_t>(port) % count;
}

uint32_t resetMessageLength(const uint8_t *message) noexcept {
    if (!message || message[0] == 0xF7) return 0;
    for (uint32_t i = 1; i < 32; ++i)
        if (message[i] == 0xF7) return i + 1;
    return 0;
}

bool trackMuted(const MIDISong *song, const MIDIEvent *event) noexcept {
    if (!song || !song->tracks || event->track < 0 || event->track >= song->numTracks) return false;
    return song->tracks[event->track].mute != 0;
}

uint32_t eventTarget(const MIDIEvent *event) noexcept {
    return event->rTime + playState.playBaseTime.load() - playState.playStartPos.load();
}

void Output::raisePriority() noexcept {
    // Refused where the process may not use real-time scheduling; playback
    // goes on at the old priority.
    (void)kwos_thread_set_priority(KWOS_PRIORITY_TIME_CRITICAL);
}

void Output::lowerPriority() noexcept { (void)kwos_thread_set_priority(KWOS_PRIORITY_REGULAR); }

void Output::sendEvent(const MIDIEvent *event) noexcept {
    uint32_t count = playState.outputCount.load();
    if (count == 0) return;
    send(outputForPort(event->port, count), event->status, event->data, event->length);
}

void Output::controllerReset(uint32_t output) noexcept {
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const uint8_t status = static_cast<uint8_t>(0xB0 | channel);
        static constexpr uint8_t resetAllControllers[2] = {121, 0};
        static constexpr uint8_t allSoundOff[2] = {120, 0};
        send(output, status, resetAllControllers, 2);
        send(output, status, allSoundOff, 2);
    }
}

// Milliseconds from the counter to `target`, negative when it is past.  The
// counter wraps after 2^32 ms; its difference to a target does not, as long
// as the two lie less than 2^31 ms apart.
static int32_t timeLeft(uint32_t target, uint32_t counter) noexcept {
    return static_cast<int32_t>(target - counter);
}

void Output::waitUntil(uint32_t target) noexcept {
    PlayState &s = playState;
    while (s.playRunning.load() &&
           timeLeft(target, readTimer()) > static_cast<int32_t>(kCoarseThresholdMs))
        wait(kCoarseStepMs);
    if (!s.playRunning.load()) return;
    const int32_t left = timeLeft(target, readTimer());
    if (left > 1) wait(static_cast<uint32_t>(left) - 1);
}

void Output::startReset() noexcept {
    const uint8_t *message = playState.playResetMessage.load();
    uint32_t length = resetMessageLength(message);
    uint32_t count = playState.outputCount.load();
    for (uint32_t i = 0; i < count; ++i) {
        if (!message)
            controllerReset(i);
        else if (length)
            send(i, 0xF0, message, length);
    }
    wait(kStartResetWaitMs);
}

void Output::chase(uint32_t startPos) noexcept {
    PlayState &s = playState;
    while (s.playRunning.load()) {
        MIDIEvent *event = s.playCurrent.load();
        if (!event || event->rTime >= startPos) break;
        if ((event->flags & MIDI_EV_PLAY) && event->status != 0xFF) sendEvent(event);
        s.playCurrent.store(event->next);
    }
}

void Output::timedWalk() noexcept {
    PlayState &s = playState;
    const MIDISong *song = s.playSong.load();
    MIDIEvent *event = s.playCurrent.load();
    while (event && s.playRunning.load()) {
        if (event->status != 0xFF && !trackMuted(song, event)) {
            waitUntil(eventTarget(event));
            // Sent also when a stop cut the wait short: it goes out at once.
            sendEvent(event);
        }
        event = event->next;
        s.playCurrent.store(event);
    }
}

void Output::endReset() noexcept {
    uint32_t count = playState.outputCount.load();
    for (uint32_t i = 0; i < count; ++i) controllerReset(i);
}

}  // namespace kw::play
