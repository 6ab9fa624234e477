// Reads one section of an ELF file by parsing the file itself, so a module's
// description can be listed without loading (and running) the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw::host {

// The contents of section `name` up to its first NUL byte, or nothing when
// the file is not an ELF file of this machine's byte order or has no such
// section; `error` then says which.
std::optional<std::string> readElfSectionText(const std::string &path, const char *name,
                                              std::string &error);

// The same for an ELF image already in memory.
std::optional<std::string> elfSectionText(const std::vector<uint8_t> &file, const char *name,
                                          std::string &error);

}  // namespace kw::host
