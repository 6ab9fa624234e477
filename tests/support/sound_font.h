// The SoundFont the tests render with.  TimGM6mb (6 MB, package
// timgm6mb-soundfont) loads in a fraction of the time the system's default
// General MIDI font takes (FluidR3, 148 MB: 1.5 s a load here, 11 s under
// ThreadSanitizer), and every render and synthesizer test loads one; without
// it the tests use the default font.  A test that is about the default font
// names kDefaultSoundFont itself.
#pragma once

#include <unistd.h>

namespace kw::test {

inline constexpr const char *kDefaultSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";
inline constexpr const char *kSmallSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

inline const char *testSoundFont() {
    return access(kSmallSoundFont, R_OK) == 0 ? kSmallSoundFont : kDefaultSoundFont;
}

}  // namespace kw::test
