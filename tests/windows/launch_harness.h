#pragma once

// A controller for the end-to-end tests: it creates the control pipe, starts
// the launcher with standard output and error going to files, waits for the
// connection while watching the launcher, and reads the report line.

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bjl::test {

/// The folder holding the launcher and the test programs (this program's).
std::wstring program_folder();
std::wstring launcher_path();
std::wstring probe_child_path();
/// A fresh, empty scratch folder for one test.
std::wstring scratch_folder();
std::string read_file(const std::wstring& path);
bool file_exists(const std::wstring& path);

/// True while the process with this id runs.
bool process_running(DWORD pid);
/// Waits up to `timeout_ms` for the process to be gone.
bool wait_process_gone(DWORD pid, DWORD timeout_ms);

/// What the probe child wrote about itself.
struct ProbeReport {
    DWORD pid = 0;
    DWORD grandchild = 0;
    std::u16string command_line;
    std::vector<std::u16string> argv;
};
/// Waits up to `timeout_ms` for the probe's report file and parses it.
std::optional<ProbeReport> wait_probe_report(const std::wstring& path, DWORD timeout_ms);

struct LaunchSpec {
    /// The launcher's own arguments after its name, each quoted as needed.
    std::vector<std::u16string> arguments;
    /// Raw command line text after the launcher's name; replaces `arguments`.
    std::optional<std::u16string> raw_arguments;
    /// Variables added to the launcher's environment.
    std::map<std::wstring, std::wstring> environment;
    /// Create the control pipe (otherwise --control names a missing pipe).
    bool create_pipe = true;
    /// Start the launcher without any standard handles.
    bool no_std_handles = false;
    /// Standard error is a pipe whose reading end is already closed.
    bool broken_stderr = false;
    /// The pipe instance's buffer sizes. With 0, a write into the pipe
    /// completes only once the controller has read it.
    DWORD pipe_buffer_size = 4096;
};

/// One launcher run driven like a controller would.
class Launch {
public:
    /// Creates the pipe (named uniquely) and starts the launcher; `{pipe}` in
    /// an argument is replaced by the pipe's name.
    explicit Launch(const LaunchSpec& spec);
    ~Launch();
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;

    std::wstring pipe_name() const { return pipe_name_; }
    /// Waits for the launcher to connect or to exit; true when connected.
    bool wait_connected(DWORD timeout_ms = 20000);
    /// Reads up to and including the line feed, or until the pipe breaks.
    std::string read_report(DWORD timeout_ms = 20000);
    /// Sends bytes to the launcher.
    bool send(const std::string& bytes);
    /// Closes the controller's end of the pipe.
    void close_pipe();
    /// Waits for the launcher to exit and gives its status.
    std::optional<DWORD> wait_exit(DWORD timeout_ms = 30000);
    DWORD launcher_pid() const { return launcher_.dwProcessId; }
    std::string stderr_bytes() const;
    std::string stdout_bytes() const;

private:
    std::wstring pipe_name_;
    std::wstring folder_;
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION launcher_{};
};

/// Runs a launch in which the controller reads the report and then waits
/// for the launcher to end by itself.
struct RunResult {
    bool connected = false;
    std::string report;
    std::optional<DWORD> status;
    std::string stderr_bytes;
    std::string stdout_bytes;
};
RunResult run_to_end(const LaunchSpec& spec);

std::u16string to_u16(const std::wstring& text);
std::wstring to_wide(const std::u16string& text);

}  // namespace bjl::test
