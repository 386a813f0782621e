#pragma once

#include "platform/platform.h"

namespace bjl {

/// The launcher's entry routine: reads and checks its own arguments, runs the
/// launch, and ends the process with its status. A rejected command line
/// gives the usage line on standard error and EXIT_USAGE. Never returns.
[[noreturn]] void launcher_entry(Platform& platform);

}  // namespace bjl
