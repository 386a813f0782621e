#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace bjl {

/// The one way the launcher ends on purpose: runs the runtime's one-time
/// clean-up (at most once per process; the launcher buffers no output, so
/// there is nothing to flush) and calls ExitProcess(status).
[[noreturn]] void end_process(Platform& platform, std::uint32_t status);

}  // namespace bjl
