#include "platform/LargeMemory.h"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace backupfiles {

namespace {

#if defined(__linux__)
// The size of a large page on the processors the library runs on; smaller blocks gain
// nothing from one.
constexpr size_t largePage = size_t(2) << 20;

size_t mappedSize(size_t bytes)
{
    return (bytes + largePage - 1) / largePage * largePage;
}
#endif

} // namespace

void *allocateLarge(size_t bytes)
{
#if defined(__linux__)
    if (bytes >= largePage) {
        // Mapped one large page longer than asked and trimmed to a boundary, since
        // only whole, aligned large pages can be given.
        const size_t size = mappedSize(bytes);
        void *mapped = mmap(nullptr, size + largePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (start + largePage - 1) / largePage * largePage;
        if (aligned > start)
            munmap(mapped, aligned - start);
        munmap(reinterpret_cast<void *>(aligned + size), start + largePage - aligned);
        void *block = reinterpret_cast<void *>(aligned);
        // Only advice: a system without large pages gives small ones.
        madvise(block, size, MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(bytes ? bytes : 1);
}

void freeLarge(void *block, size_t bytes)
{
    if (!block)
        return;
#if defined(__linux__)
    if (bytes >= largePage) {
        munmap(block, mappedSize(bytes));
        return;
    }
#else
    static_cast<void>(bytes);
#endif
    std::free(block);
}

} // namespace backupfiles
