// Counts the heap the process holds: malloc and friends are replaced in the
// benchmark program (the library's and the C++ runtime's calls land here too)
// and every live block is counted at its usable size.
#pragma once

#include <cstdint>

namespace kw::bench {

// Bytes held in live heap blocks now, and the most held since the last reset.
int64_t heapNow();
int64_t heapPeak();
// Starts a new peak from the bytes held now.
void heapResetPeak();
// Blocks handed out (malloc, calloc, realloc that moved or grew, aligned forms) so far.
int64_t heapAllocations();

} // namespace kw::bench
