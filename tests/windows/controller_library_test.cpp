// The controller library against the real launcher under Wine.

#include <brevant/controller.h>

#include <gtest/gtest.h>

#include "launch_harness.h"

namespace bjl::test {
namespace {

using brevant::EndKind;
using Environment = std::map<std::wstring, std::wstring>;

// Probe settings are set as environment variables of this test process, which the launched probe
// is expected to read. report is where the probe writes its report.
struct ProbeRequest {
    std::wstring report = scratch_folder() + L"\\probe-report";
    brevant::LaunchRequest request;

    explicit ProbeRequest(Environment environment) {
        // The report variable is always set, overriding any value the caller passed.
        environment[L"BJL_PROBE_REPORT"] = report;
        for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
        request.launcher_path = launcher_path();
        request.command = {to_u16(probe_child_path()), u"an argument"};
    }
    ~ProbeRequest() {
        // Clears all four probe variables, including ones this request never set, so a later test
        // does not inherit leftover settings. A null value deletes a variable.
        for (const wchar_t* name : {L"BJL_PROBE_REPORT", L"BJL_PROBE_SPAWN", L"BJL_PROBE_SLEEP_MS",
                                    L"BJL_PROBE_EXIT"}) {
            SetEnvironmentVariableW(name, nullptr);
        }
    }
};

TEST(ControllerLibrary, LaunchesATreeAndEndsIt) {
    // The probe starts a grandchild and sleeps 60 s, so the tree is still running when end_tree is
    // called.
    ProbeRequest probe(Environment{{L"BJL_PROBE_SPAWN", L"1"}, {L"BJL_PROBE_SLEEP_MS", L"60000"}});
    auto launched = brevant::launch(probe.request);
    ASSERT_TRUE(std::holds_alternative<brevant::RunningChild>(launched));
    auto& child = std::get<brevant::RunningChild>(launched);
    EXPECT_EQ(brevant::Report::Form::Ok, child.report().form);
    const auto report = wait_probe_report(probe.report, 10000);
    ASSERT_TRUE(report.has_value());
    // The pid the probe reports must match the one the controller holds, which ties the report to
    // this launch.
    EXPECT_EQ(report->pid, child.pid());
    EXPECT_TRUE(process_running(report->grandchild));

    // After end_tree, wait must report KilledOnRequest, and both the child and the grandchild must
    // disappear.
    child.end_tree();
    const auto end = child.wait();
    ASSERT_TRUE(std::holds_alternative<brevant::LaunchEnd>(end));
    EXPECT_EQ(EndKind::KilledOnRequest, std::get<brevant::LaunchEnd>(end).kind);
    EXPECT_EQ("", std::get<brevant::LaunchEnd>(end).stderr_text);
    EXPECT_TRUE(wait_process_gone(report->pid, 10000));
    EXPECT_TRUE(wait_process_gone(report->grandchild, 10000));
}

TEST(ControllerLibrary, ChildExitCodeComesBackTyped) {
    ProbeRequest probe(Environment{{L"BJL_PROBE_EXIT", L"7"}});
    auto launched = brevant::launch(probe.request);
    ASSERT_TRUE(std::holds_alternative<brevant::RunningChild>(launched));
    const auto end = std::get<brevant::RunningChild>(launched).wait();
    ASSERT_TRUE(std::holds_alternative<brevant::LaunchEnd>(end));
    EXPECT_EQ(EndKind::ChildExited, std::get<brevant::LaunchEnd>(end).kind);
    EXPECT_EQ(7u, std::get<brevant::LaunchEnd>(end).exit_code);
}

TEST(ControllerLibrary, SpawnFailureEndsTheLaunchWithItsError) {
    brevant::LaunchRequest request;
    request.launcher_path = launcher_path();
    // A program that does not exist leads to a LaunchEnd of kind SpawnFailed that carries the OS
    // error code, not a controller Error.
    request.command = {to_u16(program_folder() + L"\\missing.exe")};
    const auto launched = brevant::launch(request);
    ASSERT_TRUE(std::holds_alternative<brevant::LaunchEnd>(launched));
    EXPECT_EQ(EndKind::SpawnFailed, std::get<brevant::LaunchEnd>(launched).kind);
    EXPECT_EQ(2, std::get<brevant::LaunchEnd>(launched).error_code);
}

TEST(ControllerLibrary, LauncherThatNeverConnectsIsReportedWithItsStderr) {
    brevant::LaunchRequest request;
    // launcher_path names a program that only writes a usage line and never connects. Its stderr
    // must come back word for word.
    request.launcher_path = program_folder() + L"\\usage_stand_in.exe";
    request.command = {u"prog"};
    const auto launched = brevant::launch(request);
    ASSERT_TRUE(std::holds_alternative<brevant::LaunchEnd>(launched));
    const auto& end = std::get<brevant::LaunchEnd>(launched);
    EXPECT_EQ(EndKind::UsageRejected, end.kind);
    EXPECT_EQ(
        "missing --control: brevant-job-launcher --control <pipe> [--verbatim] -- <program> "
        "<args...>\n",
        end.stderr_text);
}

TEST(ControllerLibrary, MissingLauncherIsAControllerError) {
    brevant::LaunchRequest request;
    request.launcher_path = program_folder() + L"\\no-launcher-here.exe";
    request.command = {u"prog"};
    // When the launcher itself cannot start, the result is a brevant::Error that names the step,
    // not a LaunchEnd.
    const auto launched = brevant::launch(request);
    ASSERT_TRUE(std::holds_alternative<brevant::Error>(launched));
    EXPECT_EQ("starting the launcher", std::get<brevant::Error>(launched).what);
    EXPECT_EQ(2u, std::get<brevant::Error>(launched).code);
}

TEST(ControllerLibrary, APipeNameTakenFirstMakesTheLaunchFail) {
    const std::wstring name = L"bjl-squatted-" + std::to_wstring(GetCurrentProcessId());
    // Creates the named pipe before the launch asks for the same name, which the launch must treat
    // as a failure to create its control pipe.
    HANDLE squatter = CreateNamedPipeW((L"\\\\.\\pipe\\" + name).c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0,
                                       nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, squatter);
    brevant::LaunchRequest request;
    request.launcher_path = launcher_path();
    request.command = {to_u16(probe_child_path())};
    request.pipe_name = name;
    const auto launched = brevant::launch(request);
    // Closed before the assertions, so a failing ASSERT cannot leave the pipe open.
    CloseHandle(squatter);
    ASSERT_TRUE(std::holds_alternative<brevant::Error>(launched));
    EXPECT_EQ("creating the control pipe", std::get<brevant::Error>(launched).what);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), std::get<brevant::Error>(launched).code);
}

}  // namespace
}  // namespace bjl::test
