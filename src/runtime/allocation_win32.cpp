// The launcher program's allocation functions. Running out of memory ends
// the process at once with a short report, as every other fatal condition
// does, instead of throwing std::bad_alloc that nothing in the launcher
// would catch. Linked only into the programs that stand for the launcher.

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/win32_platform.h"
#include "runtime/fatal_stop.h"

namespace {

// malloc(0) may give NULL; operator new must give a unique pointer.
std::size_t at_least_one(std::size_t size) { return size == 0 ? 1 : size; }

void* allocate(std::size_t size) {
    void* memory = std::malloc(at_least_one(size));
    if (memory == nullptr) bjl::report_allocation_failure(bjl::win32_platform(), size);
    return memory;
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
    void* memory = _aligned_malloc(at_least_one(size), static_cast<std::size_t>(alignment));
    if (memory == nullptr) bjl::report_allocation_failure(bjl::win32_platform(), size);
    return memory;
}

// The nothrow forms keep their promise to give NULL: their callers (such as
// the library's temporary buffers, which retry with less) handle it.
void* try_allocate(std::size_t size) noexcept { return std::malloc(at_least_one(size)); }

void* try_allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
    return _aligned_malloc(at_least_one(size), static_cast<std::size_t>(alignment));
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocate_aligned(size, alignment);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return try_allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return try_allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return try_allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
    return try_allocate_aligned(size, alignment);
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

void operator delete(void* memory, std::align_val_t) noexcept { _aligned_free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { _aligned_free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
    _aligned_free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
    _aligned_free(memory);
}
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
    _aligned_free(memory);
}
