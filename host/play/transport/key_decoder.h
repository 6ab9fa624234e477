// The keys of `kwhost play` on a terminal, decoded from the bytes the
// terminal sends (arrow and paging keys come as escape sequences).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kw::host {

enum class KeyAction {
    PauseResume,
    MeasureBack,
    MeasureForward,
    PageBack,  // eight measures
    PageForward,
    Home,
    PreviousMarker,
    NextMarker,
    ToggleTrack,  // track 1-10 (`track` 1..10)
    SoloTrack,    // `s` then a digit
    TempoUp,
    TempoDown,
    TransposeDown,
    TransposeUp,
    LoopStart,
    LoopEnd,
    LoopOff,
    Quit,
};

struct KeyCommand {
    KeyAction action;
    int track = 0;  // ToggleTrack, SoloTrack: 1-10 (the digit 0 is track 10)
};

class KeyDecoder {
  public:
    // Decodes bytes as they arrive; an escape sequence or an `s` cut between
    // two reads is finished by the next.  Bytes that mean nothing are dropped.
    void feed(const uint8_t *bytes, size_t count, std::vector<KeyCommand> &out);
    // Called when no byte has come for a moment: a lone Esc is the Esc key.
    void idle(std::vector<KeyCommand> &out);

  private:
    void finishSequence(std::vector<KeyCommand> &out);
    std::string pending_;  // an escape sequence begun
    bool solo_ = false;    // `s` typed, a digit expected
};

// The keys, for the help text and the status line.
extern const char kKeyHelp[];

}  // namespace kw::host
