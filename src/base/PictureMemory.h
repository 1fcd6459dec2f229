// Memory for whole pictures. A canvas is walked row by row, each row 8 to 12 KB long, so with
// 4 KB pages nearly every row crosses into a new page and the walk takes a TLB miss per row. A
// picture of 2 MB or more is therefore placed on a 2 MB boundary and marked for transparent huge
// pages; the part past the last whole 2 MB stays on small pages, so no memory is added.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace spulwerk {

inline constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

// Aligned to at least 64 bytes; release with std::free.
inline uint8_t* allocatePicture(std::size_t bytes) {
    const bool huge = bytes >= hugePageBytes;
    // posix_memalign, not aligned_alloc: a picture's size need not be a multiple of 2 MB.
    void* memory = nullptr;
    if (posix_memalign(&memory, huge ? hugePageBytes : 64, (bytes + 63) / 64 * 64) != 0)
        throw std::bad_alloc();
    // Advice only: where the kernel has no huge pages to give, the picture keeps small ones.
    if (huge)
        madvise(memory, bytes / hugePageBytes * hugePageBytes, MADV_HUGEPAGE);
    return static_cast<uint8_t*>(memory);
}

// For a standard container that holds a picture's bytes.
template <class T> struct PictureAllocator {
    using value_type = T;
    PictureAllocator() = default;
    template <class U> PictureAllocator(const PictureAllocator<U>&) {}
    T* allocate(std::size_t n) { return reinterpret_cast<T*>(allocatePicture(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U> bool operator==(const PictureAllocator<U>&) const { return true; }
};

} // namespace spulwerk
