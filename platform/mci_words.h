// The words of an MCI command string: splitting a command into them, and
// writing any text as one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::os {

// Splits at blanks and tabs.  A word that begins with a double quote runs to
// the closing quote and may hold blanks; "" inside it is one quote.  Returns
// KWOS_MCI_OK, or KWOS_MCIERR_BAD_QUOTES for a quote never closed or text
// glued to a closing quote (then `words` holds the words before it).
uint32_t splitMciWords(const char *text, std::vector<std::string> &words);

// `text` as one word that splitMciWords gives back unchanged: bare when it is
// not empty and holds no blank, tab or quote, otherwise in double quotes with
// each quote doubled.
std::string quoteMciWord(const char *text);

}  // namespace kw::os
