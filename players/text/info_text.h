// The information text PlayInit leaves in the host's buffer: lines appended
// while there is room, or an error message in place of them.
#pragma once

#include <cstdint>
#include <string_view>

namespace kw::play {

class InfoText {
  public:
    // Sets the buffer to the empty text (a size below 1 means no buffer).
    InfoText(char *buffer, int32_t size) noexcept;

    // Appends a line: dropped when the text already fills size - 1
    // characters, else cut to what fits, and terminated.
    void line(const char *text) noexcept;
    void linef(const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
    // Replaces the text by the message, cut to size - 1 characters.
    void error(const char *message) noexcept;
    void errorf(const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
    // The same for text that need not be terminated.
    void append(std::string_view part) noexcept;
    void replace(std::string_view message) noexcept;

  private:
    char *buffer_;
    uint32_t size_;
    uint32_t length_ = 0;
};

}  // namespace kw::play
