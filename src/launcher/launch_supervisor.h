#pragma once

#include <cstdint>

#include "launcher/options.h"
#include "platform/platform.h"

namespace bjl {

/// Runs one launch from start to teardown and gives the launcher's exit
/// status: the child's own exit code when it exited by itself, otherwise
/// EXIT_SETUP_FAILED, EXIT_SPAWN_FAILED or EXIT_CHILD_KILLED. Every failure
/// is reported exactly once: on standard error, on the control pipe, or
/// through the status alone. Takes ownership of the options.
std::uint32_t run_launcher(Platform& platform, LauncherOptions options);

}  // namespace bjl
