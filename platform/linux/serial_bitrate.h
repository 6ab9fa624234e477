// Setting a terminal's bit rate through termios2, apart from <termios.h>
// whose definitions clash with the kernel's.
#pragma once

#include <cstdint>

namespace kw::os {

// Sets input and output rate to any value (BOTHER).  0 or an errno value.
int32_t setBitRate(int fd, uint32_t bitsPerSecond) noexcept;

}  // namespace kw::os
