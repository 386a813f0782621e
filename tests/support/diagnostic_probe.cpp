// Stands in for the launcher when the Windows tests check what reaches
// standard error and how the process ends. It starts the runtime as the
// launcher does and then does what its one argument names:
//   lines          the usage line and a "control pipe" line, then exit 2
//   no-stderr      the same, in a process started without standard error
//   closed-stderr  the same, after closing its own standard error handle
//   out-of-memory  an allocation that cannot succeed
//   stack-overflow unbounded recursion
// Any setup that does not hold ends it with PROBE_SETUP_FAILED.

#include <cstdint>
#include <string_view>

#include "platform/win32_platform.h"
#include "platform/win_constants.h"
#include "runtime/diagnostics.h"
#include "runtime/end_process.h"
#include "runtime/exit_status.h"
#include "runtime/runtime_start.h"

namespace {

constexpr std::uint32_t PROBE_SETUP_FAILED = 99;

[[noreturn]] void write_lines_and_exit(bjl::Platform& platform) {
    bjl::report_diagnostic(platform, bjl::USAGE_TEMPLATE, "missing --control");
    bjl::report_diagnostic(platform, bjl::CONTROL_PIPE_TEMPLATE,
                           bjl::IoError::os_dword(bjl::win::ERROR_FILE_NOT_FOUND));
    bjl::end_process(platform, bjl::EXIT_USAGE);
}

// Far beyond any address space, so that the allocation fails at once rather
// than being reserved lazily (Wine reserves 2^46 bytes and then touches it).
// volatile keeps the compiler from seeing the size or the result.
volatile std::size_t absurd_size = std::size_t{1} << 62;
char* volatile kept;

volatile int never = -1;

int overflow(int depth) {
    if (depth == never) return 0;
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return overflow(depth + 1) + frame[0];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bjl::Platform& platform = bjl::win32_platform();
    bjl::start_runtime(platform);
    if (argc != 2) bjl::end_process(platform, PROBE_SETUP_FAILED);
    const std::wstring_view mode = argv[1];

    if (mode == L"lines") write_lines_and_exit(platform);
    if (mode == L"no-stderr") {
        if (platform.GetStdHandle(bjl::win::STD_ERROR_HANDLE) != bjl::NULL_HANDLE) {
            bjl::end_process(platform, PROBE_SETUP_FAILED);
        }
        write_lines_and_exit(platform);
    }
    if (mode == L"closed-stderr") {
        if (!platform.CloseHandle(platform.GetStdHandle(bjl::win::STD_ERROR_HANDLE))) {
            bjl::end_process(platform, PROBE_SETUP_FAILED);
        }
        write_lines_and_exit(platform);
    }
    if (mode == L"out-of-memory") {
        kept = new char[absurd_size];
        bjl::end_process(platform, PROBE_SETUP_FAILED);
    }
    if (mode == L"stack-overflow") {
        const int result = overflow(0);
        bjl::end_process(platform, static_cast<std::uint32_t>(result));
    }
    bjl::end_process(platform, PROBE_SETUP_FAILED);
}
