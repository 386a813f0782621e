#include "control/watch_child.h"

#include "control/overlapped_io.h"
#include "platform/win_constants.h"

namespace bjl {

Result<WaitOutcome> watch_child(Platform& platform, const ControlPipe& pipe,
                                Handle child_process) {
    auto event = create_io_event(platform);
    if (!event.ok()) return event.error();
    // Declared before the request so that it outlives a read still in flight.
    unsigned char byte = 0;
    OverlappedIo io(platform, pipe.get(), std::move(event).value());

    // The child comes first: with both signalled the wait names index 0.
    const Handle waited[2] = {child_process, io.event()};
    for (;;) {
        io.reset_event();
        if (!io.start_read(&byte, 1).ok()) return WaitOutcome{ControlClosed{}};

        const std::uint32_t signalled =
            platform.WaitForMultipleObjects(2, waited, false, win::INFINITE);
        if (signalled == win::WAIT_OBJECT_0 + 1) {
            const auto count = io.collect();
            if (!count.ok() || count.value() == 0) return WaitOutcome{ControlClosed{}};
            continue;  // a byte from the controller means nothing
        }
        if (signalled == win::WAIT_OBJECT_0) {
            std::uint32_t exit_code = 0;
            if (!platform.GetExitCodeProcess(child_process, &exit_code)) {
                return IoError::os_dword(platform.GetLastError());
            }
            return WaitOutcome{ChildExited{exit_code}};
        }
        return IoError::os_dword(platform.GetLastError());
    }
}

}  // namespace bjl
