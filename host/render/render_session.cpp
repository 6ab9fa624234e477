/*
 * Renders a song to a sound file by letting the synth player play it into a file device. The song
 * is loaded, its start and settings are resolved, and a Transport makes the version that is
 * played. The player writes to a temporary file beside the target, while the calling thread polls
 * it, shows progress and watches for Ctrl-C. Only after the player's cleanup has succeeded is the
 * temporary file committed, so a failed or interrupted run does not put a partial file in place of
 * the target.
 */
#include "render_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "command_common.h"
#include "loader/loaded_player.h"
#include "play/transport/transport.h"
#include "players/player_catalog.h"
#include "song/output_file.h"
#include "song/song_file.h"
#include "terminal/interrupt_scope.h"

namespace kw::host {

namespace {

// "0:12.345 / 3:04.000  41x real time"
void showProgress(uint32_t ms, uint32_t endMs, uint32_t startMs, double seconds, bool final) {
    // A position before the start counts as no audio, since the unsigned difference would wrap
    // round to a huge number.
    const double audio = (ms > startMs ? ms - startMs : 0) / 1000.0;
    char speed[32] = "";
    // Left out for the first 0.05 s, when the quotient says little. 12.3 s of audio after 0.3 s
    // shows as 41x.
    if (seconds > 0.05) std::snprintf(speed, sizeof speed, "  %.0fx real time", audio / seconds);
    std::printf("\r\033[Krendering %s / %s%s%s", formatClock(ms).c_str(),
                formatClock(endMs).c_str(), speed, final ? "\n" : "");
    // The line has no newline until the last call, so without the flush it could stay in the
    // buffer.
    std::fflush(stdout);
}

}  // namespace

int renderToFile(const RenderOptions &o) {
    std::string error;
    SongFile file;
    if (!file.load(o.in, error)) return fail(o.in, error);
    MIDISong &song = file.song();
    if (song.numEvents == 0) return fail(o.in, "the song has no events to render");
    if (!file.timed())
        return fail(o.in, "the file has no usable division, so its times are unknown");
    auto resolved = resolveStartPosition(song, o.from, error);
    if (!resolved) return usageError("render", "--from " + error);
    const ResolvedPosition start = *resolved;
    if (start.ms > file.endMs())
        return fail(o.in, "start position " + std::to_string(start.ms) +
                              " ms lies after the end of the song (" +
                              std::to_string(file.endMs()) + " ms)");
    TransportSettings settings;
    switch (resolveTransportSettings(song, o, o.mute, start.tick, file.endMs(), settings, error)) {
        case ResolveOutcome::Ok:
            break;
        case ResolveOutcome::Usage:
            return usageError("render", error);
        case ResolveOutcome::Fail:
            return fail(o.in, error);
    }
    // The song as play would play it: tempo, transposition, mutes, and a cut
    // at --to or the loop's rounds written out, all of them.
    settings.allRounds = true;
    Transport transport(song, settings);
    // Refused here, before any output is created, rather than writing fewer rounds than were asked
    // for.
    if (settings.loop && o.loopCount > transport.roundsThatFit())
        return usageError("render", "--loop-count " + std::to_string(o.loopCount) +
                                        " is more rounds of this loop than one file holds "
                                        "(at most " +
                                        std::to_string(transport.roundsThatFit()) + ")");
    transport.holdAt(start.tick);
    MIDISong &playing = transport.playSong();
    const uint32_t startTick = transport.playStartTick();
    // Both times are worked out from the song as it will be played, as its ticks and tempos can
    // differ from the file's own.
    const uint32_t startMs = MIDIMtoR(&playing, startTick);
    const uint32_t endMs = MIDIMtoR(&playing, transport.playEndTick());
    // A cut song's last event lies before its end: the player is told where.
    const bool cut = !playing.last || playing.last->rTime < endMs;

    // The place is tried before any work: the temporary file beside it.
    OutputFile output;
    if (!output.create(o.out, error)) return fail(o.out, error);
    // The sound file library seeks back to finish the file's header.
    if (output.tempPath().empty())
        return fail(o.out,
                    "render writes only to a file (not to a device, a FIFO or standard "
                    "output)");

    auto path = resolvePlayer("synth", error);
    if (!path) return fail("render", "the synth player plug-in is needed: " + error);
    play::LoadedPlayer player;
    if (!player.load(*path, error)) return fail(*path, error);

    // The device word names the temporary file, not o.out, so the target stays untouched until the
    // commit at the end.
    std::vector<std::string> words = {
        std::string(o.flac ? "device=flac:" : "device=wav:") + output.tempPath(),
        "rate=" + std::to_string(o.rate), "tail=" + std::to_string(o.tailMs)};
    if (!o.soundFont.empty()) words.push_back("soundfont=" + o.soundFont);
    if (cut) words.push_back("to=" + std::to_string(endMs));
    // The pointers lead into words, which must not change or go away while argv is in use.
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    MIDIRescan(&playing, startTick);
    char info[4096] = "";
    int32_t rc = player.init(argv.data(), nullptr, info, static_cast<int32_t>(sizeof info));
    info[sizeof info - 1] = '\0';
    if (rc != 0) {
        player.cleanup();
        return fail("render", std::string(info) + " (error " + std::to_string(rc) + ")");
    }

    InterruptScope interrupts;
    const bool terminal = isatty(STDOUT_FILENO);
    std::printf("rendering %s from %s to %s into %s (%u Hz); Ctrl-C stops\n", o.in.c_str(),
                formatClock(startMs).c_str(), formatClock(endMs).c_str(), o.out.c_str(), o.rate);
    std::fflush(stdout);
    const auto began = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    // A Ctrl-C that came before this point skips the start but leaves rc at 0, so it is not
    // reported as an error: the loop does not run and the interrupt branch below ends the work.
    rc = InterruptScope::interrupted() ? 0 : player.start(&playing, startMs);
    if (rc != 0) {
        player.cleanup();
        return fail("render", "cannot start the synth player (error " + std::to_string(rc) + ")");
    }
    auto lastShown = began;
    // The player renders by itself; this loop only waits, looking every 10 ms, so that the end or
    // a Ctrl-C is noticed soon. Progress is redrawn no more than once in 200 ms, and not at all
    // when the output is not a terminal.
    while (!InterruptScope::interrupted() && player.isPlaying()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (terminal &&
            std::chrono::steady_clock::now() - lastShown > std::chrono::milliseconds(200)) {
            lastShown = std::chrono::steady_clock::now();
            showProgress(static_cast<uint32_t>(std::max(player.pos(), 0)), endMs, startMs,
                         elapsed(), false);
        }
    }
    // Asked again because either condition can have ended the loop. A Ctrl-C that arrives just as
    // playback ends still discards the file.
    if (InterruptScope::interrupted()) {
        player.stop();
        player.cleanup();
        if (terminal) std::printf("\r\033[K");
        std::printf("stopped; no file written\n");
        return kStatusInterrupted;  // the temporary file goes with `output`
    }
    const double seconds = elapsed();
    if (terminal) showProgress(endMs, endMs, startMs, seconds, true);
    // The result counts here, unlike on the error paths: cleanup is where the sound file is
    // completed, so it must succeed before the commit.
    rc = player.cleanup();
    if (rc != 0)
        return fail(o.out,
                    "the sound file could not be completed (error " + std::to_string(rc) + ")");
    if (!output.commitWritten(error)) return fail(o.out, error);
    // The tail after the song's end is part of the file: from 10000 to 70000 ms with a tail of
    // 2000 ms makes 62.000 s, and if that took 31 s the speed is 2x.
    const double audio = (endMs - startMs + o.tailMs) / 1000.0;
    std::printf("wrote %s: %.3f s of audio at %u Hz from %s to %s, in %.2f s (%.0fx real time)\n",
                o.out.c_str(), audio, o.rate, formatClock(startMs).c_str(),
                formatClock(endMs).c_str(), seconds, seconds > 0 ? audio / seconds : 0.0);
    return 0;
}

}  // namespace kw::host
