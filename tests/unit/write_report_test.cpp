/*
 * Runs write_report against a scripted FakePlatform, with one table row for each outcome of the
 * overlapped write. Each row scripts failures or return values for named calls, then checks the
 * returned Status and the exact order of recorded calls. The pipe is opened first on the same
 * fake, and the call log is then cleared so that only write_report's calls are compared. After
 * each row the test closes the pipe itself and checks the handles, which shows that write_report
 * left the borrowed pipe open and closed its event on every path that created one.
 */
#include "control/write_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "resource_checks.h"

namespace bjl {
namespace {

// Expected call strings. WRITE asks for 8 bytes, the length of "ok 4242\n", so a collected count
// below 8 is a short write.
const std::string CREATE_EVENT = "CreateEventW(NULL, TRUE, FALSE, NULL)";
const std::string WRITE = "WriteFile(pipe, \"ok 4242\\n\", 8, NULL, ov(event=event))";
const std::string COLLECT = "GetOverlappedResult(pipe, ov, count=0, TRUE)";
const std::string CLOSE_EVENT = "CloseHandle(event)";

// One row: calls to script, the error expected (none means success), and the full call sequence
// expected.
struct WriteCase {
    const char* name;
    std::vector<std::pair<const char*, FakePlatform::Step>> script;
    std::optional<IoError> error;
    Calls calls;
};

// Scripts the failure code that the rows below treat as a write still in flight, which leads to a
// GetLastError() call and then to the wait in GetOverlappedResult.
FakePlatform::Step pending() { return FakePlatform::Step::failure(997); }

TEST(WriteReport, EveryOutcome) {
    // Example: in "fewer bytes written than asked", the write is pending and GetOverlappedResult
    // yields 5 of 8 bytes, so the expected result is write_zero. When WriteFile fails outright,
    // COLLECT is skipped but CLOSE_EVENT still follows.
    const WriteCase rows[] = {
        {"WriteFile completes at once; the count still comes from GetOverlappedResult",
         {},
         std::nullopt,
         {CREATE_EVENT, WRITE, COLLECT, CLOSE_EVENT}},
        {"the write is pending, then completes whole",
         {{"WriteFile", pending()}},
         std::nullopt,
         {CREATE_EVENT, WRITE, "GetLastError()", COLLECT, CLOSE_EVENT}},
        {"fewer bytes written than asked",
         {{"WriteFile", pending()}, {"GetOverlappedResult", FakePlatform::Step::returns(5)}},
         IoError::write_zero(INCOMPLETE_CONTROL_REPORT),
         {CREATE_EVENT, WRITE, "GetLastError()", COLLECT, CLOSE_EVENT}},
        {"nothing written, completed at once",
         {{"GetOverlappedResult", FakePlatform::Step::returns(0)}},
         IoError::write_zero(INCOMPLETE_CONTROL_REPORT),
         {CREATE_EVENT, WRITE, COLLECT, CLOSE_EVENT}},
        {"WriteFile fails: no wait",
         {{"WriteFile", FakePlatform::Step::failure(232)}},
         IoError::os(232),
         {CREATE_EVENT, WRITE, "GetLastError()", CLOSE_EVENT}},
        {"GetOverlappedResult fails",
         {{"WriteFile", pending()}, {"GetOverlappedResult", FakePlatform::Step::failure(109)}},
         IoError::os(109),
         {CREATE_EVENT, WRITE, "GetLastError()", COLLECT, "GetLastError()", CLOSE_EVENT}},
        {"CreateEventW gives NULL: nothing started, nothing closed",
         {{"CreateEventW", FakePlatform::Step::failure(8)}},
         IoError::os(8),
         {CREATE_EVENT, "GetLastError()"}},
        {"CreateEventW gives INVALID_HANDLE_VALUE",
         {{"CreateEventW", FakePlatform::Step::invalid_handle(1450)}},
         IoError::os(1450),
         {CREATE_EVENT, "GetLastError()"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        // The path ends in one NUL unit, the same form the Windows tests pass.
        auto pipe = open_control_pipe(fake, std::u16string(u"\\\\.\\pipe\\p") + u'\0');
        ASSERT_TRUE(pipe.ok());
        // Drops the calls open_control_pipe made, so that row.calls lists only write_report's
        // calls.
        fake.clear_calls();
        for (const auto& [call, step] : row.script) fake.script(call, step);

        const Status written = write_report(fake, pipe.value(), "ok 4242\n");
        // A row with no expected error must succeed, and a row with one must fail with exactly
        // that error.
        EXPECT_EQ(!row.error, written.ok());
        if (row.error) {
            EXPECT_EQ(*row.error, written.error());
        }
        EXPECT_EQ(row.calls, fake.calls());

        // The pipe is borrowed: still open, and its owner's close is the only one.
        pipe.value().close();
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
