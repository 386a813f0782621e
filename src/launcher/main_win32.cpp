// The process entry point of brevant-job-launcher. The C runtime's argument
// vector is ignored: the launcher splits its command line by its own rule.

#include "launcher/entry.h"
#include "platform/win32_platform.h"
#include "runtime/runtime_start.h"

int wmain(int, wchar_t**) {
    bjl::Platform& platform = bjl::win32_platform();
    bjl::start_runtime(platform);
    bjl::launcher_entry(platform);
}
