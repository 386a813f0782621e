// The launcher under load: hundreds of launches in a row with every kind of
// ending, and a controller that floods the pipe while the child runs. Each
// launch is checked whole (report line, status, both output files) and every
// process it made must be gone when it ends.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launch_harness.h"

namespace bjl::test {
namespace {

constexpr DWORD SPAWN_FAILED = 0x4A4C0002;
constexpr DWORD CHILD_KILLED = 0x4A4C0003;
constexpr DWORD GONE_TIMEOUT_MS = 10000;

/// An open handle to a process, taken while it is known to run, so that a
/// later wait cannot meet another process that reused the id.
class ProcessWatch {
public:
    /// Wine refuses to open a process by its id for a short while after its
    /// creation (error 87), so the open is retried for up to `patience_ms`.
    explicit ProcessWatch(DWORD pid, DWORD patience_ms = GONE_TIMEOUT_MS) {
        const ULONGLONG deadline = GetTickCount64() + patience_ms;
        for (;;) {
            process_ = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
            if (process_ != nullptr || GetTickCount64() >= deadline) break;
            Sleep(10);
        }
    }
    ~ProcessWatch() {
        if (process_ != nullptr) CloseHandle(process_);
    }
    ProcessWatch(const ProcessWatch&) = delete;
    ProcessWatch& operator=(const ProcessWatch&) = delete;

    bool opened() const { return process_ != nullptr; }
    bool running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
    bool terminate(UINT exit_code) const { return TerminateProcess(process_, exit_code) != FALSE; }
    bool gone_within(DWORD timeout_ms) const {
        return WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
    }

private:
    HANDLE process_ = nullptr;
};

/// Ids of the running processes whose image is one of `images`.
std::set<DWORD> running_pids_of(const std::vector<std::wstring>& images) {
    std::set<DWORD> pids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return pids;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        for (const auto& image : images) {
            if (_wcsicmp(entry.szExeFile, image.c_str()) == 0) pids.insert(entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return pids;
}

/// Where the probe child of one launch writes its report. Scratch folders
/// are named after this process's id, which Wine hands out again in a later
/// run, so a report left by an earlier run is removed first.
struct Probe {
    Probe() {
        DeleteFileW(report.c_str());
        DeleteFileW((report + L".partial").c_str());
    }
    std::wstring folder = scratch_folder();
    std::wstring report = folder + L"\\probe-report";
    std::map<std::wstring, std::wstring> environment = {{L"BJL_PROBE_REPORT", report}};
};

/// The probe's report, read again while it shows no process id: the report
/// appears under its final name while the rename still holds it open for
/// deletion, and until that handle is closed an open without
/// FILE_SHARE_DELETE fails, so it reads as empty.
std::optional<ProbeReport> wait_child_report(const Probe& probe) {
    const ULONGLONG deadline = GetTickCount64() + GONE_TIMEOUT_MS;
    for (;;) {
        auto report = wait_probe_report(probe.report, GONE_TIMEOUT_MS);
        if (!report || report->pid != 0 || GetTickCount64() >= deadline) return report;
        Sleep(10);
    }
}

LaunchSpec probe_launch(const Probe& probe) {
    LaunchSpec spec;
    spec.arguments = {u"--control", u"{pipe}", u"--", to_u16(probe_child_path())};
    spec.environment = probe.environment;
    return spec;
}

enum class Ending { ChildExits, ControllerCloses, ProgramMissing };

struct LaunchCase {
    Ending ending = Ending::ChildExits;
    DWORD exit_code = 0;
    /// The child starts a grandchild that would sleep for a minute.
    bool grandchild = false;
    /// A missing program named by full path rather than looked up.
    bool full_path = false;
};

/// Child exit codes that look like the launcher's own statuses, or like a
/// process that still runs (259), or use every bit.
constexpr DWORD EXIT_CODES[] = {0,          2,          259,        0xFFFFFFFF, 0x4A4C0003,
                                1,          0x80000000, 0x4A4C0001, 0x4A4C0002, 0xC0000409,
                                0x7FFFFFFF, 42};

/// The run of `count` launches: in every ten, six children exit by
/// themselves (one leaving a grandchild behind), two are ended by the
/// controller closing the pipe (one with a grandchild), two name a program
/// that does not exist.
std::vector<LaunchCase> mixed_cases(int count) {
    std::vector<LaunchCase> cases;
    std::size_t next_code = 0;
    for (int i = 0; i < count; ++i) {
        LaunchCase launch;
        switch (i % 10) {
        case 3:
        case 8:
            launch.ending = Ending::ControllerCloses;
            launch.grandchild = i % 10 == 8;
            break;
        case 5:
        case 9:
            launch.ending = Ending::ProgramMissing;
            launch.full_path = i % 10 == 5;
            break;
        default:
            launch.ending = Ending::ChildExits;
            launch.exit_code = EXIT_CODES[next_code++ % std::size(EXIT_CODES)];
            launch.grandchild = i % 10 == 6;
            break;
        }
        cases.push_back(launch);
    }
    return cases;
}

/// What a launch left behind to look for once the whole run is over.
struct Traces {
    std::set<DWORD> pids;
};

void expect_quiet(const Launch& launch) {
    EXPECT_EQ("", launch.stdout_bytes());
    EXPECT_EQ("", launch.stderr_bytes());
}

void run_child_exits(const LaunchCase& c, Traces& traces) {
    Probe probe;
    probe.environment[L"BJL_PROBE_EXIT"] = std::to_wstring(c.exit_code);
    if (c.grandchild) probe.environment[L"BJL_PROBE_SPAWN"] = L"1";
    Launch launch(probe_launch(probe));
    traces.pids.insert(launch.launcher_pid());
    ASSERT_TRUE(launch.wait_connected());
    const std::string report = launch.read_report();
    EXPECT_EQ(std::optional<DWORD>(c.exit_code), launch.wait_exit());
    const auto child = wait_child_report(probe);
    ASSERT_TRUE(child.has_value());
    traces.pids.insert(child->pid);
    EXPECT_EQ("ok " + std::to_string(child->pid) + "\n", report);
    if (c.grandchild) {
        ASSERT_NE(0u, child->grandchild);
        traces.pids.insert(child->grandchild);
        // The job was closed as the launcher ended; the grandchild may
        // already be gone, which wait_process_gone also counts as gone.
        EXPECT_TRUE(wait_process_gone(child->grandchild, GONE_TIMEOUT_MS));
    }
    expect_quiet(launch);
}

void run_controller_closes(const LaunchCase& c, Traces& traces) {
    Probe probe;
    probe.environment[L"BJL_PROBE_SLEEP_MS"] = L"60000";
    if (c.grandchild) probe.environment[L"BJL_PROBE_SPAWN"] = L"1";
    Launch launch(probe_launch(probe));
    traces.pids.insert(launch.launcher_pid());
    ASSERT_TRUE(launch.wait_connected());
    const std::string report = launch.read_report();
    const auto child = wait_child_report(probe);
    ASSERT_TRUE(child.has_value());
    traces.pids.insert(child->pid);
    EXPECT_EQ("ok " + std::to_string(child->pid) + "\n", report);

    // Both sleep for a minute, so they run while the handles are taken.
    const ProcessWatch child_watch(child->pid);
    ASSERT_TRUE(child_watch.opened());
    EXPECT_TRUE(child_watch.running());
    std::optional<ProcessWatch> grandchild_watch;
    if (c.grandchild) {
        ASSERT_NE(0u, child->grandchild);
        traces.pids.insert(child->grandchild);
        grandchild_watch.emplace(child->grandchild);
        ASSERT_TRUE(grandchild_watch->opened());
        EXPECT_TRUE(grandchild_watch->running());
    }

    launch.close_pipe();
    EXPECT_EQ(std::optional<DWORD>(CHILD_KILLED), launch.wait_exit());
    EXPECT_TRUE(child_watch.gone_within(GONE_TIMEOUT_MS));
    if (grandchild_watch) {
        EXPECT_TRUE(grandchild_watch->gone_within(GONE_TIMEOUT_MS));
    }
    expect_quiet(launch);
}

void run_program_missing(const LaunchCase& c, int index, Traces& traces) {
    const std::wstring name = L"bjl-missing-" + std::to_wstring(index) + L".exe";
    LaunchSpec spec;
    spec.arguments = {u"--control", u"{pipe}", u"--",
                      to_u16(c.full_path ? program_folder() + L"\\" + name : name)};
    Launch launch(spec);
    traces.pids.insert(launch.launcher_pid());
    ASSERT_TRUE(launch.wait_connected());
    EXPECT_EQ("spawn-failed 2\n", launch.read_report());
    EXPECT_EQ(std::optional<DWORD>(SPAWN_FAILED), launch.wait_exit());
    expect_quiet(launch);
}

TEST(LauncherStress, ThreeHundredLaunchesWithMixedOutcomes) {
    const std::vector<LaunchCase> cases = mixed_cases(300);
    Traces traces;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int index = static_cast<int>(i);
        SCOPED_TRACE("launch " + std::to_string(index));
        switch (cases[i].ending) {
        case Ending::ChildExits:
            run_child_exits(cases[i], traces);
            break;
        case Ending::ControllerCloses:
            run_controller_closes(cases[i], traces);
            break;
        case Ending::ProgramMissing:
            run_program_missing(cases[i], index, traces);
            break;
        }
        // One broken launch says enough; the rest would only repeat it.
        if (HasFailure()) break;
    }

    // Nothing of the run still runs: no launcher, child or grandchild it
    // made. Only processes of these images count, so a reused id met here
    // would have to belong to another launch of the same programs.
    const std::set<DWORD> left =
        running_pids_of({L"brevant-job-launcher.exe", L"probe_child.exe"});
    for (const DWORD pid : traces.pids) EXPECT_EQ(0u, left.count(pid)) << "pid " << pid;
}

TEST(LauncherStress, ControllerFloodsThePipeWhileTheChildRuns) {
    constexpr std::size_t TOTAL_BYTES = 100000;
    constexpr std::size_t CHUNK_BYTES = 1000;
    constexpr UINT CHILD_EXIT = 77;

    Probe probe;
    probe.environment[L"BJL_PROBE_SLEEP_MS"] = L"120000";
    Launch launch(probe_launch(probe));
    ASSERT_TRUE(launch.wait_connected());
    const std::string report = launch.read_report();
    const auto child = wait_child_report(probe);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ("ok " + std::to_string(child->pid) + "\n", report);
    const ProcessWatch child_watch(child->pid);
    ASSERT_TRUE(child_watch.opened());

    // The launcher reads one byte per pass, so a write completes only once
    // the bytes before it fit in the pipe: the flood goes at its pace.
    // Every byte value, line feeds and NULs included, in each chunk.
    std::string chunk(CHUNK_BYTES, '\0');
    for (std::size_t sent = 0; sent < TOTAL_BYTES; sent += CHUNK_BYTES) {
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>((sent + i) % 256);
        }
        ASSERT_TRUE(launch.send(chunk)) << "after " << sent << " bytes";
    }
    ASSERT_TRUE(child_watch.running());

    // The child ends while the launcher still has the last bytes to read:
    // its exit must not be taken for an end asked for by the controller.
    ASSERT_TRUE(child_watch.terminate(CHILD_EXIT));
    EXPECT_EQ(std::optional<DWORD>(CHILD_EXIT), launch.wait_exit());
    EXPECT_TRUE(child_watch.gone_within(GONE_TIMEOUT_MS));
    expect_quiet(launch);
}

}  // namespace
}  // namespace bjl::test
