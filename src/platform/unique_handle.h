#pragma once

#include <utility>

#include "platform/handle.h"
#include "platform/platform.h"

namespace bjl {

/// Sole owner of one handle, closed with CloseHandle when the owner ends.
/// Both NULL and INVALID_HANDLE_VALUE count as "no handle"; the result of
/// CloseHandle is ignored, as everywhere in the launcher.
class UniqueHandle {
public:
    UniqueHandle() = default;
    UniqueHandle(Platform& platform, Handle handle) : platform_(&platform), handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : platform_(other.platform_), handle_(std::exchange(other.handle_, NULL_HANDLE)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            close();
            platform_ = other.platform_;
            handle_ = std::exchange(other.handle_, NULL_HANDLE);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { close(); }

    bool is_valid() const { return is_valid_handle(handle_); }
    Handle get() const { return handle_; }

    /// Closes now; used where the order of releases is fixed.
    void close() {
        if (is_valid()) {
            (void)platform_->CloseHandle(std::exchange(handle_, NULL_HANDLE));
        }
        handle_ = NULL_HANDLE;
    }

    [[nodiscard]] Handle release() { return std::exchange(handle_, NULL_HANDLE); }

private:
    Platform* platform_ = nullptr;
    Handle handle_ = NULL_HANDLE;
};

}  // namespace bjl
