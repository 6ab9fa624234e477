#include "mci_words.h"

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

}  // namespace kw::os
