// What the fuzz targets share: a failed expectation aborts with its text, and
// an input is cut into the argument list a host would pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kw::fuzz {

[[noreturn]] inline void fail(const char *target, const char *what, int line) {
    std::fprintf(stderr, "%s: expectation failed at line %d: %s\n", target, line, what);
    std::abort();
}

// Words separated by NUL bytes (the last one need not be terminated).
inline std::vector<std::string> splitAtNul(const uint8_t *data, size_t size) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(std::move(word));
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

// A NULL-terminated argument vector over `words` (which must outlive it).
inline std::vector<char *> argvOf(std::vector<std::string> &words) {
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace kw::fuzz

#define KW_EXPECT(cond)                                                 \
    do {                                                                \
        if (!(cond)) ::kw::fuzz::fail(KW_FUZZ_TARGET, #cond, __LINE__); \
    } while (0)
