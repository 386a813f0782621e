#pragma once

#include <string_view>

#include "control/control_pipe.h"
#include "platform/platform.h"
#include "runtime/result.h"

namespace bjl {

/// Writes `line` whole on the borrowed pipe, blocking without limit until
/// the write has completed. Fewer bytes written than asked gives the
/// WriteZero error "incomplete control report"; the rest is not retried.
/// `line` is at most 0xFFFFFFFF bytes (a report line has at most 32).
Status write_report(Platform& platform, const ControlPipe& pipe, std::string_view line);

}  // namespace bjl
