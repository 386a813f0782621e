/*
 * Makes inheritable duplicates of the launcher's standard input, output and error and keeps them
 * in one heap array whose address survives moves. duplicate_std_handles fills the array slot by
 * slot, and close, called by the destructor, move assignment and failure paths, closes each valid
 * slot once.
 */
#include "launcher/inherited_std_handles.h"

#include <utility>

#include "platform/win_constants.h"

namespace bjl {

InheritedStdHandles::InheritedStdHandles(Platform& platform)
    : platform_(&platform), handles_(std::make_unique<std::array<Handle, 3>>()) {
    // Every slot starts as NULL_HANDLE, so close skips slots left unfilled by a failed
    // duplication.
    handles_->fill(NULL_HANDLE);
}

InheritedStdHandles& InheritedStdHandles::operator=(InheritedStdHandles&& other) noexcept {
    if (this != &other) {
        // The current duplicates are closed before the other object's array is taken over.
        close();
        platform_ = other.platform_;
        handles_ = std::move(other.handles_);
    }
    return *this;
}

void InheritedStdHandles::close() {
    if (!handles_) return;
    for (Handle& handle : *handles_) {
        // std::exchange clears each slot as it is closed, so a later close does nothing.
        if (is_valid_handle(handle)) {
            (void)platform_->CloseHandle(std::exchange(handle, NULL_HANDLE));
        }
    }
}

Result<InheritedStdHandles> duplicate_std_handles(Platform& platform) {
    constexpr std::array<std::uint32_t, 3> which = {win::STD_INPUT_HANDLE, win::STD_OUTPUT_HANDLE,
                                                    win::STD_ERROR_HANDLE};
    InheritedStdHandles handles(platform);
    for (std::size_t i = 0; i < which.size(); ++i) {
        // Sequenced one by one so the calls happen in a fixed order; the
        // pseudo-handle of the own process is asked for afresh each time.
        const Handle source_process = platform.GetCurrentProcess();
        const Handle source = platform.GetStdHandle(which[i]);
        const Handle target_process = platform.GetCurrentProcess();
        Handle duplicate = NULL_HANDLE;
        const bool duplicated =
            platform.DuplicateHandle(source_process, source, target_process, &duplicate, 0, true,
                                     win::DUPLICATE_SAME_ACCESS);
        // A reported success that still yields an invalid handle counts as a failure. The error is
        // read before close runs, so the closing cannot change the code returned.
        if (!duplicated || !is_valid_handle(duplicate)) {
            const IoError error = IoError::os_dword(platform.GetLastError());
            handles.close();
            return error;
        }
        (*handles.handles_)[i] = duplicate;
    }
    return handles;
}

}  // namespace bjl
