// kwplay_synth: the song through an embedded software synthesizer to an
// audio device, timed by the frames the device takes rather than by the
// thread's wake-ups.
#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/player.h"
#include "kwos/audio_output.h"
#include "kwplay.h"
#include "synth/synth_arguments.h"
#include "synth/synth_messages.h"
#include "synth/synth_schedule.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for Software Synthesizer v.0.02");

namespace kw::play {
namespace {

// Codes of the player's own (the others are errno values of the system).
constexpr int32_t kBadArgument = 9100;
constexpr int32_t kNotSoundFont = 9101;
constexpr int32_t kSynthFailed = 9102;

class SynthOutput final : public Output {
  public:
    void send(uint32_t output, uint8_t status, const uint8_t *data,
              uint32_t length) noexcept override {
        if (fluid_synth_t *s = synth)
            applyMessage(s, static_cast<int>(output) * 16, status, data, length);
    }

    // Before and after the timed walk the position stands still; during it,
    // it follows the frames the device has played.
    uint32_t readTimer() noexcept override {
        if (!walking.load()) return heldMs.load();
        uint64_t played = 0;
        (void)kwos_audio_played(audio.load(), &played);
        return msOfFrames(std::max(played, walkStart.load()), rate);
    }

    // Time on the audio clock: silence (or what sounds) rendered.
    void wait(uint32_t ms) noexcept override {
        const uint64_t frames = uint64_t{ms} * rate / 1000;
        for (uint64_t done = 0; done < frames && playState.playRunning.load(); done += kBlockFrames)
            renderBlock();
    }

    void threadBegin() noexcept override {
        (void)kwos_audio_underruns(audio.load(), &underrunsBefore);
        completed = false;
    }

    void timedWalk() noexcept override;
    void threadEnd() noexcept override;

    // One block to the device; a failing device ends playback.
    void renderBlock() noexcept {
        fluid_synth_write_float(synth, kBlockFrames, block, 0, 2, block, 1, 2);
        if (int32_t rc = kwos_audio_write(audio.load(), block, kBlockFrames)) {
            int32_t none = 0;
            failure.compare_exchange_strong(none, rc);
            playState.playRunning.store(0);
        }
        ++blocks;
    }

    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    std::atomic<int32_t> audio{0};
    uint32_t rate = 48000;
    SynthArguments args;
    std::atomic<bool> walking{false};
    std::atomic<uint32_t> heldMs{0};
    std::atomic<uint64_t> walkStart{0};
    std::atomic<int32_t> failure{0};
    uint32_t underrunsBefore = 0;
    bool completed = false;  // the last walk reached the song's end
    uint64_t blocks = 0;
    float block[2 * kBlockFrames] = {};
    // The host's information text, updated after each song.
    char *info = nullptr;
    int32_t infoSize = 0;
    size_t infoLength = 0;
};

SynthOutput synthOutput;

void SynthOutput::timedWalk() noexcept {
    PlayState &s = playState;
    const MIDISong *song = s.playSong.load();
    const uint32_t startPos = s.playStartPos.load();
    uint64_t written = 0;
    (void)kwos_audio_written(audio.load(), &written);
    walkStart.store(written);
    s.playBaseTime.store(msOfFrames(written, rate));
    walking.store(true);
    blocks = 0;  // blocks rendered since the walk began
    uint32_t endMs = song && song->last ? song->last->rTime : startPos;
    if (args.hasEnd) endMs = args.endMs;
    MIDIEvent *event = s.playCurrent.load();
    while (event && s.playRunning.load()) {
        if (args.hasEnd && event->rTime >= endMs) break;
        if (event->status != 0xFF && !trackMuted(song, event)) {
            const uint64_t frame = frameOfTime(event->rTime, startPos, rate);
            while (s.playRunning.load() && blockBefore(blocks * kBlockFrames, frame)) renderBlock();
            if (!s.playRunning.load()) break;
            sendEvent(event);
        }
        event = event->next;
        s.playCurrent.store(event);
    }
    // The song's last frame and the tail are rendered, and the device has
    // played up to the song's end, before the end reset.
    const uint64_t endFrame = frameOfTime(endMs, startPos, rate);
    const uint64_t tailEnd = endFrame + uint64_t{args.tailMs} * rate / 1000;
    while (s.playRunning.load() && blocks * kBlockFrames < tailEnd) renderBlock();
    for (uint64_t played = 0; s.playRunning.load();) {
        (void)kwos_audio_played(audio.load(), &played);
        if (played >= walkStart.load() + endFrame) break;
        renderBlock();
    }
    completed = s.playRunning.load() != 0;
    // A finished walk holds the song's end itself: the device may have
    // played on into the silence after it before this thread looked again.
    heldMs.store(completed ? msOfFrames(walkStart.load() + endFrame, rate) : readTimer());
    walking.store(false);
}

void SynthOutput::threadEnd() noexcept {
    // The reset sounds: finished, the buffer plays out; stopped, it is dropped.
    const bool finished = completed && failure.load() == 0;
    if (failure.load() == 0) renderBlock();
    (void)kwos_audio_finish(audio.load(), finished ? 1 : 0);
    if (!info || infoSize <= 0 || infoLength >= static_cast<size_t>(infoSize)) return;
    uint32_t underruns = 0;
    (void)kwos_audio_underruns(audio.load(), &underruns);
    char *tail = info + infoLength;
    const size_t room = static_cast<size_t>(infoSize) - infoLength;
    if (int32_t rc = failure.load())
        std::snprintf(tail, room, "      Audio device failed: %s (error %d)\n", std::strerror(rc),
                      rc);
    else
        std::snprintf(tail, room, "      Underruns: %u\n", underruns - underrunsBefore);
}

void closeAll() noexcept {
    if (int32_t handle = synthOutput.audio.exchange(0)) (void)kwos_audio_close(handle);
    if (synthOutput.synth) delete_fluid_synth(synthOutput.synth);
    if (synthOutput.settings) delete_fluid_settings(synthOutput.settings);
    synthOutput.synth = nullptr;
    synthOutput.settings = nullptr;
    synthOutput.info = nullptr;
    playState.outputCount.store(0);
}

// The synthesizer's messages would go to standard error; errors reach the
// host through the information text instead.
void quietLog() noexcept {
    for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
        fluid_set_log_function(level, nullptr, nullptr);
}

int32_t openSynth(const SynthArguments &a, InfoText &info) noexcept {
    const char *font = a.soundFont.c_str();
    std::FILE *f = std::fopen(font, "rb");
    if (!f) {
        const int32_t rc = errno ? errno : ENOENT;
        info.errorf("Unable to open SoundFont %s: %s.", font, std::strerror(rc));
        return rc;
    }
    // A file cut short is refused before the synthesizer reads it: its
    // RIFF size says more than the file holds.
    uint8_t head[12] = {};
    const size_t got = std::fread(head, 1, sizeof head, f);
    const bool sized = std::fseek(f, 0, SEEK_END) == 0;
    const long size = sized ? std::ftell(f) : -1;
    std::fclose(f);
    if (got < sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "sfbk", 4) != 0 || !fluid_is_soundfont(font)) {
        info.errorf("Unable to load SoundFont %s: not a SoundFont file.", font);
        return kNotSoundFont;
    }
    const uint64_t declared = 8ull + (uint32_t{head[4]} | uint32_t{head[5]} << 8 |
                                      uint32_t{head[6]} << 16 | uint32_t{head[7]} << 24);
    if (size < 0 || declared > static_cast<uint64_t>(size)) {
        info.errorf("Unable to load SoundFont %s: the file is damaged.", font);
        return kNotSoundFont;
    }
    fluid_settings_t *settings = new_fluid_settings();
    if (!settings) {
        info.error("Unable to start the synthesizer.");
        return kSynthFailed;
    }
    synthOutput.settings = settings;
    fluid_settings_setnum(settings, "synth.sample-rate", a.rate);
    fluid_settings_setnum(settings, "synth.gain", a.gain);
    fluid_settings_setint(settings, "synth.midi-channels", static_cast<int>(16 * a.ports));
    fluid_settings_setint(settings, "synth.audio-channels", 1);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t *synth = new_fluid_synth(settings);
    if (!synth) {
        info.error("Unable to start the synthesizer.");
        return kSynthFailed;
    }
    synthOutput.synth = synth;
    if (fluid_synth_sfload(synth, font, 1) == FLUID_FAILED) {
        info.errorf("Unable to load SoundFont %s: the file is damaged.", font);
        return kNotSoundFont;
    }
    // Channel 10 of every port is the percussion channel.
    for (uint32_t port = 1; port < a.ports; ++port)
        fluid_synth_set_channel_type(synth, static_cast<int>(port * 16 + 9), CHANNEL_TYPE_DRUM);
    fluid_synth_program_reset(synth);
    return 0;
}

}  // namespace

Output &playerOutput() noexcept { return synthOutput; }

}  // namespace kw::play

using namespace kw::play;

extern "C" {

int32_t PlayInit(char *const *args, const uint8_t *resetMessage, char *infoBuffer,
                 int32_t infoSize) noexcept {
    setResetMessage(resetMessage);
    InfoText info(infoBuffer, infoSize);
    // What an earlier PlayInit opened and no PlayCleanup released.
    endPlayback();
    closeAll();
    quietLog();
    SynthArguments parsed;
    std::string bad;
    try {
        if (!parseSynthArguments(args, parsed, bad)) {
            info.errorf("Invalid argument: %s.", bad.c_str());
            return kBadArgument;
        }
        synthOutput.args = parsed;
    } catch (...) {
        info.error("Out of memory.");
        return ENOMEM;
    }
    synthOutput.rate = parsed.rate;
    synthOutput.failure.store(0);
    if (int32_t rc = openSynth(parsed, info)) {
        closeAll();
        return rc;
    }
    int32_t handle = 0;
    if (int32_t rc =
            kwos_audio_open(parsed.device.c_str(), parsed.rate, parsed.latencyMs, &handle)) {
        info.errorf("Unable to open audio device %s: %s.", parsed.device.c_str(),
                    std::strerror(rc));
        closeAll();
        return rc;
    }
    synthOutput.audio.store(handle);
    kwos_audio_format format{};
    (void)kwos_audio_format_of(handle, &format);
    playState.outputCount.store(parsed.ports);
    info.line("\n");
    info.linef("      SoundFont: %s\n", parsed.soundFont.c_str());
    info.linef("      Audio device: %s, %u Hz, period %u frames, buffer %u frames\n",
               parsed.device.c_str(), format.rate, format.period_frames, format.buffer_frames);
    info.linef("      Ports: %u (%u channels), gain %.2f\n", parsed.ports, 16 * parsed.ports,
               parsed.gain);
    // After each song a line with the underruns follows the text so far.
    synthOutput.info = infoBuffer;
    synthOutput.infoSize = infoSize;
    synthOutput.infoLength = infoBuffer && infoSize > 0 ? std::strlen(infoBuffer) : 0;
    synthOutput.heldMs.store(0);
    return 0;
}

int32_t PlayCleanup(void) noexcept {
    endPlayback();
    const int32_t failed = synthOutput.failure.exchange(0);
    int32_t rc = 0;
    if (int32_t handle = synthOutput.audio.exchange(0)) rc = kwos_audio_close(handle);
    closeAll();
    return failed ? failed : rc;
}

}  // extern "C"
