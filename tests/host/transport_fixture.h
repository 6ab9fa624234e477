// A small song for the play controls: two measures of 4/4 at 120 bpm
// (division 96, a beat is 500 ms), the markers loopStart at 2:1:0 and
// loopEnd at 3:1:0, lyrics in Latin-1, a piano on channel 1 with one note
// near the top of the range, and drums on channel 10.
#pragma once

#include <cstdint>
#include <vector>

#include "support/smf_bytes.h"

namespace kw::test {

inline std::vector<uint8_t> transportSong() {
    SmfTrack conductor = {
        tempoEvent(0, 500000),
        timeSigEvent(0, 4, 2),
        {0, {0xFF, 0x05, 3, 'H', 'e', 'l'}},
        {96, {0xFF, 0x05, 3, 'l', 'o', ' '}},
        {192, {0xFF, 0x05, 6, '/', 'w', 0xF6, 'r', 'l', 'd'}},
        {384, {0xFF, 0x06, 9, 'l', 'o', 'o', 'p', 'S', 't', 'a', 'r', 't'}},
        {768, {0xFF, 0x06, 7, 'l', 'o', 'o', 'p', 'E', 'n', 'd'}},
    };
    SmfTrack piano = {
        {0, {0xC0, 0x05}},         {0, {0x90, 0x3C, 0x64}},   {96, {0x80, 0x3C, 0x40}},
        {384, {0x90, 0x7E, 0x64}}, {480, {0x80, 0x7E, 0x40}}, {768, {0x90, 0x40, 0x64}},
        {864, {0x80, 0x40, 0x40}},
    };
    SmfTrack drums = {
        {0, {0x99, 0x24, 0x64}},
        {48, {0x89, 0x24, 0x40}},
        {384, {0x99, 0x26, 0x64}},
        {432, {0x89, 0x26, 0x40}},
    };
    return smfImage(96, {conductor, piano, drums});
}

}  // namespace kw::test
