/*
 * Turns a numeric code into a fixed English message with a single switch and keeps no state.
 */
#include "rtmidi/error_text.h"

namespace kw::play {

// The result points to a string literal, so it stays valid and must not be freed.
const char *rtmidiErrorText(uint32_t code) noexcept {
    switch (code) {
    case 7001: return "Duplicate instance name";
    case 7002: return "Hardware failed.";
    case 7003: return "RTMIDI: Internal system error.";
    case 7005: return "Invalid class number.";
    case 7007: return "Invalid flag.";
    case 7008: return "Invalid instance name";
    case 7009: return "Invalid instance number";
    case 7010: return "RTMIDI: Invalid parameter.";
    case 7011: return "Invalid setup.";
    case 7012: return "No MIDI.SYS driver.";
    case 7014: return "RTMIDI: Not allowed";
    case 7016: return "RTMIDI: Resource not available.";
    case 7017: return "RTMIDI: Send only.";
    case 7018: return "RTMIDI: Receive only";
    case 7101: return "Timer: Invalid parameter.";
    case 7102: return "Timer: Internal system error.";
    case kNoHardwareInstances: return "No hardware instances found.";
    case kInstanceNotFound: return "Instance not found.";
    // Gaps in the numbering, such as 7004 or 7013, end here too, so a caller must test for null
    // before using the text.
    default: return nullptr;
    }
}

}  // namespace kw::play
