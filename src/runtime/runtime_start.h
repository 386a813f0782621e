#pragma once

#include "platform/platform.h"

namespace bjl {

/// Prepares the process before the entry routine runs, in this order:
/// records the calling thread as the main thread, registers the
/// stack-overflow handler last among the vectored exception handlers, and
/// asks for 0x5000 bytes of stack to be kept for the main thread so that the
/// handler can still run after an overflow. Keeps `platform` for the
/// handler, so it must live until the process ends.
///
/// The handler writes "\nthread 'main' (<thread id>) has overflowed its
/// stack\n" for STATUS_STACK_OVERFLOW, ignoring failures, and lets every
/// exception go on to the next handler; Windows then ends the process with
/// the overflow's own status.
void start_runtime(Platform& platform);

}  // namespace bjl
