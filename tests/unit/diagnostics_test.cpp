// One diagnostic line: the template around its argument, written piece by
// piece; a line that cannot be written ends the process with a fatal report.
#include "runtime/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/fatal_stop.h"
#include "stderr_expectations.h"

namespace bjl {
namespace {

using testing::console_write_call;
using testing::nt_write_call;
using testing::process_end_of;
using Step = FakePlatform::Step;

// The usage template's text after its argument, in both byte and UTF-16 form, because UTF-16
// consoles are written with WriteConsoleW.
constexpr std::string_view USAGE_REST =
    ": brevant-job-launcher --control <pipe> [--verbatim] -- <program> <args...>\n";
constexpr std::u16string_view USAGE_REST_UNITS =
    u": brevant-job-launcher --control <pipe> [--verbatim] -- <program> <args...>\n";
// The system text comes with a trailing CR LF, which is trimmed before it is written, as the
// trimmed form shows.
const std::u16string NOT_FOUND = u"The system cannot find the file specified.\r\n";
constexpr std::string_view NOT_FOUND_TRIMMED = "The system cannot find the file specified.";
// NT status codes the fake's NtWriteFile returns; each test maps them to a Win32 error through
// nt_status_errors.
constexpr std::int32_t PIPE_BROKEN = static_cast<std::int32_t>(0xC000014B);
constexpr std::int32_t HANDLE_INVALID = static_cast<std::int32_t>(0xC0000008);

// Turns each piece into the NtWriteFile trace entry the fake records for writing exactly those
// bytes.
std::vector<std::string> nt_writes(const std::vector<std::string_view>& pieces) {
    std::vector<std::string> calls;
    for (auto piece : pieces) calls.push_back(nt_write_call(piece));
    return calls;
}

// A step that makes the scripted call return `status`, reinterpreted as unsigned.
Step nt_status(std::int32_t status) { return Step::returns(static_cast<std::uint32_t>(status)); }

/// The fatal report for `message`, with the reported source location
/// checked to be one in the diagnostics source and then taken as given.
void expect_fatal_report(const std::string& written, const std::string& message) {
    const std::string head = "\nthread 'main' (1234) panicked at src/runtime/diagnostics.cpp:";
    ASSERT_EQ(head, written.substr(0, head.size())) << written;
    const std::size_t end_of_location = written.find(":\n", head.size());
    ASSERT_NE(std::string::npos, end_of_location) << written;
    const std::string location = written.substr(head.size(), end_of_location - head.size());
    const std::size_t colon = location.find(':');
    ASSERT_NE(std::string::npos, colon) << location;
    EXPECT_EQ(std::string::npos, location.substr(0, colon).find_first_not_of("0123456789"));
    EXPECT_EQ(std::string::npos, location.substr(colon + 1).find_first_not_of("0123456789"));
    EXPECT_EQ(head + location + ":\n" + message + "\n" + std::string(FATAL_HINT), written);
}

// The standard-error handle and its console mode are fetched again before each piece, not once per
// line. A handle that is not a console gets raw bytes through NtWriteFile.
TEST(ReportDiagnostic, UsageLineToAPipeIsTwoWritesOfExactBytes) {
    FakePlatform fake;
    report_diagnostic(fake, USAGE_TEMPLATE, "missing --control");
    EXPECT_EQ((std::vector<std::string>{"GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)",
                                        nt_write_call("missing --control"), "GetStdHandle(-12)",
                                        "GetConsoleMode(stderr, ptr)", nt_write_call(USAGE_REST)}),
              fake.calls());
    EXPECT_EQ("missing --control" + std::string(USAGE_REST), fake.written(fake.std_error));
}

// A console takes each piece as UTF-16 through WriteConsoleW, and no raw byte write is made.
TEST(ReportDiagnostic, UsageLineToAConsoleIsTwoUtf16Writes) {
    FakePlatform fake;
    fake.consoles.insert(fake.std_error);
    report_diagnostic(fake, USAGE_TEMPLATE, "missing --control");
    EXPECT_EQ((std::vector<std::string>{console_write_call(u"missing --control"),
                                        console_write_call(USAGE_REST_UNITS)}),
              fake.calls_named("WriteConsoleW"));
    EXPECT_TRUE(fake.calls_named("NtWriteFile").empty());
}

// A console using the UTF-8 code page gets the bytes through NtWriteFile, like a pipe, instead of
// WriteConsoleW.
TEST(ReportDiagnostic, UsageLineToAUtf8ConsoleIsTwoByteWrites) {
    FakePlatform fake;
    fake.consoles.insert(fake.std_error);
    fake.console_output_code_page = win::CP_UTF8;
    report_diagnostic(fake, USAGE_TEMPLATE, "missing --control");
    EXPECT_EQ(nt_writes({"missing --control", USAGE_REST}), fake.calls_named("NtWriteFile"));
    EXPECT_TRUE(fake.calls_named("WriteConsoleW").empty());
}

// The error line is written in six pieces: prefix, trimmed system text, " (os error ", code, ")",
// and LF. FormatMessageW is the fourth call, made only after the prefix is written.
TEST(ReportDiagnostic, ErrorLineGoesOutPieceByPiece) {
    FakePlatform fake;
    fake.messages[{NULL_HANDLE, 2}] = NOT_FOUND;
    report_diagnostic(fake, CONTROL_PIPE_TEMPLATE, IoError::os(2));
    EXPECT_EQ(nt_writes({"control pipe: ", NOT_FOUND_TRIMMED, " (os error ", "2", ")", "\n"}),
              fake.calls_named("NtWriteFile"));
    // The system text is looked up only once the text before it is out.
    EXPECT_EQ((std::vector<std::string>{"GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)",
                                        nt_write_call("control pipe: "),
                                        "FormatMessageW(0x1200, NULL, 2, 0, ptr, 2048, NULL)"}),
              std::vector<std::string>(fake.calls().begin(), fake.calls().begin() + 4));
}

// Every template writes its prefix before the argument, whose text here is the trimmed system
// message followed by the os error suffix.
TEST(ReportDiagnostic, EveryTemplateFramesItsArgument) {
    const std::vector<std::pair<std::string_view, std::string_view>> templates = {
        {CREATE_JOB_TEMPLATE, "CreateJobObject: "},
        {CONTROL_PIPE_TEMPLATE, "control pipe: "},
        {RESUME_THREAD_TEMPLATE, "ResumeThread: "},
        {WAIT_TEMPLATE, "wait: "},
    };
    for (const auto& [template_text, before] : templates) {
        SCOPED_TRACE(before);
        FakePlatform fake;
        fake.messages[{NULL_HANDLE, 5}] = u"Access is denied.\r\n";
        report_diagnostic(fake, template_text, IoError::os(5));
        EXPECT_EQ(std::string(before) + "Access is denied. (os error 5)\n",
                  fake.written(fake.std_error));
    }
}

// A null standard-error handle silently drops each of the six pieces. This is not fatal, unlike
// the invalid handle in the last test.
TEST(ReportDiagnostic, NoStandardErrorDropsTheWholeLine) {
    FakePlatform fake;
    fake.std_error = NULL_HANDLE;
    report_diagnostic(fake, CONTROL_PIPE_TEMPLATE, IoError::os(2));
    // Each piece is tried, and dropped, on its own.
    EXPECT_EQ(6u, fake.calls_named("GetStdHandle").size());
    EXPECT_TRUE(fake.calls_named("NtWriteFile").empty());
    EXPECT_TRUE(fake.calls_named("fast_fail").empty());
}

// The first write puts out only 3 bytes, "con". The retry for the rest of the piece fails with an
// invalid handle, so that remainder is dropped, and every later piece is still written.
TEST(ReportDiagnostic, InvalidHandleMidLineDropsThatPieceAndGoesOn) {
    FakePlatform fake;
    fake.messages[{NULL_HANDLE, 2}] = NOT_FOUND;
    Step partial;
    partial.count = 3;
    fake.script("NtWriteFile", partial);
    fake.script("NtWriteFile", nt_status(HANDLE_INVALID));
    fake.nt_status_errors[HANDLE_INVALID] = win::ERROR_INVALID_HANDLE;

    report_diagnostic(fake, CONTROL_PIPE_TEMPLATE, IoError::os(2));

    EXPECT_EQ("con" + std::string(NOT_FOUND_TRIMMED) + " (os error 2)\n",
              fake.written(fake.std_error));
    EXPECT_TRUE(fake.calls_named("fast_fail").empty());
}

// The first write fails with a broken pipe, so the process ends by fast fail 7 with
// STACK_BUFFER_OVERRUN. The fatal report carries the system text for error 109, and no
// FormatMessageW lookup is made for the line's own error 2.
TEST(ReportDiagnostic, FailedWriteEndsTheProcessWithAFatalReport) {
    FakePlatform fake;
    fake.messages[{NULL_HANDLE, 109}] = u"The pipe has been ended.\r\n";
    fake.script("NtWriteFile", nt_status(PIPE_BROKEN));
    fake.nt_status_errors[PIPE_BROKEN] = win::ERROR_BROKEN_PIPE;

    const auto ended =
        process_end_of([&] { report_diagnostic(fake, CONTROL_PIPE_TEMPLATE, IoError::os(2)); });

    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(win::STATUS_STACK_BUFFER_OVERRUN, ended->status);
    expect_fatal_report(fake.written(fake.std_error),
                        "failed printing to stderr: The pipe has been ended. (os error 109)");
    // No later piece of the line: the argument's text is never looked up.
    EXPECT_EQ((std::vector<std::string>{"FormatMessageW(0x1200, NULL, 109, 0, ptr, 2048, NULL)"}),
              fake.calls_named("FormatMessageW"));
    EXPECT_EQ("fast_fail(7)", fake.calls().back());
}

// The two default steps let the prefix and system text through, and the third write fails. No
// message is registered for 109, so the report falls back to the form that names the lookup's own
// error. The part already written stays ahead of it.
TEST(ReportDiagnostic, FailureLaterInTheLineKeepsWhatWasWritten) {
    FakePlatform fake;
    fake.messages[{NULL_HANDLE, 2}] = NOT_FOUND;
    fake.script("NtWriteFile", Step{});
    fake.script("NtWriteFile", Step{});
    fake.script("NtWriteFile", nt_status(PIPE_BROKEN));
    fake.nt_status_errors[PIPE_BROKEN] = win::ERROR_BROKEN_PIPE;

    const auto ended =
        process_end_of([&] { report_diagnostic(fake, CONTROL_PIPE_TEMPLATE, IoError::os(2)); });

    ASSERT_TRUE(ended.has_value());
    const std::string written = fake.written(fake.std_error);
    const std::string line_so_far = "control pipe: " + std::string(NOT_FOUND_TRIMMED);
    ASSERT_EQ(line_so_far, written.substr(0, line_so_far.size()));
    expect_fatal_report(written.substr(line_so_far.size()),
                        "failed printing to stderr: OS Error 109 (FormatMessageW() returned "
                        "error 317) (os error 109)");
}

// A write that reports zero bytes counts as a failure rather than something to retry, and ends the
// process with the whole-buffer message.
TEST(ReportDiagnostic, ZeroByteWriteEndsTheProcessWithAFatalReport) {
    FakePlatform fake;
    Step nothing;
    nothing.count = 0;
    fake.script("NtWriteFile", nothing);

    const auto ended =
        process_end_of([&] { report_diagnostic(fake, USAGE_TEMPLATE, "missing --control"); });

    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    expect_fatal_report(fake.written(fake.std_error),
                        "failed printing to stderr: failed to write whole buffer");
}

// INVALID_HANDLE_VALUE with ERROR_ACCESS_DENIED from GetStdHandle is fatal, unlike the null
// handle, which is dropped silently.
TEST(ReportDiagnostic, InvalidStandardErrorWithAnotherErrorIsFatal) {
    FakePlatform fake;
    fake.script("GetStdHandle", Step::invalid_handle(win::ERROR_ACCESS_DENIED));
    const auto ended =
        process_end_of([&] { report_diagnostic(fake, USAGE_TEMPLATE, "missing --control"); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(win::STATUS_STACK_BUFFER_OVERRUN, ended->status);
}

}  // namespace
}  // namespace bjl
