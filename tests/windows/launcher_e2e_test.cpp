// The whole launcher under Wine, driven by a controller and watched from the
// outside: report lines, statuses, standard error, the child's command line
// as the child reads it, and the process tree dying. Ordinary launches go
// through the controller library; the faults a library would never make
// (no pipe, a busy pipe, no standard handles, a controller that vanishes
// before the report) go through the test harness, which can make them.

#include <brevant/controller.h>

#include <gtest/gtest.h>

#include "launch_harness.h"
#include "launcher/child_command_line.h"
#include "runtime/command_line.h"

namespace bjl::test {
namespace {

// Status the tests expect when the launcher ends the child itself. The exit-code test also has the
// child return this very value, so the status alone cannot separate the two; the library's end
// kind can.
constexpr DWORD CHILD_KILLED = 0x4A4C0003;

/// The system's text for an error code, trimmed as the launcher trims it.
std::string system_text(DWORD code) {
    wchar_t buffer[2048] = {};
    // With language 0 and inserts ignored; if the call fails, n is 0 and the text comes out empty.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, 2048, nullptr);
    char utf8[8192] = {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), utf8,
                                          sizeof utf8, nullptr, nullptr);
    std::string text(utf8, static_cast<std::size_t>(bytes));
    // Only trailing tab, line feed, form feed, carriage return and space are removed.
    while (!text.empty() && std::string_view("\t\n\f\r ").find(text.back()) != std::string::npos) {
        text.pop_back();
    }
    return text;
}

std::string pid_text(DWORD pid) { return std::to_string(pid); }

// Members initialise in declaration order, so folder exists before report is built from it; each
// Probe gets its own scratch folder, so report files never mix between runs.
struct Probe {
    std::wstring folder = scratch_folder();
    std::wstring report = folder + L"\\probe-report";
    std::map<std::wstring, std::wstring> environment = {{L"BJL_PROBE_REPORT", report}};
};

/// The probe's steering variables in this process's environment, which the
/// launcher and so the child inherit, removed again when the test is done.
class ProbeEnvironment {
public:
    explicit ProbeEnvironment(const std::map<std::wstring, std::wstring>& variables)
        : variables_(variables) {
        for (const auto& [name, value] : variables_) SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    ~ProbeEnvironment() {
        for (const auto& [name, value] : variables_) SetEnvironmentVariableW(name.c_str(), nullptr);
    }

private:
    std::map<std::wstring, std::wstring> variables_;
};

/// Starts the probe through the controller library, as a controller would.
std::variant<brevant::RunningChild, brevant::LaunchEnd, brevant::Error> launch_probe(
    std::vector<std::u16string> arguments = {}) {
    brevant::LaunchRequest request;
    request.launcher_path = launcher_path();
    // The probe path comes first, then each argument as its own element.
    request.command = {to_u16(probe_child_path())};
    request.command.insert(request.command.end(), arguments.begin(), arguments.end());
    return brevant::launch(request);
}

brevant::LaunchEnd wait_end(brevant::RunningChild& child) {
    auto end = child.wait();
    if (auto* error = std::get_if<brevant::Error>(&end)) {
        ADD_FAILURE() << error->what << ": " << error->code;
        // The error is recorded as a failure and a default LaunchEnd is returned, so the checks
        // that follow fail on its values instead of std::get throwing.
        return {};
    }
    return std::get<brevant::LaunchEnd>(end);
}

LaunchSpec probe_launch(const Probe& probe, std::vector<std::u16string> child_arguments = {}) {
    LaunchSpec spec;
    // The Launch replaces {pipe} with its pipe's name; everything after "--" is the child's
    // command.
    spec.arguments = {u"--control", u"{pipe}", u"--", to_u16(probe_child_path())};
    for (auto& argument : child_arguments) spec.arguments.push_back(std::move(argument));
    spec.environment = probe.environment;
    return spec;
}

TEST(LauncherEndToEnd, ChildExitCodesPassThroughBitForBit) {
    // The codes include values above 0x7FFFFFFF, the largest DWORD and CHILD_KILLED's own value,
    // each expected back unchanged, and a fresh probe and environment are used for each.
    for (const DWORD code : {0u, 7u, 2u, 259u, 0x80000000u, 0xFFFFFFFFu, 0x4A4C0003u}) {
        SCOPED_TRACE(code);
        Probe probe;
        ProbeEnvironment environment(
            {{L"BJL_PROBE_REPORT", probe.report}, {L"BJL_PROBE_EXIT", std::to_wstring(code)}});
        auto launched = launch_probe();
        ASSERT_TRUE(std::holds_alternative<brevant::RunningChild>(launched));
        auto& running = std::get<brevant::RunningChild>(launched);
        const auto child = wait_probe_report(probe.report, 10000);
        ASSERT_TRUE(child.has_value());
        // The report line must carry the child's own pid, as the probe wrote it about itself.
        EXPECT_EQ("ok " + pid_text(child->pid) + "\n", running.report_line());
        const brevant::LaunchEnd end = wait_end(running);
        EXPECT_EQ(code, end.status);
        EXPECT_EQ("", end.stderr_text);
    }
}

TEST(LauncherEndToEnd, ClosingThePipeKillsChildAndGrandchild) {
    Probe probe;
    // The long sleep keeps child and grandchild alive, so once end_tree is called their being gone
    // can only come from it.
    ProbeEnvironment environment({{L"BJL_PROBE_REPORT", probe.report},
                                  {L"BJL_PROBE_SPAWN", L"1"},
                                  {L"BJL_PROBE_SLEEP_MS", L"60000"}});
    auto launched = launch_probe();
    ASSERT_TRUE(std::holds_alternative<brevant::RunningChild>(launched));
    auto& running = std::get<brevant::RunningChild>(launched);
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ("ok " + pid_text(child->pid) + "\n", running.report_line());
    ASSERT_NE(0u, child->grandchild);
    EXPECT_TRUE(process_running(child->pid));
    EXPECT_TRUE(process_running(child->grandchild));

    running.end_tree();
    const brevant::LaunchEnd end = wait_end(running);
    EXPECT_EQ(CHILD_KILLED, end.status);
    EXPECT_EQ(brevant::EndKind::KilledOnRequest, end.kind);
    EXPECT_TRUE(wait_process_gone(child->pid, 10000));
    EXPECT_TRUE(wait_process_gone(child->grandchild, 10000));
    EXPECT_EQ("", end.stderr_text);
}

TEST(LauncherEndToEnd, GrandchildLeftBehindDiesWithTheJob) {
    Probe probe;
    probe.environment[L"BJL_PROBE_SPAWN"] = L"1";
    probe.environment[L"BJL_PROBE_EXIT"] = L"7";
    // With no sleep set, the child exits 7 while the grandchild it spawned may still run; the
    // run's status is the child's, and the grandchild must still be gone within 10 seconds.
    const RunResult result = run_to_end(probe_launch(probe));
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());
    ASSERT_NE(0u, child->grandchild);
    EXPECT_EQ(std::optional<DWORD>(7), result.status);
    EXPECT_TRUE(wait_process_gone(child->grandchild, 10000));
}

TEST(LauncherEndToEnd, KillingTheLauncherTakesTheTreeWithIt) {
    Probe probe;
    probe.environment[L"BJL_PROBE_SPAWN"] = L"1";
    probe.environment[L"BJL_PROBE_SLEEP_MS"] = L"60000";
    Launch launch(probe_launch(probe));
    ASSERT_TRUE(launch.wait_connected());
    EXPECT_EQ("ok ", launch.read_report().substr(0, 3));
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());

    // The launcher is killed from outside and runs no cleanup of its own, yet its status must be
    // the given 99 and the whole tree must still go.
    HANDLE launcher = OpenProcess(PROCESS_TERMINATE, FALSE, launch.launcher_pid());
    ASSERT_NE(nullptr, launcher);
    TerminateProcess(launcher, 99);
    CloseHandle(launcher);
    EXPECT_EQ(std::optional<DWORD>(99), launch.wait_exit());
    EXPECT_TRUE(wait_process_gone(child->pid, 10000));
    EXPECT_TRUE(wait_process_gone(child->grandchild, 10000));
}

TEST(LauncherEndToEnd, MissingProgramIsReportedOnThePipeOnly) {
    LaunchSpec spec;
    spec.arguments = {u"--control", u"{pipe}", u"--", to_u16(program_folder() + L"\\missing.exe")};
    const RunResult result = run_to_end(spec);
    EXPECT_TRUE(result.connected);
    // The failure code reaches the controller only through the report line; stdout and stderr stay
    // empty.
    EXPECT_EQ("spawn-failed 2\n", result.report);
    EXPECT_EQ(std::optional<DWORD>(0x4A4C0002), result.status);
    EXPECT_EQ("", result.stderr_bytes);
    EXPECT_EQ("", result.stdout_bytes);
}

TEST(LauncherEndToEnd, ProgramNotFoundOnThePathGivesError2) {
    LaunchSpec spec;
    // A bare name that the search does not find gives the same report and status as a missing
    // file.
    spec.arguments = {u"--control", u"{pipe}", u"--", u"no-such-program-bjl.exe"};
    const RunResult result = run_to_end(spec);
    EXPECT_EQ("spawn-failed 2\n", result.report);
    EXPECT_EQ(std::optional<DWORD>(0x4A4C0002), result.status);
    EXPECT_EQ("", result.stderr_bytes);
    EXPECT_EQ("", result.stdout_bytes);
}

TEST(LauncherEndToEnd, MissingPipeFailsSetupWithoutAChild) {
    Probe probe;
    LaunchSpec spec = probe_launch(probe);
    // With no pipe the launcher never connects, writes its single setup line to stderr and starts
    // no child, so the probe's report file never appears.
    spec.create_pipe = false;
    const RunResult result = run_to_end(spec);
    EXPECT_FALSE(result.connected);
    EXPECT_EQ(std::optional<DWORD>(0x4A4C0001), result.status);
    EXPECT_EQ("control pipe: " + system_text(2) + " (os error 2)\n", result.stderr_bytes);
    EXPECT_FALSE(file_exists(probe.report));
}

TEST(LauncherEndToEnd, BusyPipeFailsSetupWithoutAChild) {
    Probe probe;
    probe.environment[L"BJL_PROBE_SLEEP_MS"] = L"60000";
    // The first launch holds the only pipe instance connected while its child sleeps, so the name
    // is taken for anyone else.
    Launch first(probe_launch(probe));
    ASSERT_TRUE(first.wait_connected());
    EXPECT_EQ("ok ", first.read_report().substr(0, 3));

    Probe second_probe;
    LaunchSpec spec = probe_launch(second_probe);
    spec.create_pipe = false;
    // arguments[1] is the {pipe} slot; naming the first launch's pipe makes the second launcher
    // open a busy pipe.
    spec.arguments[1] = to_u16(first.pipe_name());
    const RunResult result = run_to_end(spec);
    EXPECT_EQ(std::optional<DWORD>(0x4A4C0001), result.status);
    EXPECT_EQ("control pipe: " + system_text(231) + " (os error 231)\n", result.stderr_bytes);
    EXPECT_FALSE(file_exists(second_probe.report));
    // Closing the first pipe makes the first launcher end its sleeping child, which gives
    // CHILD_KILLED.
    first.close_pipe();
    EXPECT_EQ(std::optional<DWORD>(CHILD_KILLED), first.wait_exit());
}

TEST(LauncherEndToEnd, NoStandardHandlesGivesASpawnFailure) {
    Probe probe;
    LaunchSpec spec = probe_launch(probe);
    spec.no_std_handles = true;
    const RunResult result = run_to_end(spec);
    // Without standard handles the launcher still connects and reports; the failure is in starting
    // the child, which never writes its report.
    EXPECT_EQ("spawn-failed 6\n", result.report);
    EXPECT_EQ(std::optional<DWORD>(0x4A4C0002), result.status);
    EXPECT_FALSE(file_exists(probe.report));
}

TEST(LauncherEndToEnd, BytesFromTheControllerAreDiscarded) {
    Probe probe;
    probe.environment[L"BJL_PROBE_SLEEP_MS"] = L"1500";
    probe.environment[L"BJL_PROBE_EXIT"] = L"5";
    Launch launch(probe_launch(probe));
    ASSERT_TRUE(launch.wait_connected());
    // Bytes written before the report and 1000 more after it, which fit in the 4096-byte buffer so
    // the write completes unread, must change nothing: the probe sleeps 1.5 seconds and its status
    // 5 comes back.
    EXPECT_TRUE(launch.send("stop\nkill\n\0x"));
    EXPECT_EQ("ok ", launch.read_report().substr(0, 3));
    EXPECT_TRUE(launch.send(std::string(1000, 'q')));
    EXPECT_EQ(std::optional<DWORD>(5), launch.wait_exit());
}

TEST(LauncherEndToEnd, ControllerGoneBeforeTheReportMeansTheChildNeverRuns) {
    Probe probe;
    LaunchSpec spec = probe_launch(probe);
    // With no buffer in the pipe the report write completes only when the
    // controller reads it, so however long the controller waits before it
    // closes, the report is never delivered.
    spec.pipe_buffer_size = 0;
    Launch launch(spec);
    ASSERT_TRUE(launch.wait_connected());
    Sleep(500);
    launch.close_pipe();
    EXPECT_EQ(std::optional<DWORD>(CHILD_KILLED), launch.wait_exit());
    EXPECT_EQ("", launch.stderr_bytes());
    // A short pause leaves time for any started child to write its report, so its absence shows
    // that no child ran.
    Sleep(200);
    EXPECT_FALSE(file_exists(probe.report));
}

TEST(LauncherEndToEnd, ArgumentsReachTheChildExactly) {
    // Covers spaces, tabs, empty strings, quotes, backslash runs before a quote and at the end,
    // text outside the basic plane, lone surrogates and strings that look like launcher options.
    const std::vector<std::u16string> arguments = {
        u"plain",
        u"with space",
        u"tab\there",
        u"",
        u"say \"hi\"",
        u"\"",
        u"back\\slash",
        u"trailing\\",
        u"spaced trailing\\\\",
        u"run\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\"quote",
        u"\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\ end",
        u"non-ascii \u00e9\u4e2d\U0001F600",
        std::u16string(u"lone ") + char16_t(0xD800) + u" high",
        std::u16string(u"lone") + char16_t(0xDC00),
        u"--control",
        u"--",
        u"",
    };
    Probe probe;
    ProbeEnvironment environment({{L"BJL_PROBE_REPORT", probe.report}});
    auto launched = launch_probe(arguments);
    ASSERT_TRUE(std::holds_alternative<brevant::RunningChild>(launched));
    EXPECT_EQ(0u, wait_end(std::get<brevant::RunningChild>(launched)).status);
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());

    std::vector<std::u16string> elements = {to_u16(probe_child_path())};
    elements.insert(elements.end(), arguments.begin(), arguments.end());
    // The child's command line must equal what build_command_line makes from the same elements,
    // and splitting it must give back each element in order.
    EXPECT_EQ(build_command_line(elements, false), child->command_line);

    const auto split = split_command_line(child->command_line.c_str(), [] {
        return std::optional<std::u16string>();
    });
    ASSERT_EQ(elements.size(), split.size());
    for (std::size_t i = 0; i < elements.size(); ++i) EXPECT_EQ(elements[i], to_utf16(split[i]));
}

TEST(LauncherEndToEnd, CRuntimeArgvOfTheChildMatches) {
    const std::vector<std::u16string> arguments = {u"a b", u"", u"x\\\"y", u"c\\\\", u"d e\\"};
    Probe probe;
    // The result is not checked; what counts is the argv the probe got from its C runtime.
    run_to_end(probe_launch(probe, arguments));
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());
    ASSERT_EQ(arguments.size() + 1, child->argv.size());
    // argv[0] is the program and is skipped; every other element must match its argument.
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(arguments[i], child->argv[i + 1]);
}

TEST(LauncherEndToEnd, VerbatimModeJoinsElementsUnchanged) {
    Probe probe;
    LaunchSpec spec;
    spec.arguments = {u"--verbatim", u"--control", u"{pipe}", u"--", to_u16(probe_child_path()),
                      u"\"a b\"", u"", u"x\\\"y", u"c d"};
    spec.environment = probe.environment;
    const RunResult result = run_to_end(spec);
    const auto child = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(std::optional<DWORD>(0), result.status);
    // Verbatim mode joins elements with single spaces and adds no quoting: the empty element
    // leaves two spaces in a row, and quotes and backslashes pass as written.
    EXPECT_EQ(to_u16(probe_child_path()) + u" \"a b\"  x\\\"y c d", child->command_line);
}

}  // namespace
}  // namespace bjl::test
