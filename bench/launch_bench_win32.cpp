// What a launch through brevant-job-launcher costs a controller, measured
// under Wine (or on Windows): the wall time from starting the launcher to its
// exit against starting the same child directly, and the processor time the
// launcher uses for its start-up and while its child runs. The bench is the
// controller: it creates the control pipe, starts the launcher, waits for the
// connection, reads the report line and waits for the exit.
//
// Prints rows of one Markdown table (measure | result | aim | reading); the
// header is printed by tools/bench.sh, which adds rows of its own.
//
//   launch_bench [ROUNDS [IDLE_RUNS]]   default 50 rounds, 5 idle runs

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int WARM_UP_ROUNDS = 5;
constexpr DWORD IDLE_CHILD_MS = 3000;
/// How long after the report the idle launcher's time is read again: well
/// before its child (which starts sleeping only after the report) ends.
constexpr DWORD IDLE_SAMPLE_MS = 2700;
constexpr DWORD LAUNCH_TIMEOUT_MS = 60000;
constexpr double RATIO_AIM = 2.10;
/// Linux counts process time in ticks of 1/100 s (USER_HZ on x86).
constexpr double MS_PER_LINUX_TICK = 10.0;

/// One kernel handle, closed once.
class Owned {
public:
    Owned() = default;
    explicit Owned(HANDLE handle) : handle_(handle) {}
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~Owned() { reset(); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "launch_bench: %s failed (error %lu)\n", what, GetLastError());
    std::exit(1);
}

double milliseconds(LONGLONG ticks) {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value;
        QueryPerformanceFrequency(&value);
        return value.QuadPart;
    }();
    return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency);
}

LONGLONG now() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

std::wstring program_folder() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) fail("GetModuleFileNameW");
    const std::wstring self(path, length);
    return self.substr(0, self.find_last_of(L"\\/"));
}

std::wstring quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

/// A whole small file, or nothing when it cannot be opened.
std::optional<std::string> read_small_file(const std::wstring& path) {
    Owned file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file.valid()) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    DWORD count = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr) && count > 0) {
        bytes.append(buffer, count);
    }
    return bytes;
}

/// The processor time (user and kernel) a running process has used so far.
///
/// Under Wine, GetProcessTimes on another process gives the caller's own
/// times, so there the process is found among Linux's processes instead
/// (Wine's drive Z: is the Linux root) by text only its command line holds,
/// and its /proc stat is read. On Windows GetProcessTimes is used.
class CpuMeter {
public:
    CpuMeter(HANDLE process, const std::wstring& marker) : process_(process) {
        if (!under_wine()) return;
        const std::string wanted(marker.begin(), marker.end());
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &entry);
        if (search == INVALID_HANDLE_VALUE) fail("listing Z:\\proc");
        do {
            if (entry.cFileName[0] < L'0' || entry.cFileName[0] > L'9') continue;
            const std::wstring folder = std::wstring(L"Z:\\proc\\") + entry.cFileName;
            const auto command_line = read_small_file(folder + L"\\cmdline");
            if (command_line && command_line->find(wanted) != std::string::npos) {
                stat_path_ = folder + L"\\stat";
                break;
            }
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        if (stat_path_.empty()) fail("finding the launcher among Linux's processes");
    }

    double used_ms() const { return stat_path_.empty() ? windows_times() : linux_times(); }

private:
    static bool under_wine() {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }

    // Fields 14 and 15 of the stat line, counted after the command name in
    // parentheses (which may hold spaces) ends field 2.
    double linux_times() const {
        const auto stat = read_small_file(stat_path_);
        if (!stat) fail("reading the launcher's /proc stat");
        const std::size_t name_end = stat->rfind(')');
        if (name_end == std::string::npos) fail("parsing the launcher's /proc stat");
        unsigned long long user = 0, system = 0;
        if (std::sscanf(stat->c_str() + name_end + 1,
                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                        &system) != 2) {
            fail("parsing the launcher's /proc stat");
        }
        return static_cast<double>(user + system) * MS_PER_LINUX_TICK;
    }

    double windows_times() const {
        FILETIME created, exited, kernel, user;
        if (!GetProcessTimes(process_, &created, &exited, &kernel, &user)) {
            fail("GetProcessTimes");
        }
        auto hundred_ns = [](const FILETIME& time) {
            return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
        };
        return static_cast<double>(hundred_ns(kernel) + hundred_ns(user)) / 10000.0;
    }

    HANDLE process_;
    std::wstring stat_path_;
};

/// NUL as the standard input, output and error of everything started, so
/// that no process writes to the terminal and both ways get the same.
class NullStdHandles {
public:
    NullStdHandles() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        nul_.reset(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                               nullptr));
        if (!nul_.valid()) fail("opening NUL");
    }
    STARTUPINFOW startup_info() const {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul_.get();
        startup.hStdOutput = nul_.get();
        startup.hStdError = nul_.get();
        return startup;
    }

private:
    Owned nul_;
};

struct Started {
    Owned process;
    Owned thread;
};

Started start(std::wstring command_line, const NullStdHandles& std_handles) {
    STARTUPINFOW startup = std_handles.startup_info();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &info)) {
        fail("CreateProcessW");
    }
    Started started;
    started.process.reset(info.hProcess);
    started.thread.reset(info.hThread);
    return started;
}

DWORD wait_exit(const Owned& process) {
    if (WaitForSingleObject(process.get(), LAUNCH_TIMEOUT_MS) != WAIT_OBJECT_0) {
        fail("waiting for a process to exit");
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(process.get(), &status)) fail("GetExitCodeProcess");
    return status;
}

/// Waits for an overlapped request on `pipe`, or for `launcher` to exit.
bool finish_overlapped(HANDLE pipe, OVERLAPPED& overlapped, const Owned& launcher, DWORD& count) {
    const HANDLE waited[2] = {overlapped.hEvent, launcher.get()};
    if (WaitForMultipleObjects(2, waited, FALSE, LAUNCH_TIMEOUT_MS) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &overlapped);
        GetOverlappedResult(pipe, &overlapped, &count, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, &count, TRUE) != FALSE;
}

/// The controller's part of a launch: the connection, then the report line.
std::string connect_and_read_report(HANDLE pipe, const Owned& launcher) {
    Owned event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) fail("CreateEventW");
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    DWORD count = 0;
    if (!ConnectNamedPipe(pipe, &overlapped)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            if (!finish_overlapped(pipe, overlapped, launcher, count)) return {};
        } else if (error != ERROR_PIPE_CONNECTED) {
            return {};
        }
    }
    std::string line;
    char buffer[64];
    while (line.empty() || line.back() != '\n') {
        ResetEvent(event.get());
        if (!ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        if (!finish_overlapped(pipe, overlapped, launcher, count) || count == 0) break;
        line.append(buffer, count);
    }
    return line;
}

/// The launcher's processor time in a launch whose child sleeps.
struct IdleSample {
    /// From its start to its report: the start-up.
    double startup_ms = 0;
    /// From its report until shortly before its child ends: the wait.
    double waiting_ms = 0;
};

class Bench {
public:
    Bench()
        : launcher_(quoted(program_folder() + L"\\brevant-job-launcher.exe")),
          starter_(quoted(program_folder() + L"\\bench_starter.exe")),
          child_(quoted(program_folder() + L"\\bench_child.exe")) {}

    /// One launch through the launcher, the bench acting as the controller;
    /// gives the wall time from starting the launcher to its exit. The pipe
    /// is made before the clock starts, as a controller would have it ready.
    double through_launcher() {
        Launch launch(*this, 0);
        return launch.finish();
    }

    /// A launch whose child sleeps: the launcher's time up to its report and
    /// over the next seconds, read while it runs.
    IdleSample idle() {
        Launch launch(*this, IDLE_CHILD_MS);
        const CpuMeter meter(launch.launcher.process.get(), launch.pipe_name);
        IdleSample sample;
        sample.startup_ms = meter.used_ms();
        Sleep(IDLE_SAMPLE_MS);
        if (WaitForSingleObject(launch.launcher.process.get(), 0) != WAIT_TIMEOUT) {
            fail("keeping the idle launcher running");
        }
        sample.waiting_ms = meter.used_ms() - sample.startup_ms;
        launch.finish();
        return sample;
    }

    /// The same child started and waited for directly; its wall time.
    double direct() { return started_and_waited(child_); }

    /// The same child started through a program that only starts it and
    /// waits: the cost of the second process alone.
    double through_starter() { return started_and_waited(starter_ + L" " + child_); }

private:
    double started_and_waited(const std::wstring& command_line) {
        const LONGLONG started_at = now();
        const Started child = start(command_line, std_handles_);
        const DWORD status = wait_exit(child.process);
        const double wall_ms = milliseconds(now() - started_at);
        if (status != 0) {
            std::fprintf(stderr, "launch_bench: child exited with 0x%lX\n", status);
            std::exit(1);
        }
        return wall_ms;
    }

    /// A launcher started and connected, its report read.
    struct Launch {
        Launch(Bench& bench, DWORD child_sleep_ms)
            : pipe_name(L"bjl-bench-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(bench.serial_++)),
              pipe(CreateNamedPipeW((L"\\\\.\\pipe\\" + pipe_name).c_str(),
                                    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                        FILE_FLAG_FIRST_PIPE_INSTANCE,
                                    PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                        PIPE_REJECT_REMOTE_CLIENTS,
                                    1, 4096, 4096, 0, nullptr)) {
            if (!pipe.valid()) fail("CreateNamedPipeW");
            std::wstring command =
                bench.launcher_ + L" --control " + pipe_name + L" -- " + bench.child_;
            if (child_sleep_ms != 0) command += L" " + std::to_wstring(child_sleep_ms);
            started_at = now();
            launcher = start(command, bench.std_handles_);
            report = connect_and_read_report(pipe.get(), launcher.process);
            if (report.rfind("ok ", 0) != 0) {
                std::fprintf(stderr, "launch_bench: unexpected report \"%s\"\n", report.c_str());
                std::exit(1);
            }
        }

        /// Waits for the launcher's exit (status 0, the child's); gives the
        /// milliseconds since the launcher was started.
        double finish() {
            const DWORD status = wait_exit(launcher.process);
            const double wall_ms = milliseconds(now() - started_at);
            if (status != 0) {
                std::fprintf(stderr, "launch_bench: launcher exited with 0x%lX\n", status);
                std::exit(1);
            }
            return wall_ms;
        }

        std::wstring pipe_name;
        Owned pipe;
        LONGLONG started_at = 0;
        Started launcher;
        std::string report;
    };

    std::wstring launcher_;
    std::wstring starter_;
    std::wstring child_;
    NullStdHandles std_handles_;
    int serial_ = 0;
};

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

/// The value below which the given fraction of the values lie (nearest rank).
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[rank];
}

/// The middle, and the edges of the fastest and slowest tenths: under Wine a
/// process start now and then takes several times its usual time, and the
/// spread shows how much that weighs on the medians.
std::string spread(const std::vector<double>& values) {
    return format("%.1f ms", median(values)) +
           format(" (fastest tenth %.1f", percentile(values, 0.1)) +
           format(", slowest tenth %.1f)", percentile(values, 0.9));
}

double largest(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

void row(const std::string& measure, const std::string& result, const std::string& aim = "",
         const std::string& reading = "") {
    std::printf("| %s | %s | %s | %s |\n", measure.c_str(), result.c_str(), aim.c_str(),
                reading.c_str());
}

int positive_argument(int argc, wchar_t** argv, int index, int fallback) {
    if (argc <= index) return fallback;
    const long value = std::wcstol(argv[index], nullptr, 10);
    return value > 0 ? static_cast<int>(value) : fallback;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int rounds = positive_argument(argc, argv, 1, 50);
    const int idle_runs = positive_argument(argc, argv, 2, 5);
    Bench bench;

    for (int i = 0; i < WARM_UP_ROUNDS; ++i) {
        bench.through_launcher();
        bench.through_starter();
        bench.direct();
    }
    // Interleaved, and in turn which goes first, so that a drift of the
    // machine's load weighs on every way alike.
    std::vector<double> launcher_wall, starter_wall, direct_wall;
    for (int i = 0; i < rounds; ++i) {
        for (int way = 0; way < 3; ++way) {
            switch ((i + way) % 3) {
                case 0: launcher_wall.push_back(bench.through_launcher()); break;
                case 1: starter_wall.push_back(bench.through_starter()); break;
                default: direct_wall.push_back(bench.direct()); break;
            }
        }
    }
    std::vector<double> startup_cpu, waiting_cpu;
    for (int i = 0; i < idle_runs; ++i) {
        const IdleSample sample = bench.idle();
        startup_cpu.push_back(sample.startup_ms);
        waiting_cpu.push_back(sample.waiting_ms);
    }

    const std::string of_rounds = " (" + std::to_string(rounds) + " launches, median)";
    const std::string of_idle_runs = " (median of " + std::to_string(idle_runs) + ")";
    const auto ratios = [](const std::vector<double>& over, const std::vector<double>& under) {
        return format("%.2fx", median(over) / median(under)) +
               format(" (fastest tenths %.2fx)", percentile(over, 0.1) / percentile(under, 0.1));
    };
    const double ratio = median(launcher_wall) / median(direct_wall);
    row("Launch to exit, child exits at once, through the launcher" + of_rounds,
        spread(launcher_wall));
    row("Launch to exit, same child through a bare starter" + of_rounds, spread(starter_wall));
    row("Launch to exit, same child started directly" + of_rounds, spread(direct_wall));
    row("Launch overhead: through the launcher / direct, medians",
        ratios(launcher_wall, direct_wall), format("%.2fx or better", RATIO_AIM),
        ratio <= RATIO_AIM ? "met" : "not met");
    row("The floor: through the bare starter / direct", ratios(starter_wall, direct_wall));
    row("The launcher's own part: through the launcher / through the bare starter",
        ratios(launcher_wall, starter_wall));

    const double startup = median(startup_cpu);
    const double waiting = median(waiting_cpu);
    row("Launcher CPU (user + kernel), start-up: until its report is read" + of_idle_runs,
        format("%.0f ms", startup));
    row("Launcher CPU while its child sleeps (report + 2.7 s of its 3 s)" + of_idle_runs,
        format("%.0f ms", waiting) + format(" (largest %.0f ms)", largest(waiting_cpu)),
        "no more than start-up", waiting <= startup ? "met" : "not met");
    return 0;
}
