/*
 * Writes one report line to the control pipe as a single overlapped write and waits for it to
 * finish; each call creates its own I/O event, which is released with the request when the
 * function returns.
 */
#include "control/write_report.h"

#include <cstdint>

#include "control/overlapped_io.h"
#include "runtime/io_error.h"

namespace bjl {

Status write_report(Platform& platform, const ControlPipe& pipe, std::string_view line) {
    auto event = create_io_event(platform);
    if (!event.ok()) return event.error();
    OverlappedIo io(platform, pipe.get(), std::move(event).value());

    if (auto started = io.start_write(line.data(), static_cast<std::uint32_t>(line.size()));
        !started.ok()) {
        return started.error();
    }
    // Blocks until the write started above has completed, then yields the byte count.
    const auto written = io.collect();
    if (!written.ok()) return written.error();
    // Compared with the full length, so an over-long line can never pass.
    if (written.value() != line.size()) return IoError::write_zero(INCOMPLETE_CONTROL_REPORT);
    return {};
}

}  // namespace bjl
