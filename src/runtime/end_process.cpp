#include "runtime/end_process.h"

#include <atomic>
#include <cstdlib>

namespace bjl {

namespace {

std::atomic_flag cleaned_up;  // clear until the first end_process

/// The launcher never writes standard output and keeps no buffered output
/// of its own, so the clean-up has nothing to do yet; it is the one place
/// where something that must happen before every planned exit would go.
void clean_up_once() {
    if (cleaned_up.test_and_set()) return;
}

}  // namespace

void end_process(Platform& platform, std::uint32_t status) {
    clean_up_once();
    platform.ExitProcess(status);
    std::abort();  // the call above never returns; the compiler cannot see that
}

}  // namespace bjl
