// Allocator for a picture's planes and motion store. Motion compensation reads a block's
// reference rows a stride apart, so with 4 KiB pages a 16x16 block touches a page per two
// rows and the TLB misses dominate the cost of a copy. Buffers of 1 MiB and more are mapped
// on 2 MiB boundaries and offered to the kernel as transparent huge pages (where the system
// allows them only on request); smaller ones come from the heap. Memory comes zeroed and
// elements are default-initialised: a vector resized here leaves the pages untouched, so the
// kernel clears each one where it is first written (on the thread that decodes into it) rather
// than all of a picture at once, twice, on the thread that starts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

namespace h264 {

template <class T>
struct HugePageAllocator {
    using value_type = T;
    static constexpr size_t kHugePage = size_t(2) << 20;
    static constexpr size_t kThreshold = size_t(1) << 20;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept
    {}

    static size_t mappedBytes(size_t n)
    {
        return (n * sizeof(T) + kHugePage - 1) & ~(kHugePage - 1);
    }

    T* allocate(size_t n)
    {
        if (n > (SIZE_MAX - 2 * kHugePage) / sizeof(T))
            throw std::bad_alloc();
        if (n * sizeof(T) < kThreshold) {
            void* p = ::operator new(n * sizeof(T), std::align_val_t(alignof(T)));
            std::memset(p, 0, n * sizeof(T));
            return static_cast<T*>(p);
        }
        // Map a huge page more than needed and unmap the unaligned ends.
        const size_t bytes = mappedBytes(n);
        void* raw = ::mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            throw std::bad_alloc();
        const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
        const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
        if (aligned > start)
            ::munmap(raw, aligned - start);
        if (const size_t tail = start + bytes + kHugePage - (aligned + bytes))
            ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        // Advice only: without huge pages the buffer works the same.
        ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(aligned);
    }

    void deallocate(T* p, size_t n) noexcept
    {
        if (n * sizeof(T) < kThreshold)
            ::operator delete(p, std::align_val_t(alignof(T)));
        else
            ::munmap(p, mappedBytes(n));
    }

    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U; // no value: the memory is zeroed already
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace h264
