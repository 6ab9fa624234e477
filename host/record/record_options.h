// The words of `kwhost record`, checked and turned into settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_timing.h"

namespace kw::host {

enum class RecordSource { Serial, Sequencer };

struct RecordOptions {
    std::string out;
    RecordSource source = RecordSource::Serial;
    std::string device;        // serial: the path; sequencer: the port
    uint32_t bitRate = 0;      // serial: 0 keeps the device's rate
    uint32_t stopAfterMs = 0;  // 0: until Ctrl-C
    TickScale scale;
    bool keepRealtime = false;
};

// Nothing, with the reason in `error`, for words that make no recording.
// When -h or --help is among the words, nothing, and `*help` is set.
std::optional<RecordOptions> parseRecordOptions(const std::vector<std::string> &args,
                                                std::string &error, bool *help = nullptr);

// "2.5" seconds as milliseconds (at most three decimals, more than 0).
std::optional<uint32_t> parseSeconds(const std::string &text);

}  // namespace kw::host
