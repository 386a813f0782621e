#pragma once

#include <cstdint>

namespace bjl {

/// A Windows handle value as the platform layer passes it around. It owns
/// nothing; the owner types (UniqueHandle and the resources built on it)
/// decide who closes it.
enum class Handle : std::uintptr_t {};

inline constexpr Handle NULL_HANDLE{0};
/// The value Windows calls INVALID_HANDLE_VALUE, (HANDLE)-1.
inline constexpr Handle INVALID_HANDLE{~std::uintptr_t{0}};

/// Every call that returns a handle fails with either of the two values.
constexpr bool is_valid_handle(Handle handle) {
    return handle != NULL_HANDLE && handle != INVALID_HANDLE;
}

}  // namespace bjl
