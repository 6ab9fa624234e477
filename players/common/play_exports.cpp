// PlayStart, PlayStop, PlayIsPlaying, PlayEvent and PlayPos of every
// real-time player, and the thread's creation and end.
#include <cstdint>

#include "common/player.h"
#include "kwos/thread.h"
#include "kwplay.h"

namespace kw::play {

PlayState playState;

namespace {

void playbackThread(void *arg) noexcept {
    const auto startPos = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    PlayState &s = playState;
    Output &out = playerOutput();
    out.threadBegin();
    out.startReset();
    out.chase(startPos);
    out.beforeWalk();
    out.raisePriority();
    s.playBaseTime.store(out.readTimer() + 1);
    out.timedWalk();
    out.lowerPriority();
    s.playRunning.store(0);
    out.endReset();
    out.threadEnd();
    // The very last step: from here on the player is no longer playing.
    s.playThread.store(0);
}

}  // namespace

void setResetMessage(const uint8_t *message) noexcept { playState.playResetMessage.store(message); }

void stopPlayback() noexcept {
    PlayState &s = playState;
    s.playRunning.store(0);
    while (s.playThread.load() != 0) kwos_sleep_ms(kStopPollMs);
    reapPlayback();
}

void endPlayback() noexcept {
    // A playback still running would go on with what is about to be released.
    stopPlayback();
    // The host may drop the song once its player is cleaned up.
    playState.playSong.store(nullptr);
    playState.playCurrent.store(nullptr);
}

void reapPlayback() noexcept {
    PlayState &s = playState;
    if (s.playThread.load() != 0) return;
    if (uint32_t id = s.lastThread.exchange(0)) kwos_thread_join(id);
}

}  // namespace kw::play

using kw::play::playState;

extern "C" {

int32_t PlayStart(MIDISong *song, uint32_t startPos) noexcept {
    kw::play::PlayState &s = playState;
    s.playStartPos.store(startPos);
    if (s.playThread.load() != 0) kw::play::stopPlayback();
    kw::play::reapPlayback();
    s.playSong.store(song);
    s.playBaseTime.store(kw::play::playerOutput().readTimer());
    s.playRunning.store(1);
    s.playCurrent.store(song ? song->first : nullptr);
    // The player is playing from before the thread exists, so a thread that
    // ends before its creation returns cannot leave a stale identifier and
    // a PlayStop meanwhile waits for it.
    s.playThread.store(kw::play::kThreadPending);
    uint32_t id = 0;
    int32_t rc = kwos_thread_create(kw::play::playbackThread,
                                    reinterpret_cast<void *>(static_cast<uintptr_t>(startPos)),
                                    kw::play::kPlaybackStack, &id);
    uint32_t pending = kw::play::kThreadPending;
    if (rc != 0) {
        s.playThread.compare_exchange_strong(pending, 0);
        return rc;
    }
    s.lastThread.store(id);
    s.playThread.compare_exchange_strong(pending, id);
    return 0;
}

int32_t PlayStop(void) noexcept {
    kw::play::stopPlayback();
    return 0;
}

int32_t PlayIsPlaying(void) noexcept { return playState.playThread.load() != 0 ? 1 : 0; }

MIDIEvent *PlayEvent(void) noexcept {
    MIDISong *song = playState.playSong.load();
    if (!song) return nullptr;
    MIDIEvent *current = playState.playCurrent.load();
    if (!current) return song->last;
    return current->prev ? current->prev : current;
}

int32_t PlayPos(void) noexcept {
    uint32_t pos = kw::play::playerOutput().readTimer() + playState.playStartPos.load() -
                   playState.playBaseTime.load();
    return static_cast<int32_t>(pos);
}

}  // extern "C"
