#pragma once

#include "platform/platform.h"

namespace bjl {

/// The real platform: every call goes straight to Windows.
Platform& win32_platform();

}  // namespace bjl
