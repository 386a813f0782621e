#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace bjl {

/// The system's message text for a Windows error code, as UTF-8 without its
/// trailing line breaks and blanks. A code with the NT facility bit (bit 28)
/// set is looked up, without that bit, in NTDLL.DLL's messages. Never fails:
/// a failed lookup or a text that is not valid UTF-16 gives an ASCII
/// "OS Error ..." fallback text instead.
std::string os_error_text(Platform& platform, std::int32_t code);

}  // namespace bjl
