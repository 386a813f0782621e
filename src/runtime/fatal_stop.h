#pragma once

#include <cstddef>
#include <string_view>

#include "platform/platform.h"
#include "runtime/code_location.h"

namespace bjl {

/// The line after a fatal report. The launcher writes no stack trace, so
/// this says how to get one instead.
inline constexpr std::string_view FATAL_HINT =
    "note: brevant-job-launcher writes no stack trace; run it under a debugger to get one\n";

/// Ends the process at once after a diagnostic could not be written: writes
/// "\nthread 'main' (<thread id>) panicked at <file>:<line>:<column>:\n"
/// followed by `message` and a line feed, then FATAL_HINT, each without the
/// standard-error lock and ignoring failures, then requests a fast fail
/// (exit status 0xC0000409). `where` is the write that failed.
[[noreturn]] void fatal_stop(Platform& platform, std::string_view message,
                             CodeLocation where = CodeLocation::current());

/// Ends the process at once when memory ran out: writes
/// "memory allocation of <size> bytes failed\n" and FATAL_HINT, ignoring
/// failures, then requests a fast fail. Allocates nothing itself.
[[noreturn]] void report_allocation_failure(Platform& platform, std::size_t size);

}  // namespace bjl
