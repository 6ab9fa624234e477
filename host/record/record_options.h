// The words of `kwhost record`, checked and turned into settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "performance.h"
#include "record_timing.h"
#include "words/time_format.h"

namespace kw::host {

enum class RecordSource { Serial, Sequencer };

// A player plug-in named on the command line with the words after its "--".
struct PlayerChoice {
    std::string name;  // empty: not given
    std::vector<std::string> args;
};

struct RecordOptions {
    std::string out;
    RecordSource source = RecordSource::Serial;
    std::string device;        // serial: the path; sequencer: the port
    uint32_t bitRate = 0;      // serial: 0 keeps the device's rate
    uint32_t stopAfterMs = 0;  // 0: until Ctrl-C
    TickScale scale;
    bool keepRealtime = false;
    // Metronome and count-in.
    bool metronome = false;
    uint32_t countInBars = 0;
    TimeSignature signature;
    PlayerChoice click;  // empty: the synth player
    // Thru: every message on to this output as it arrives.
    PlayerChoice thru;
    int thruChannel = -1;  // 0-15, or -1: each message keeps its channel
    // Overdub: the song played while recording.
    std::string song;
    PlayerChoice player;
    StartPosition from;
    bool takeOnly = false;

    bool clicks() const { return metronome || countInBars > 0; }
};

// Nothing, with the reason in `error`, for words that make no recording.
// When -h or --help is among the words, nothing, and `*help` is set.
std::optional<RecordOptions> parseRecordOptions(const std::vector<std::string> &args,
                                                std::string &error, bool *help = nullptr);

// "2.5" seconds as milliseconds (at most three decimals, more than 0).
std::optional<uint32_t> parseSeconds(const std::string &text);

// "3/4", "6/8": numerator 1-32, denominator a power of two from 1 to 64.
std::optional<TimeSignature> parseTimeSignature(const std::string &text);

}  // namespace kw::host
