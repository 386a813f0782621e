// A walk through what brevant-job-launcher does for a controller: it starts
// a small process tree through the launcher, shows the report line, ends the
// tree by closing the pipe, and then lets a child exit by itself.

#include <windows.h>

#include <cstdio>
#include <string>

#include <brevant/controller.h>

#include "launch_harness.h"

using namespace bjl::test;

namespace {

// Shows a line feed as \n, leaves every other byte as it is, and wraps the result in quotes.
std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return "\"" + out + "\"";
}

const char* yes_no(bool value) { return value ? "yes" : "no"; }

// 7 prints as "7 (0x00000007)".
std::string status_text(DWORD status) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lu (0x%08lX)", static_cast<unsigned long>(status),
                  static_cast<unsigned long>(status));
    return buffer;
}

/// Asks the demonstration child (through its environment, so its command
/// line stays exactly what the launcher built) to start a grandchild, and
/// then to sleep or to exit with a code.
brevant::LaunchRequest tree_request(const std::wstring& report, const wchar_t* exit_code) {
    // CreateProcessW gets no environment block, so the launcher inherits this process's
    // environment. A null value deletes a variable, so the sleep and exit settings of one run do
    // not carry into the next.
    SetEnvironmentVariableW(L"BJL_PROBE_REPORT", report.c_str());
    SetEnvironmentVariableW(L"BJL_PROBE_SPAWN", L"1");
    SetEnvironmentVariableW(L"BJL_PROBE_SLEEP_MS", exit_code == nullptr ? L"60000" : nullptr);
    SetEnvironmentVariableW(L"BJL_PROBE_EXIT", exit_code);
    brevant::LaunchRequest request;
    request.launcher_path = launcher_path();
    // The second element contains a space, so the built command line has to quote it to keep it
    // one element.
    request.command = {to_u16(probe_child_path()), u"hello world"};
    return request;
}

// Only three kinds have their own text; every other kind prints as "something else".
const char* kind_text(brevant::EndKind kind) {
    switch (kind) {
        case brevant::EndKind::ChildExited: return "the child exited by itself";
        case brevant::EndKind::KilledOnRequest: return "the tree was ended on request";
        case brevant::EndKind::SpawnFailed: return "no child could be created";
        default: return "something else";
    }
}

// Passes only when wait reports KilledOnRequest after end_tree; it prints process states before
// and after.
int tree_ended_by_controller() {
    std::printf("== 1. The controller ends a running tree by closing its end of the pipe\n");
    const std::wstring report = scratch_folder() + L"\\child-report";
    auto launched = brevant::launch(tree_request(report, nullptr));
    if (!std::holds_alternative<brevant::RunningChild>(launched)) {
        std::printf("the launch did not give a running child\n");
        return 1;
    }
    auto& running = std::get<brevant::RunningChild>(launched);
    std::printf("report line: %s\n", printable(running.report_line()).c_str());
    // Waits up to 10000 ms for the child's report file, which gives its pid and the grandchild's.
    const auto child = wait_probe_report(report, 10000);
    if (!child) {
        std::printf("the child never reported\n");
        return 1;
    }
    std::printf("child %lu running: %s; grandchild %lu running: %s\n", child->pid,
                yes_no(process_running(child->pid)), child->grandchild,
                yes_no(process_running(child->grandchild)));
    std::printf("controller: closing its end of the pipe\n");
    // The child was asked to sleep 60000 ms, so the tree is still running here. Closing the pipe
    // is what ends it.
    running.end_tree();
    const auto end = running.wait();
    // Gives each process up to 10 s to disappear before its state is printed.
    wait_process_gone(child->pid, 10000);
    wait_process_gone(child->grandchild, 10000);
    if (!std::holds_alternative<brevant::LaunchEnd>(end)) return 1;
    const auto& outcome = std::get<brevant::LaunchEnd>(end);
    std::printf("launcher status: %s: %s\n", status_text(outcome.status).c_str(),
                kind_text(outcome.kind));
    std::printf("child running: %s; grandchild running: %s\n\n",
                yes_no(process_running(child->pid)), yes_no(process_running(child->grandchild)));
    return outcome.kind == brevant::EndKind::KilledOnRequest ? 0 : 1;
}

// wait is called without end_tree, so this passes only when the outcome is ChildExited with
// exit_code 7.
int child_exits_by_itself() {
    std::printf("== 2. The child exits by itself with 7, leaving a grandchild behind\n");
    const std::wstring report = scratch_folder() + L"\\child-report";
    auto launched = brevant::launch(tree_request(report, L"7"));
    if (!std::holds_alternative<brevant::RunningChild>(launched)) return 1;
    auto& running = std::get<brevant::RunningChild>(launched);
    std::printf("report line: %s\n", printable(running.report_line()).c_str());
    const auto end = running.wait();
    if (!std::holds_alternative<brevant::LaunchEnd>(end)) return 1;
    const auto& outcome = std::get<brevant::LaunchEnd>(end);
    std::printf("launcher status: %s: %s\n", status_text(outcome.status).c_str(),
                kind_text(outcome.kind));
    // The child has already exited, so its report file should be complete by now.
    if (const auto child = wait_probe_report(report, 10000)) {
        wait_process_gone(child->grandchild, 10000);
        std::printf("grandchild %lu running: %s\n\n", child->grandchild,
                    yes_no(process_running(child->grandchild)));
    }
    return outcome.kind == brevant::EndKind::ChildExited && outcome.exit_code == 7 ? 0 : 1;
}

int rejected_command_line() {
    std::printf("== 3. A rejected command line\n");
    LaunchSpec spec;
    spec.arguments = {u"--", u"prog"};
    const RunResult result = run_to_end(spec);
    std::printf("standard error: %s\n", printable(result.stderr_bytes).c_str());
    std::printf("launcher status: %s\n",
                result.status ? status_text(*result.status).c_str() : "none");
    // 2 is the status classify_end reads, with no report, as UsageRejected.
    return result.status == 2u ? 0 : 1;
}

}  // namespace

int wmain() {
    // Each run returns 0 or 1, so failures counts how many of the three went wrong.
    int failures = tree_ended_by_controller();
    failures += child_exits_by_itself();
    failures += rejected_command_line();
    std::printf("%s\n", failures == 0 ? "demonstration finished: all as expected"
                                      : "demonstration finished: SOMETHING WAS NOT AS EXPECTED");
    return failures == 0 ? 0 : 1;
}
