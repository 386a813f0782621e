#pragma once

#include <cstddef>
#include <string_view>

#include "platform/handle.h"
#include "platform/platform.h"
#include "runtime/result.h"

namespace bjl {

/// Writes all of `piece` (valid UTF-8) to standard error. An empty piece
/// makes no platform call. A handle that is missing or not valid
/// (ERROR_INVALID_HANDLE) silently drops the rest of the piece, which still
/// counts as success. A write that takes 0 bytes fails with the WriteZero
/// error "failed to write whole buffer"; any other failure is the result.
Status write_stderr(Platform& platform, std::string_view piece);

/// One write of a non-empty piece to the current standard error handle,
/// fetched afresh each time. Gives the number of bytes taken from the front
/// of the piece (possibly 0), or the Windows error: 6 when the process has
/// no standard error. A console whose output code page is not UTF-8 gets
/// the text through write_console; everything else gets the bytes as they
/// are. A write to an overlapped handle is waited for; if it is still not
/// complete after the wait the process is ended by fast fail.
Result<std::size_t> write_stderr_once(Platform& platform, std::string_view piece);

/// Writes the front of a non-empty piece to a console as UTF-16, at most 4096
/// bytes of it, cut on a character boundary. Gives the number of UTF-8 bytes
/// that the units the console took stand for, or the Windows error.
Result<std::size_t> write_console(Platform& platform, Handle console, std::string_view piece);

/// Writes `text` through write_stderr_once until it is all taken, a write
/// fails or a write takes nothing; failures are not reported. For the
/// reports written when the launcher is already ending.
void write_stderr_ignoring_failures(Platform& platform, std::string_view text);

}  // namespace bjl
