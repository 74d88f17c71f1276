// The replaced global operator new and delete, counting what is in use by
// the usable size of each block.
#include "simulation/heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so it is ready for allocations made while other globals are being
// constructed. Relaxed order is enough: the total guards no other data.
std::atomic<std::size_t> in_use{0};

void* take(std::size_t size) {
    // malloc(0) may return null without having failed, while operator new must return a real
    // pointer, so one byte is asked for.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    // The usable size can exceed the request, but give_back() reads the same figure from the
    // block, so both sides balance without the request being stored.
    in_use.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}

void* take_aligned(std::size_t size, std::align_val_t alignment) {
    const std::size_t align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at
    // 64 become 163 / 64 * 64 = 128.
    void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    in_use.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
    return block;
}

void give_back(void* block) noexcept {
    if (block != nullptr) {
        // The size must be read before free(), after which the block may not be touched.
        in_use.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
        std::free(block);
    }
}

}  // namespace

namespace simulation {

std::size_t heap_in_use() {
    return in_use.load(std::memory_order_relaxed);
}

}  // namespace simulation

void* operator new(std::size_t size) {
    return take(size);
}
void* operator new[](std::size_t size) {
    return take(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // An exception leaving a noexcept function would end the process, so it becomes the null that
    // nothrow callers test for.
    try {
        return take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return take(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return take_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return take_aligned(size, alignment);
}
void operator delete(void* block) noexcept {
    give_back(block);
}
void operator delete[](void* block) noexcept {
    give_back(block);
}
void operator delete(void* block, std::size_t) noexcept {
    give_back(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    give_back(block);
}
// free() also takes blocks from aligned_alloc, so the aligned forms need no path of their own.
void operator delete(void* block, std::align_val_t) noexcept {
    give_back(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    give_back(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    give_back(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    give_back(block);
}
