/*
 * Formats text into a fixed buffer with vsnprintf. line and append go through linef, which writes
 * at length_; error and replace go through errorf, which starts again at the beginning. Both leave
 * length_ at the number of characters stored, at most size_ - 1, so a later append continues at
 * the terminator.
 */
#include "info_text.h"

#include <cstdarg>
#include <cstdio>

namespace kw::play {

InfoText::InfoText(char *buffer, int32_t size) noexcept
    : buffer_(size > 0 ? buffer : nullptr),
      size_(size > 0 && buffer ? static_cast<uint32_t>(size) : 0) {
    if (size_) buffer_[0] = '\0';
}

void InfoText::line(const char *text) noexcept { linef("%s", text ? text : ""); }

void InfoText::linef(const char *format, ...) noexcept {
    if (!size_ || length_ >= size_ - 1) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer_ + length_, size_ - length_, format, args);
    va_end(args);
    if (n < 0) {
        buffer_[length_] = '\0';
        return;
    }
    // vsnprintf returns the length the uncut text would have had, so the count is limited to the
    // room: with size 8 and length 5, a 4-character part adds 2.
    uint32_t room = size_ - 1 - length_;
    length_ += static_cast<uint32_t>(n) < room ? static_cast<uint32_t>(n) : room;
}

void InfoText::append(std::string_view part) noexcept {
    linef("%.*s", static_cast<int>(part.size() < 0x7FFFFFFF ? part.size() : 0x7FFFFFFF),
          part.data());
}

void InfoText::replace(std::string_view message) noexcept {
    errorf("%.*s", static_cast<int>(message.size() < 0x7FFFFFFF ? message.size() : 0x7FFFFFFF),
           message.data());
}

void InfoText::error(const char *message) noexcept { errorf("%s", message ? message : ""); }

void InfoText::errorf(const char *format, ...) noexcept {
    if (!size_) return;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer_, size_, format, args);
    va_end(args);
    if (n < 0) n = 0, buffer_[0] = '\0';
    length_ = static_cast<uint32_t>(n) < size_ - 1 ? static_cast<uint32_t>(n) : size_ - 1;
}

}  // namespace kw::play
