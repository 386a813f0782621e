/*
 * Drives watch_child through scripted fake results and checks both its outcome and its exact
 * sequence of platform calls. Each pass resets a manual-reset event, starts a one-byte overlapped
 * read on the control pipe and, unless the read completed at once, checks the last error. It then
 * waits for either the child (index 0) or the event (index 1). A child wake reads the exit code,
 * then cancels and drains the read; a read wake collects the byte and loops, while a read failing
 * with 109, a zero count or a failed collection ends as ControlClosed. Once created, the event is
 * closed in every row, and a failed wait or exit-code query becomes an IoError after the same
 * cancel and drain.
 */
#include "control/watch_child.h"

#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include "resource_checks.h"

namespace bjl {
namespace {

using Step = FakePlatform::Step;

const std::string CREATE_EVENT = "CreateEventW(NULL, TRUE, FALSE, NULL)";
const std::string RESET = "ResetEvent(event)";
// Reads one byte into an overlapped structure that is signalled through the event.
const std::string READ = "ReadFile(pipe, ptr, 1, NULL, ov(event=event))";
const std::string LAST_ERROR = "GetLastError()";
// The child comes first, so when both handles are signalled the wait reports index 0 and the child
// wins. FALSE waits for either handle, and INFINITE never times out.
const std::string WAIT = "WaitForMultipleObjects(2, [child, event], FALSE, INFINITE)";
// Waits for the read to finish; it is used both to collect a completed byte and to drain a
// cancelled read.
const std::string COLLECT = "GetOverlappedResult(pipe, ov, count=0, TRUE)";
const std::string EXIT_CODE = "GetExitCodeProcess(child, code=0)";
const std::string CANCEL = "CancelIoEx(pipe, ov)";
const std::string CLOSE_EVENT = "CloseHandle(event)";

/// One pass that reads a pending byte, wakes on the read's event and
/// collects it.
const Calls BYTE_PASS = {RESET, READ, LAST_ERROR, WAIT, COLLECT};

using Expected = std::variant<WaitOutcome, IoError>;

// script lists call names with their steps in the order the fake hands them out; calls is the
// exact log expected after the pipe is opened.
struct WatchCase {
    const char* name;
    std::vector<std::pair<const char*, Step>> script;
    Expected expected;
    Calls calls;
};

// ReadFile failing with 997, the pending error, leaves the read in flight and brings the
// GetLastError call.
Step pending() { return Step::failure(997); }
// A default step makes ReadFile succeed at once, so no GetLastError follows, as the completed rows
// show.
Step completed_at_once() { return Step{}; }
// The wait returns the index of the signalled handle: 1 for the event and 0 for the child.
Step wakes_on_read() { return Step::returns(1); }
Step wakes_on_child() { return Step::returns(0); }

Calls concat(std::initializer_list<Calls> parts) {
    Calls all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A read that completes at once is still waited on, and its byte is discarded. GetOverlappedResult
// failing after the event ends as ControlClosed, just like a zero count, not as an error. Exit
// codes such as 259 pass through unchanged.
std::vector<WatchCase> cases() {
    return {
        {"ReadFile fails at once with ERROR_BROKEN_PIPE: no wait, no exit code, no cancel",
         {{"ReadFile", Step::failure(109)}},
         WaitOutcome{ControlClosed{}},
         {CREATE_EVENT, RESET, READ, LAST_ERROR, CLOSE_EVENT}},
        {"child exits while the read is pending: exit code, then cancel and drain",
         {{"WaitForMultipleObjects", wakes_on_child()},
          {"GetExitCodeProcess", Step::returns(7)}},
         WaitOutcome{ChildExited{7}},
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, EXIT_CODE, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"read completed and child exited, both signalled: the child wins",
         {{"ReadFile", completed_at_once()},
          {"WaitForMultipleObjects", wakes_on_child()},
          {"GetExitCodeProcess", Step::returns(0)}},
         WaitOutcome{ChildExited{0}},
         {CREATE_EVENT, RESET, READ, WAIT, EXIT_CODE, CANCEL, COLLECT, CLOSE_EVENT}},
        {"ReadFile completes at once: the wait is still made, the byte discarded",
         {{"ReadFile", completed_at_once()},
          {"WaitForMultipleObjects", wakes_on_read()},
          {"ReadFile", Step::failure(109)}},
         WaitOutcome{ControlClosed{}},
         {CREATE_EVENT, RESET, READ, WAIT, COLLECT, RESET, READ, LAST_ERROR, CLOSE_EVENT}},
        {"three one-byte reads, then a failing read",
         {{"WaitForMultipleObjects", wakes_on_read()},
          {"WaitForMultipleObjects", wakes_on_read()},
          {"WaitForMultipleObjects", wakes_on_read()},
          {"ReadFile", pending()},
          {"ReadFile", pending()},
          {"ReadFile", pending()},
          {"ReadFile", Step::failure(109)}},
         WaitOutcome{ControlClosed{}},
         concat({{CREATE_EVENT}, BYTE_PASS, BYTE_PASS, BYTE_PASS,
                 {RESET, READ, LAST_ERROR, CLOSE_EVENT}})},
        {"the read completes with zero bytes",
         {{"WaitForMultipleObjects", wakes_on_read()}, {"GetOverlappedResult", Step::returns(0)}},
         WaitOutcome{ControlClosed{}},
         concat({{CREATE_EVENT}, BYTE_PASS, {CLOSE_EVENT}})},
        {"GetOverlappedResult fails after the read's event",
         {{"WaitForMultipleObjects", wakes_on_read()},
          {"GetOverlappedResult", Step::failure(109)}},
         WaitOutcome{ControlClosed{}},
         concat({{CREATE_EVENT}, BYTE_PASS, {LAST_ERROR, CLOSE_EVENT}})},
        {"the wait fails: error, then cancel and drain",
         {{"WaitForMultipleObjects", Step::failure(6)}},
         IoError::os(6),
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, LAST_ERROR, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"the wait gives neither index (WAIT_ABANDONED_0)",
         {{"WaitForMultipleObjects", [] {
               // 0x80 is neither index, so the error comes from GetLastError, here 1450, and the
               // read is still cancelled and drained afterwards.
               Step step = Step::returns(0x80);
               step.error = 1450;
               return step;
           }()}},
         IoError::os(1450),
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, LAST_ERROR, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"GetExitCodeProcess fails",
         {{"GetExitCodeProcess", Step::failure(5)}},
         IoError::os(5),
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, EXIT_CODE, LAST_ERROR, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"exit code 259 (STILL_ACTIVE) passes through",
         {{"GetExitCodeProcess", Step::returns(259)}},
         WaitOutcome{ChildExited{259}},
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, EXIT_CODE, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"exit code 0xFFFFFFFF passes through",
         {{"GetExitCodeProcess", Step::returns(0xFFFFFFFF)}},
         WaitOutcome{ChildExited{0xFFFFFFFF}},
         {CREATE_EVENT, RESET, READ, LAST_ERROR, WAIT, EXIT_CODE, CANCEL, COLLECT,
          CLOSE_EVENT}},
        {"CreateEventW gives NULL: no read, nothing closed",
         {{"CreateEventW", Step::failure(8)}},
         IoError::os(8),
         {CREATE_EVENT, LAST_ERROR}},
        {"CreateEventW gives INVALID_HANDLE_VALUE",
         {{"CreateEventW", Step::invalid_handle(8)}},
         IoError::os(8),
         {CREATE_EVENT, LAST_ERROR}},
    };
}

TEST(WatchChild, EveryOutcome) {
    for (const auto& row : cases()) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        const Handle child = fake.make_handle("child");
        // The pipe path is passed with its terminating NUL, and the open's calls are cleared so
        // that only watch_child's calls are compared.
        auto pipe = open_control_pipe(fake, std::u16string(u"\\\\.\\pipe\\p") + u'\0');
        ASSERT_TRUE(pipe.ok());
        fake.clear_calls();
        for (const auto& [call, step] : row.script) fake.script(call, step);

        const auto outcome = watch_child(fake, pipe.value(), child);
        if (std::holds_alternative<WaitOutcome>(row.expected)) {
            ASSERT_TRUE(outcome.ok());
            EXPECT_EQ(std::get<WaitOutcome>(row.expected), outcome.value());
        } else {
            ASSERT_FALSE(outcome.ok());
            EXPECT_EQ(std::get<IoError>(row.expected), outcome.error());
        }
        EXPECT_EQ(row.calls, fake.calls());
        // Every scripted step must have been consumed, so no row scripts a call that never
        // happens.
        for (const auto& [call, step] : row.script) EXPECT_EQ(0u, fake.unused_steps(call));

        // Both handles are borrowed: the child's is never closed, the pipe's
        // only by its owner.
        pipe.value().close();
        // After the owner closes the pipe, no handle may be left leaked and no close may be bad,
        // so the event must have been closed exactly once.
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
