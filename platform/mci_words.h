// The words of an MCI command string.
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

}  // namespace kw::os
