#include "control/control_pipe.h"

#include "platform/win_constants.h"

namespace bjl {

Result<ControlPipe> open_control_pipe(Platform& platform, const std::u16string& path) {
    // No named-pipe call follows the open, so the handle keeps the read mode
    // and every other setting the open gives it.
    constexpr std::uint32_t access = win::GENERIC_READ | win::GENERIC_WRITE;
    constexpr std::uint32_t flags =
        win::FILE_FLAG_OVERLAPPED | win::SECURITY_SQOS_PRESENT | win::SECURITY_IDENTIFICATION;
    const Handle pipe = platform.CreateFileW(path.c_str(), access, 0, nullptr, win::OPEN_EXISTING,
                                             flags, NULL_HANDLE);
    if (!is_valid_handle(pipe)) return IoError::os_dword(platform.GetLastError());
    return ControlPipe(UniqueHandle(platform, pipe));
}

}  // namespace bjl
