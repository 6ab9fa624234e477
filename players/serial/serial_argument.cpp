/*
 * Cuts a serial argument into device name and optional rate, working in the result's own buffer.
 */
#include "serial/serial_argument.h"

#include <cstring>

#include "text/arg_parse.h"

namespace kw::play {

SerialArgument parseSerialArgument(const char *argument) noexcept {
    SerialArgument parsed;
    if (!argument) return parsed;
    // The last byte stays zero, so the name is terminated even when cut.
    std::strncpy(parsed.name, argument, kSerialArgumentSize - 1);
    if (char *colon = std::strchr(parsed.name, ':')) {
        *colon = '\0';
        parsed.hasRate = true;
        parsed.rate = parseSignedDecimal(colon + 1);
    }
    return parsed;
}

}  // namespace kw::play
