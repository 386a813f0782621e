#include "control/overlapped_io.h"

#include <utility>

#include "platform/win_constants.h"

namespace bjl {

Result<UniqueHandle> create_io_event(Platform& platform) {
    const Handle event = platform.CreateEventW(nullptr, true, false, nullptr);
    if (!is_valid_handle(event)) return IoError::os_dword(platform.GetLastError());
    return UniqueHandle(platform, event);
}

OverlappedIo::OverlappedIo(Platform& platform, Handle pipe, UniqueHandle event)
    : platform_(platform), pipe_(pipe), event_(std::move(event)), overlapped_{} {
    overlapped_.hEvent = event_.get();
}

void OverlappedIo::reset_event() { (void)platform_.ResetEvent(event_.get()); }

// No count pointer is passed: for overlapped I/O the count is only ever
// taken from GetOverlappedResult, even when the call completes at once.
Status OverlappedIo::start_read(void* buffer, std::uint32_t length) {
    return started(platform_.ReadFile(pipe_, buffer, length, nullptr, &overlapped_));
}

Status OverlappedIo::start_write(const void* bytes, std::uint32_t length) {
    return started(platform_.WriteFile(pipe_, bytes, length, nullptr, &overlapped_));
}

Status OverlappedIo::started(bool completed) {
    if (!completed) {
        const std::uint32_t code = platform_.GetLastError();
        if (code != win::ERROR_IO_PENDING) return IoError::os_dword(code);
    }
    in_flight_ = true;
    return {};
}

Result<std::uint32_t> OverlappedIo::collect() {
    std::uint32_t count = 0;
    const bool done = platform_.GetOverlappedResult(pipe_, &overlapped_, &count, true);
    in_flight_ = false;
    if (!done) return IoError::os_dword(platform_.GetLastError());
    return count;
}

void OverlappedIo::release() {
    if (in_flight_) {
        // Only once the cancelled request has completed may its buffer and
        // record go away; the drain's result tells nothing of use.
        (void)platform_.CancelIoEx(pipe_, &overlapped_);
        std::uint32_t count = 0;
        (void)platform_.GetOverlappedResult(pipe_, &overlapped_, &count, true);
        in_flight_ = false;
    }
    event_.close();
}

}  // namespace bjl
