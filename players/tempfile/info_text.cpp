/*
 * Keeps a bounded text in which length_ is the next write position; replace resets it and goes
 * through append, which does the cutting. With size 4, appending "abcde" stores "abc" and the
 * terminator.
 */
#include "info_text.h"

#include <algorithm>
#include <cstring>

namespace kw::play {

InfoText::InfoText(char *buffer, int32_t size)
    : buffer_(size > 0 ? buffer : nullptr),
      capacity_(size > 0 && buffer ? static_cast<std::size_t>(size) - 1 : 0) {
    if (buffer_) buffer_[0] = '\0';
}

void InfoText::append(std::string_view part) {
    if (!buffer_ || length_ >= capacity_) return;
    const std::size_t n = std::min(part.size(), capacity_ - length_);
    std::memcpy(buffer_ + length_, part.data(), n);
    length_ += n;
    buffer_[length_] = '\0';
}

void InfoText::replace(std::string_view message) {
    length_ = 0;
    if (buffer_) buffer_[0] = '\0';
    append(message);
}

}  // namespace kw::play
