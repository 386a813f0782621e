#pragma once

#include <string>

#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "runtime/result.h"

namespace bjl {

/// The launcher's client end of the control pipe, open for overlapped
/// reading and writing and not inheritable. write_report and watch_child
/// borrow it; its owner closes it.
class ControlPipe {
public:
    explicit ControlPipe(UniqueHandle pipe) : pipe_(std::move(pipe)) {}

    Handle get() const { return pipe_.get(); }
    /// Closes the pipe now. Idempotent.
    void close() { pipe_.close(); }

private:
    UniqueHandle pipe_;
};

/// Opens the pipe at `path` (UTF-16, ending in one NUL unit) for reading and
/// writing, unshared, overlapped. One attempt: a missing pipe fails with
/// ERROR_FILE_NOT_FOUND and a busy one with ERROR_PIPE_BUSY, without waiting.
///
/// The open also asks for identification-level security quality of
/// service, so whatever process serves the pipe name (possibly not the
/// controller, if another process got hold of the name first) can learn the
/// launcher's identity but never act with its token. A controller that
/// only reads the report and holds its end open is not affected.
Result<ControlPipe> open_control_pipe(Platform& platform, const std::u16string& path);

}  // namespace bjl
