#include "mmos2/mci_word.h"

#include <cstring>

namespace kw::play {

bool isOneMciWord(const char *name) {
    return name[0] != '\0' && std::strpbrk(name, " \t\"") == nullptr;
}

std::string mciFileWord(const char *name) {
    // An empty name is quoted too: left bare it would be no word at all.
    if (name[0] != '\0' && !std::strpbrk(name, " \t\"")) return name;
    std::string word = "\"";
    for (const char *p = name; *p; ++p) {
        if (*p == '"') word += '"';
        word += *p;
    }
    word += '"';
    return word;
}

}  // namespace kw::play
