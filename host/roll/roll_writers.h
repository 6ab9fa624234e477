// The piano roll written as SVG text or as PNG bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "roll_layout.h"

namespace kw::host {

std::string rollToSvg(const Roll &roll);

// Empty on failure, with `error` saying why.
std::vector<uint8_t> rollToPng(const Roll &roll, std::string &error);

}  // namespace kw::host
