#include "runtime/fatal_stop.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win_constants.h"
#include "runtime/decimal_text.h"
#include "runtime/fixed_text.h"
#include "runtime/stderr_writer.h"
#include "runtime/thread_name.h"

namespace bjl {

void fatal_stop(Platform& platform, std::string_view message, CodeLocation where) {
    // Composed whole so that one part fails as a unit; the hint line is
    // still tried after a failed report.
    const std::uint32_t thread_id = platform.GetCurrentThreadId();
    std::string report = "\nthread '";
    report += thread_name(thread_id);
    report += "' (";
    report += DecimalText::of_unsigned(thread_id).view();
    report += ") panicked at ";
    report += where.file;
    report += ':';
    report += DecimalText::of_unsigned(where.line).view();
    report += ':';
    report += DecimalText::of_unsigned(where.column).view();
    report += ":\n";
    report += message;
    report += '\n';
    write_stderr_ignoring_failures(platform, report);
    write_stderr_ignoring_failures(platform, FATAL_HINT);
    platform.fast_fail(win::FAST_FAIL_FATAL_APP_EXIT);
    std::abort();  // the call above never returns; the compiler cannot see that
}

void report_allocation_failure(Platform& platform, std::size_t size) {
    // Memory is gone: the line is composed on the stack.
    FixedText<96> report;
    report.append("memory allocation of ")
        .append(DecimalText::of_unsigned(size).view())
        .append(" bytes failed\n");
    write_stderr_ignoring_failures(platform, report.view());
    write_stderr_ignoring_failures(platform, FATAL_HINT);
    platform.fast_fail(win::FAST_FAIL_FATAL_APP_EXIT);
    std::abort();  // the call above never returns; the compiler cannot see that
}

}  // namespace bjl
