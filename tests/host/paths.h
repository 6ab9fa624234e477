// Where the tests find the built programs and their fixtures.
#pragma once

#include <string>

namespace kw::test {

inline const std::string kKwhost = std::string(KW_BUILD_DIR) + "/bin/kwhost";
inline const std::string kFixtures = std::string(KW_SOURCE_DIR) + "/tests/host/fixtures";
inline const std::string kGolden = std::string(KW_SOURCE_DIR) + "/tests/host/golden";
inline const std::string kDemoSong = std::string(KW_SOURCE_DIR) + "/examples/kwmidi_demo.mid";
inline const std::string kSerialPlayer = std::string(KW_BUILD_DIR) + "/lib/kwplay_serial.so";

}  // namespace kw::test
