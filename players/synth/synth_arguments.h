// The PlayInit arguments of the synth player: KEY=VALUE words, or a word
// without '=' naming the SoundFont.
#pragma once

#include <cstdint>
#include <string>

namespace kw::play {

constexpr const char *kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";

struct SynthArguments {
    std::string soundFont = kDefaultSoundFont;
    std::string device = "default";  // an ALSA PCM, or wav:PATH / flac:PATH
    uint32_t rate = 48000;           // 8000 .. 96000
    double gain = 0.2;               // 0 .. 10
    uint32_t latencyMs = 100;        // 10 .. 2000
    uint32_t ports = 15;             // 1 .. 15, each 16 channels (the synthesizer
                                     // library fails with 256 channels)
    uint32_t tailMs = 0;             // rendered after the song's end, 0 .. 60000
    bool hasEnd = false;             // to=MS given
    uint32_t endMs = 0;              // the walk ends here
};

// Reads `args` (NULL or NULL-terminated).  False with the offending word in
// `bad` when a word is not understood or a value is out of range.
bool parseSynthArguments(char *const *args, SynthArguments &out, std::string &bad);

}  // namespace kw::play
