// Events and raw MIDI messages decoded into words: note names, controller and
// program names, meta event texts, and the song's warning bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kwmidi.h"

namespace kw::host {

// "C4" for key 60; keys past 127 (malformed data) still get a name.
std::string noteName(unsigned key);
// General MIDI names; "" where the controller has no common name.
const char *controllerName(unsigned controller);
const char *programName(unsigned program);
const char *metaName(unsigned type);

// Upper-case hex, bytes separated by one blank: "F0 7E 7F".
std::string hexBytes(const uint8_t *bytes, size_t count);

// Text of a text-like meta event, with bytes that are not printable ASCII
// written as \xNN, so the line stays one line and plain.
std::string escapedText(const uint8_t *bytes, size_t count);

// A message in words.  `status` is the status byte (0x80-0xFF), `type` the
// meta type for status 0xFF, `data` the bytes after the status (after the
// type for meta events, after F0 for system exclusive).
std::string describeMessage(uint8_t status, uint8_t type, const uint8_t *data, size_t length);
std::string describeEvent(const MIDIEvent &event);

// The words for each warning bit set in `flags`, lowest bit first.
std::vector<std::string> warningWords(uint32_t flags);

// True for a channel message with a note start (note on, velocity above 0).
bool isNoteStart(const MIDIEvent &event);

}  // namespace kw::host
