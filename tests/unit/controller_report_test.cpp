// The controller library's reading of the launcher: report lines are taken
// only in their exact forms, and the exit status is read in the light of
// what the pipe showed.

#include <brevant/controller.h>

#include <gtest/gtest.h>

namespace brevant {
namespace {

using Form = Report::Form;

// Report holds the form, a signed 32-bit field and an unsigned 32-bit field. An ok line fills only
// the unsigned field, a spawn-failed line only the signed one, and a degraded line both. The
// INT32_MIN, INT32_MAX and 4294967295 rows show each field accepts its full range.
TEST(ControllerReportLine, AcceptsExactlyTheThreeForms) {
    struct Case {
        std::string line;
        Report expected;
    };
    const std::vector<Case> cases = {
        {"ok 4242\n", {Form::Ok, 0, 4242}},
        {"ok 0\n", {Form::Ok, 0, 0}},
        {"ok 4294967295\n", {Form::Ok, 0, 4294967295u}},
        {"degraded 5 4242\n", {Form::Degraded, 5, 4242}},
        {"degraded -2147483648 4294967295\n", {Form::Degraded, INT32_MIN, 4294967295u}},
        {"degraded 2147483647 1\n", {Form::Degraded, INT32_MAX, 1}},
        {"spawn-failed 2\n", {Form::SpawnFailed, 2, 0}},
        {"spawn-failed 0\n", {Form::SpawnFailed, 0, 0}},
        {"spawn-failed -1\n", {Form::SpawnFailed, -1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto parsed = parse_report_line(c.line);
        ASSERT_TRUE(std::holds_alternative<Report>(parsed));
        EXPECT_EQ(c.expected, std::get<Report>(parsed));
    }
}

// A line is accepted only if it ends in exactly one LF, uses single spaces, and has no sign but a
// minus. The minus is allowed only on the signed field, and never as -0. Leading zeros, values out
// of range, wrong case, wrong word counts and over-long lines are all rejected.
TEST(ControllerReportLine, RejectsEverythingElse) {
    const std::vector<std::string> lines = {
        "",
        "ok 4242",                              // no line feed before the pipe closed
        "ok 4242\n\n",                          // trailing bytes
        "ok 4242\r\n",
        "ok 4242 \n",
        "ok  4242\n",
        "ok +4242\n",                           // a sign where none belongs
        "ok -1\n",
        "ok 04242\n",                           // leading zero
        "ok 4294967296\n",                      // out of range
        "ok \n",
        "OK 4242\n",
        "ok\n",
        "degraded 5\n",
        "degraded 05 1\n",
        "degraded -0 1\n",
        "degraded -2147483649 1\n",
        "degraded 2147483648 1\n",
        "degraded 5 4242 7\n",
        "spawn-failed\n",
        "spawn-failed 2 3\n",
        "spawn-failed +2\n",
        "spawned 2\n",
        "degraded -2147483648 42949672950\n",   // 33 bytes: longer than any report
        std::string(40, 'x') + "\n",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(std::holds_alternative<ProtocolError>(parse_report_line(line)));
    }
}

// The same status reads differently depending on the report. 0x4A4C0003 with no report is
// ReportNotDelivered, but after an ok or degraded report it is KilledOnRequest. 0x4A4C0002 after
// spawn-failed is SpawnFailed, but after ok it is ResumeFailed. A crash status is LauncherCrashed
// even after spawn-failed, and 0 without an ok report is Unexpected.
TEST(ControllerLaunchEnd, ReadsTheStatusWithWhatThePipeShowed) {
    const Report ok{Form::Ok, 0, 7};
    const Report degraded{Form::Degraded, 5, 7};
    const Report spawn_failed{Form::SpawnFailed, 2, 0};
    struct Case {
        std::optional<Report> report;
        std::uint32_t status;
        EndKind kind;
    };
    const std::vector<Case> cases = {
        {std::nullopt, 2, EndKind::UsageRejected},
        {std::nullopt, 0x4A4C0001, EndKind::SetupFailed},
        {std::nullopt, 0x4A4C0003, EndKind::ReportNotDelivered},
        {std::nullopt, 0xC0000409, EndKind::LauncherCrashed},
        {std::nullopt, 0xC00000FD, EndKind::LauncherStackOverflow},
        {std::nullopt, 0, EndKind::Unexpected},
        {spawn_failed, 0x4A4C0002, EndKind::SpawnFailed},
        {spawn_failed, 0xC0000409, EndKind::LauncherCrashed},
        {spawn_failed, 0, EndKind::Unexpected},
        {ok, 0x4A4C0003, EndKind::KilledOnRequest},
        {ok, 0x4A4C0002, EndKind::ResumeFailed},
        {ok, 0, EndKind::ChildExited},
        {ok, 2, EndKind::ChildExited},
        {degraded, 0xFFFFFFFF, EndKind::ChildExited},
        {degraded, 0x4A4C0003, EndKind::KilledOnRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const LaunchEnd end = classify_end(c.report, c.status);
        EXPECT_EQ(c.kind, end.kind);
        EXPECT_EQ(c.status, end.status);
        // The child's exit code is the raw status, even 0xFFFFFFFF after a degraded report. The
        // spawn error code is the report's signed field, 2.
        if (c.kind == EndKind::ChildExited) {
            EXPECT_EQ(c.status, end.exit_code);
        }
        if (c.kind == EndKind::SpawnFailed) {
            EXPECT_EQ(2, end.error_code);
        }
    }
}

// The launcher path is always quoted, even without a space. An empty element becomes "" and inner
// QUOTEs are escaped. No line is built when the path holds a QUOTE, the pipe name is --, the
// element list is empty, or the program name is empty.
TEST(ControllerCommandLine, QuotesSoTheLauncherReadsBackEachElement) {
    EXPECT_EQ(u"\"C:\\bin\\brevant-job-launcher.exe\" --control jobs-17 -- prog \"a b\" \"\"",
              launcher_command_line(u"C:\\bin\\brevant-job-launcher.exe", u"jobs-17", false,
                                    {u"prog", u"a b", u""}));
    EXPECT_EQ(u"\"C:\\my dir\\l.exe\" --control p --verbatim -- \"say \\\"hi\\\"\"",
              launcher_command_line(u"C:\\my dir\\l.exe", u"p", true, {u"say \"hi\""}));
    EXPECT_EQ(std::nullopt, launcher_command_line(u"C:\\a\"b.exe", u"p", false, {u"prog"}));
    EXPECT_EQ(std::nullopt, launcher_command_line(u"l.exe", u"--", false, {u"prog"}));
    EXPECT_EQ(std::nullopt, launcher_command_line(u"l.exe", u"p", false, {}));
    EXPECT_EQ(std::nullopt, launcher_command_line(u"l.exe", u"p", false, {u""}));
}

}  // namespace
}  // namespace brevant
