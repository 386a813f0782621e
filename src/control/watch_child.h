#pragma once

#include <cstdint>
#include <variant>

#include "control/control_pipe.h"
#include "platform/handle.h"
#include "platform/platform.h"
#include "runtime/result.h"

namespace bjl {

/// The controller's end of the pipe went away (or a read failed).
struct ControlClosed {
    friend bool operator==(const ControlClosed&, const ControlClosed&) = default;
};

/// The child exited; `exit_code` exactly as GetExitCodeProcess gave it.
struct ChildExited {
    std::uint32_t exit_code;
    friend bool operator==(const ChildExited&, const ChildExited&) = default;
};

using WaitOutcome = std::variant<ControlClosed, ChildExited>;

/// Blocks, without limit, until the child exits or the controller closes
/// its end of the pipe; bytes the controller sends are read and discarded.
/// When both have happened the child's exit wins. Every failure of a read
/// counts as ControlClosed; only event creation, the wait and the exit-code
/// query give an error. Both handles are borrowed; no request is left in
/// flight on return.
Result<WaitOutcome> watch_child(Platform& platform, const ControlPipe& pipe,
                                Handle child_process);

}  // namespace bjl
