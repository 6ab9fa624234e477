// The information text a player writes into the host's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kw::play {

// Starts the buffer as the empty text.  Each append adds as much of its part
// as still fits before the last byte, which always holds the terminator.
class InfoText {
  public:
    InfoText(char *buffer, int32_t size);
    void append(std::string_view part);
    // An error message in place of whatever was there, cut to fit.
    void replace(std::string_view message);

  private:
    char *buffer_;
    std::size_t capacity_;  // characters that fit, without the terminator
    std::size_t length_ = 0;
};

}  // namespace kw::play
