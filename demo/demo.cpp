// A walk through what brevant-job-launcher does for a controller: it starts
// a small process tree through the launcher, shows the report line, ends the
// tree by closing the pipe, and then lets a child exit by itself.

#include <windows.h>

#include <cstdio>
#include <string>

#include "launch_harness.h"

using namespace bjl::test;

namespace {

std::string printable(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return "\"" + out + "\"";
}

const char* yes_no(bool value) { return value ? "yes" : "no"; }

std::string status_text(DWORD status) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%lu (0x%08lX)", static_cast<unsigned long>(status),
                  static_cast<unsigned long>(status));
    return buffer;
}

LaunchSpec tree_launch(const std::wstring& report, const wchar_t* exit_code, bool sleep) {
    LaunchSpec spec;
    spec.arguments = {u"--control", u"{pipe}", u"--", to_u16(probe_child_path()), u"hello world"};
    spec.environment = {{L"BJL_PROBE_REPORT", report}, {L"BJL_PROBE_SPAWN", L"1"}};
    if (sleep) spec.environment[L"BJL_PROBE_SLEEP_MS"] = L"60000";
    if (exit_code != nullptr) spec.environment[L"BJL_PROBE_EXIT"] = exit_code;
    return spec;
}

int tree_ended_by_controller() {
    std::printf("== 1. The controller ends a running tree by closing its end of the pipe\n");
    const std::wstring report = scratch_folder() + L"\\child-report";
    Launch launch(tree_launch(report, nullptr, true));
    std::printf("controller: created pipe %ls and started the launcher\n",
                launch.pipe_name().c_str());
    if (!launch.wait_connected()) {
        std::printf("the launcher never connected\n");
        return 1;
    }
    std::printf("report line: %s\n", printable(launch.read_report()).c_str());
    const auto child = wait_probe_report(report, 10000);
    if (!child) {
        std::printf("the child never reported\n");
        return 1;
    }
    std::printf("child %lu running: %s; grandchild %lu running: %s\n", child->pid,
                yes_no(process_running(child->pid)), child->grandchild,
                yes_no(process_running(child->grandchild)));
    std::printf("controller: closing its end of the pipe\n");
    launch.close_pipe();
    const auto status = launch.wait_exit();
    wait_process_gone(child->pid, 10000);
    wait_process_gone(child->grandchild, 10000);
    std::printf("launcher status: %s (0x4A4C0003: child killed)\n",
                status ? status_text(*status).c_str() : "none");
    std::printf("child running: %s; grandchild running: %s\n\n",
                yes_no(process_running(child->pid)), yes_no(process_running(child->grandchild)));
    return status == 0x4A4C0003u ? 0 : 1;
}

int child_exits_by_itself() {
    std::printf("== 2. The child exits by itself with 7, leaving a grandchild behind\n");
    const std::wstring report = scratch_folder() + L"\\child-report";
    const RunResult result = run_to_end(tree_launch(report, L"7", false));
    const auto child = wait_probe_report(report, 10000);
    std::printf("report line: %s\n", printable(result.report).c_str());
    std::printf("launcher status: %s (the child's own exit code)\n",
                result.status ? status_text(*result.status).c_str() : "none");
    if (child) {
        wait_process_gone(child->grandchild, 10000);
        std::printf("grandchild %lu running: %s\n\n", child->grandchild,
                    yes_no(process_running(child->grandchild)));
    }
    return result.status == 7u ? 0 : 1;
}

int rejected_command_line() {
    std::printf("== 3. A rejected command line\n");
    LaunchSpec spec;
    spec.arguments = {u"--", u"prog"};
    const RunResult result = run_to_end(spec);
    std::printf("standard error: %s\n", printable(result.stderr_bytes).c_str());
    std::printf("launcher status: %s\n",
                result.status ? status_text(*result.status).c_str() : "none");
    return result.status == 2u ? 0 : 1;
}

}  // namespace

int wmain() {
    int failures = tree_ended_by_controller();
    failures += child_exits_by_itself();
    failures += rejected_command_line();
    std::printf("%s\n", failures == 0 ? "demonstration finished: all as expected"
                                      : "demonstration finished: SOMETHING WAS NOT AS EXPECTED");
    return failures == 0 ? 0 : 1;
}
