#include "runtime/runtime_start.h"

#include <atomic>
#include <cstdint>

#include "platform/win_constants.h"
#include "runtime/decimal_text.h"
#include "runtime/fixed_text.h"
#include "runtime/stderr_writer.h"
#include "runtime/thread_name.h"

namespace bjl {

namespace {

/// Reserved for the handler: ample for the report's write, including a
/// console's conversion buffer.
constexpr std::uint32_t STACK_GUARANTEE = 0x5000;

/// The handler gets only the exception code, so the platform it reports
/// through is kept here.
std::atomic<Platform*> handler_platform{nullptr};

std::int32_t on_exception(std::uint32_t exception_code) {
    Platform* platform = handler_platform.load();
    if (exception_code == win::STATUS_STACK_OVERFLOW && platform != nullptr) {
        // Little stack is left and nothing may be allocated: composed in place.
        const std::uint32_t thread_id = platform->GetCurrentThreadId();
        FixedText<96> report;
        report.append("\nthread '")
            .append(thread_name(thread_id))
            .append("' (")
            .append(DecimalText::of_unsigned(thread_id).view())
            .append(") has overflowed its stack\n");
        write_stderr_ignoring_failures(*platform, report.view());
    }
    return win::EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void start_runtime(Platform& platform) {
    handler_platform.store(&platform);
    record_main_thread(platform.GetCurrentThreadId());
    // 0: after every other vectored handler. Without the handler or the
    // guarantee the launcher still runs; only the overflow report is lost.
    (void)platform.AddVectoredExceptionHandler(0, on_exception);
    std::uint32_t guarantee = STACK_GUARANTEE;
    (void)platform.SetThreadStackGuarantee(&guarantee);
}

}  // namespace bjl
