// Memory for the catalogue's large blocks: its lookup table and its records.
#ifndef BACKUPFILES_LARGEMEMORY_H
#define BACKUPFILES_LARGEMEMORY_H

#include <cstddef>

namespace backupfiles {

// At least bytes, suitably aligned for any object, its content undefined; null when
// the system has no memory left. A block of a few megabytes is given large pages
// where the system offers them, so that the lookups that a million entries spread
// over it do not each miss the processor's address translation as well. Untouched
// pages take no memory.
void *allocateLarge(size_t bytes);

// Frees a block from allocateLarge, given the same size.
void freeLarge(void *block, size_t bytes);

} // namespace backupfiles

#endif // BACKUPFILES_LARGEMEMORY_H
