// How the launcher's process ends: the planned exit, the fatal report after
// a failed diagnostic, the memory-exhausted report, and the stack-overflow
// report prepared at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/end_process.h"
#include "runtime/fatal_stop.h"
#include "runtime/runtime_start.h"
#include "stderr_expectations.h"

namespace bjl {
namespace {

using testing::nt_write_call;
using testing::process_end_of;
using Step = FakePlatform::Step;

// The NT status is held as a signed 32-bit number, so the cast from the unsigned literal keeps its
// bits and lands in the negative range.
constexpr std::int32_t PIPE_BROKEN = static_cast<std::int32_t>(0xC000014B);

// Scripts one NtWriteFile call to return PIPE_BROKEN as its status; casting back to unsigned gives
// Step::returns the same bits. Later tests use it to make a single report write fail.
Step failing_write() { return Step::returns(static_cast<std::uint32_t>(PIPE_BROKEN)); }

TEST(EndProcess, ExitsWithTheGivenStatusAndNothingElse) {
    // Each row pairs a status with the text the fake logs for it, in lowercase hex without
    // padding, from 0 up to the largest 32-bit value.
    const std::vector<std::pair<std::uint32_t, std::string>> rows = {
        {0, "ExitProcess(0x0)"},
        {2, "ExitProcess(0x2)"},
        {0x4A4C0001, "ExitProcess(0x4a4c0001)"},
        {0xFFFFFFFF, "ExitProcess(0xffffffff)"},
    };
    for (const auto& row : rows) {
        const std::uint32_t status = row.first;
        // A new fake for each row keeps calls() down to that row's single ExitProcess call.
        FakePlatform fake;
        const auto ended = process_end_of([&] { end_process(fake, status); });
        ASSERT_TRUE(ended.has_value());
        // fast_fail false separates the planned exit from the fatal paths below, which all end
        // through fast_fail.
        EXPECT_FALSE(ended->fast_fail);
        EXPECT_EQ(status, ended->status);
        EXPECT_EQ(std::vector<std::string>{row.second}, fake.calls());
    }
}

TEST(FatalStop, WritesTheReportAndTheHintThenFailsFast) {
    FakePlatform fake;
    fake.thread_id = 4021;
    const auto ended = process_end_of([&] {
        fatal_stop(fake, "failed printing to stderr: failed to write whole buffer",
                   CodeLocation{"src/runtime/diagnostics.cpp", 42, 7});
    });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(win::STATUS_STACK_BUFFER_OVERRUN, ended->status);
    const std::string report =
        "\nthread 'main' (4021) panicked at src/runtime/diagnostics.cpp:42:7:\n"
        "failed printing to stderr: failed to write whole buffer\n";
    // Every write fetches the standard-error handle and checks its console mode anew, so the
    // report and the hint each bring their own GetStdHandle and GetConsoleMode pair. The thread id
    // is read once, before either write.
    EXPECT_EQ((std::vector<std::string>{"GetCurrentThreadId()", "GetStdHandle(-12)",
                                        "GetConsoleMode(stderr, ptr)", nt_write_call(report),
                                        "GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)",
                                        nt_write_call(FATAL_HINT), "fast_fail(7)"}),
              fake.calls());
}

TEST(FatalStop, ShowsTheThreadIdUnsigned) {
    FakePlatform fake;
    // 0xFFFFFFF0 is 4294967280 as unsigned and -16 as signed, so the expected text proves the id
    // is printed unsigned.
    fake.thread_id = 0xFFFFFFF0;
    (void)process_end_of([&] { fatal_stop(fake, "m", CodeLocation{"src/a.cpp", 1, 2}); });
    EXPECT_EQ("\nthread 'main' (4294967280) panicked at src/a.cpp:1:2:\nm\n" +
                  std::string(FATAL_HINT),
              fake.written(fake.std_error));
}

TEST(FatalStop, FailedReportStillTriesTheHint) {
    FakePlatform fake;
    // Only the first NtWriteFile, the report's, is scripted to fail. The hint's write gets the
    // fake's default step and succeeds, so standard error holds the hint alone.
    fake.script("NtWriteFile", failing_write());
    const auto ended = process_end_of([&] { fatal_stop(fake, "m"); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(std::string(FATAL_HINT), fake.written(fake.std_error));
}

TEST(FatalStop, PartlyWrittenReportGoesOnFromWhereItStopped) {
    FakePlatform fake;
    Step partial;
    // The first write takes 5 bytes. The writer continues from byte 5 instead of failing or
    // repeating, so the full report still appears once, before the hint.
    partial.count = 5;
    fake.script("NtWriteFile", partial);
    (void)process_end_of([&] { fatal_stop(fake, "m", CodeLocation{"src/a.cpp", 1, 2}); });
    EXPECT_EQ("\nthread 'main' (1234) panicked at src/a.cpp:1:2:\nm\n" +
                  std::string(FATAL_HINT),
              fake.written(fake.std_error));
}

TEST(FatalStop, DefaultLocationIsTheCaller) {
    FakePlatform fake;
    (void)process_end_of([&] { fatal_stop(fake, "m"); });
    const std::string written = fake.written(fake.std_error);
    const std::string head = "\nthread 'main' (1234) panicked at ";
    ASSERT_EQ(head, written.substr(0, head.size()));
    // The report begins with a newline, so the search starts at index 1 to find the end of the
    // first line. The location is whatever lies between the head and that newline, in the form
    // path:line:column:.
    const std::string location = written.substr(head.size(), written.find('\n', 1) - head.size());
    // The default location is taken at the call site inside this test file, so this file's path
    // must show up in it.
    EXPECT_NE(std::string::npos, location.find("tests/unit/process_end_test.cpp:")) << location;
}

TEST(AllocationFailure, ReportsTheSizeAndTheHintThenFailsFast) {
    FakePlatform fake;
    // 1 << 46 is 70368744177664, and the expected line shows it printed in full decimal.
    const auto ended =
        process_end_of([&] { report_allocation_failure(fake, std::size_t{1} << 46); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(win::STATUS_STACK_BUFFER_OVERRUN, ended->status);
    EXPECT_EQ("memory allocation of 70368744177664 bytes failed\n" + std::string(FATAL_HINT),
              fake.written(fake.std_error));
    // The process ends only after both the message and the hint have been written.
    EXPECT_EQ("fast_fail(7)", fake.calls().back());
}

TEST(AllocationFailure, FailedReportIsIgnored) {
    FakePlatform fake;
    // The two failing steps cover the message write and the hint write. Exactly two NtWriteFile
    // calls show that neither is retried and that the failures do not stop the fast fail.
    fake.script("NtWriteFile", failing_write());
    fake.script("NtWriteFile", failing_write());
    const auto ended = process_end_of([&] { report_allocation_failure(fake, 24); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(2u, fake.calls_named("NtWriteFile").size());
}

TEST(RuntimeStart, RecordsTheMainThreadThenInstallsTheOverflowReport) {
    FakePlatform fake;
    start_runtime(fake);
    // The main thread's id is read before the handler is installed, and the stack guarantee is set
    // last.
    EXPECT_EQ((std::vector<std::string>{"GetCurrentThreadId()",
                                        "AddVectoredExceptionHandler(0, handler)",
                                        "SetThreadStackGuarantee(0x5000)"}),
              fake.calls());
}

TEST(RuntimeStart, StackOverflowIsReportedAndLeftToWindows) {
    FakePlatform fake;
    start_runtime(fake);
    ASSERT_NE(nullptr, fake.vectored_handler);
    // Clearing the log leaves only the handler's own calls to check.
    fake.clear_calls();

    // The handler returns EXCEPTION_CONTINUE_SEARCH after writing the report, which passes the
    // exception on; the handler itself neither exits nor fails fast.
    EXPECT_EQ(win::EXCEPTION_CONTINUE_SEARCH, fake.vectored_handler(win::STATUS_STACK_OVERFLOW));

    // The fake's thread id, 1234 by default as the expectations show, matches the id recorded at
    // start-up, so the thread is named main.
    EXPECT_EQ("\nthread 'main' (1234) has overflowed its stack\n", fake.written(fake.std_error));
    EXPECT_TRUE(fake.calls_named("fast_fail").empty());
    EXPECT_TRUE(fake.calls_named("ExitProcess").empty());
}

TEST(RuntimeStart, OtherExceptionsAreLeftAloneAndUnreported) {
    FakePlatform fake;
    start_runtime(fake);
    fake.clear_calls();
    // Each of these codes is passed on with EXCEPTION_CONTINUE_SEARCH.
    for (std::uint32_t code : {0xC0000005u, 0xC0000409u, 0x80000003u, 0xE06D7363u}) {
        EXPECT_EQ(win::EXCEPTION_CONTINUE_SEARCH, fake.vectored_handler(code));
    }
    // There is no call at all, not even a thread-id query or a handle fetch, so the handler
    // decides on the code alone.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(RuntimeStart, FailedOverflowReportIsIgnored) {
    FakePlatform fake;
    start_runtime(fake);
    fake.script("NtWriteFile", failing_write());
    EXPECT_EQ(win::EXCEPTION_CONTINUE_SEARCH, fake.vectored_handler(win::STATUS_STACK_OVERFLOW));
    // A single NtWriteFile call shows the failed overflow report is not retried, and the handler
    // still passes the exception on.
    EXPECT_EQ(1u, fake.calls_named("NtWriteFile").size());
}

TEST(RuntimeStart, OverflowOnAnotherThreadIsNotCalledMain) {
    FakePlatform fake;
    start_runtime(fake);
    // Changing the id after start-up makes the faulting thread differ from the recorded main
    // thread, so it is shown as '<unnamed>' with its own id.
    fake.thread_id = 77;
    (void)fake.vectored_handler(win::STATUS_STACK_OVERFLOW);
    EXPECT_EQ("\nthread '<unnamed>' (77) has overflowed its stack\n",
              fake.written(fake.std_error));
}

}  // namespace
}  // namespace bjl
