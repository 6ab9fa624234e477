#include "mci_words.h"

#include <cstring>

#include "kwos/mci.h"

namespace kw::os {

uint32_t splitMciWords(const char *text, std::vector<std::string> &words) {
    const char *p = text;
    for (;;) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p) return KWOS_MCI_OK;
        std::string word;
        if (*p == '"') {
            for (++p;; ++p) {
                if (!*p) return KWOS_MCIERR_BAD_QUOTES;
                if (*p == '"') {
                    if (p[1] != '"') break;
                    ++p;
                }
                word += *p;
            }
            ++p;
            // A closing quote ends the word; text glued to it is an error.
            if (*p && *p != ' ' && *p != '\t') return KWOS_MCIERR_BAD_QUOTES;
        } else {
            while (*p && *p != ' ' && *p != '\t') word += *p++;
        }
        words.push_back(std::move(word));
    }
}

std::string quoteMciWord(const char *text) {
    // An empty text is quoted too: left bare it would be no word at all.
    if (text[0] != '\0' && !std::strpbrk(text, " \t\"")) return text;
    std::string word = "\"";
    for (const char *p = text; *p; ++p) {
        if (*p == '"') word += '"';
        word += *p;
    }
    word += '"';
    return word;
}

}  // namespace kw::os
