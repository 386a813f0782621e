/*
 * Drives the launcher from the test side and inspects what it leaves behind. A Launch makes a
 * scratch folder and a uniquely named single-instance overlapped pipe, starts the launcher with
 * {pipe} replaced in its arguments, stdout and stderr sent to files in that folder, and a merged
 * environment; tests then call wait_connected, read_report, send, close_pipe and wait_exit, and
 * read the output files once the launcher is gone. run_to_end chains these calls in that order.
 * The free functions locate programs, read files, watch processes by id and poll the probe's
 * report file until it parses.
 */
#include "launch_harness.h"

#include <atomic>
#include <cstring>

#include "launcher/child_command_line.h"

namespace bjl::test {

namespace {

// Shared by scratch_folder and the pipe names; each use takes a new value, so names made by one
// process within the same tick still differ.
std::atomic<int> launch_counter{0};

std::wstring replace_all(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // The search resumes after the inserted text, so a replacement that itself contains `from` is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::wstring::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::wstring upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(towupper(c));
    return text;
}

/// The launcher's environment with the spec's variables added or replaced.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& additions) {
    std::map<std::wstring, std::wstring> overrides;
    // Keys are upper-cased so that names match without regard to case: adding "Path" drops an
    // inherited "PATH". The stored entry keeps the caller's spelling.
    for (const auto& [name, value] : additions) overrides[upper(name)] = name + L"=" + value;
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; *entry != 0; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // The search for '=' starts at index 1 because some entries begin with '=' (per-drive
        // current directories), and their name runs to the second '='.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos && overrides.count(upper(text.substr(0, equals)))) {
            continue;
        }
        block += text;
        block.push_back(0);
    }
    FreeEnvironmentStringsW(strings);
    // Added variables come after all inherited ones, ordered by their upper-cased names.
    for (const auto& [key, entry] : overrides) {
        block += entry;
        block.push_back(0);
    }
    // Every entry already ends with its own zero; this extra zero ends the block.
    block.push_back(0);
    return block;
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// On timeout the I/O is cancelled and then awaited, so the OVERLAPPED and the buffer on the
// caller's stack are no longer in use when this returns false.
bool wait_overlapped(HANDLE file, OVERLAPPED& overlapped, DWORD timeout_ms, DWORD& count) {
    if (WaitForSingleObject(overlapped.hEvent, timeout_ms) != WAIT_OBJECT_0) {
        CancelIoEx(file, &overlapped);
        GetOverlappedResult(file, &overlapped, &count, TRUE);
        return false;
    }
    return GetOverlappedResult(file, &overlapped, &count, TRUE) != FALSE;
}

}  // namespace

// Copies each 16-bit wchar_t unit into one char16_t, so lone surrogates and all other units pass
// through unchanged.
std::u16string to_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring to_wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

std::wstring program_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    // The result has no trailing separator; callers append a backslash and a name.
    return folder.substr(0, folder.find_last_of(L"\\/"));
}

std::wstring launcher_path() { return program_folder() + L"\\brevant-job-launcher.exe"; }
std::wstring probe_child_path() { return program_folder() + L"\\probe_child.exe"; }

std::wstring scratch_folder() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // Process ids start over with every Wine session, so a name can already
    // exist from an earlier run, files and all: only a folder made just now
    // counts as fresh.
    for (;;) {
        const std::wstring folder = std::wstring(temp) + L"bjl-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(GetTickCount64()) + L"-" +
                                    std::to_wstring(launch_counter++);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return folder;
    }
}

std::string read_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that cannot be opened reads as empty, exactly like an empty file.
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool process_running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    // A zero-time wait times out only while the process runs; a process that cannot be opened
    // counts as not running.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool wait_process_gone(DWORD pid, DWORD timeout_ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A process that cannot be opened is taken to be gone already.
    if (process == nullptr) return true;
    const bool gone = WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return gone;
}

namespace {

std::u16string hex_units(const std::string& hex) {
    std::u16string text;
    for (std::size_t i = 0; i + 4 <= hex.size(); i += 4) {
        // Every four hex digits make one UTF-16 unit, so "00410042" gives u"AB"; a trailing group
        // of fewer than four digits is dropped.
        text.push_back(static_cast<char16_t>(std::stoul(hex.substr(i, 4), nullptr, 16)));
    }
    return text;
}

std::optional<ProbeReport> parse_probe_report(const std::string& text) {
    ProbeReport report;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) return std::nullopt;  // not written whole
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t equals = line.find('=');
        // A line without '=' gives npos here: the key is then the whole line and, since npos + 1
        // wraps to 0, so is the value; such a key matches nothing below.
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "pid") report.pid = static_cast<DWORD>(std::stoul(value));
        if (key == "grandchild") report.grandchild = static_cast<DWORD>(std::stoul(value));
        if (key == "cmdline") report.command_line = hex_units(value);
        // Each argv line appends one element, so the lines' order is the arguments' order; unknown
        // keys are ignored.
        if (key == "argv") report.argv.push_back(hex_units(value));
    }
    // Without a nonzero pid the report counts as not yet written.
    if (report.pid == 0) return std::nullopt;
    return report;
}

}  // namespace

std::optional<ProbeReport> wait_probe_report(const std::wstring& path, DWORD timeout_ms) {
    // The probe renames its finished report into place; for a moment after
    // the rename the file can still refuse to open, so read until it parses.
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        if (file_exists(path)) {
            if (auto report = parse_probe_report(read_file(path))) return report;
        }
        // The deadline is checked only after an attempt, so even a zero timeout reads the file
        // once.
        if (GetTickCount64() > deadline) return std::nullopt;
        Sleep(10);
    }
}

Launch::Launch(const LaunchSpec& spec) {
    folder_ = scratch_folder();
    pipe_name_ = L"bjl-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(launch_counter++);
    if (spec.create_pipe) {
        const std::wstring path = L"\\\\.\\pipe\\" + pipe_name_;
        // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name already exists, and at
        // most one instance is allowed, so a second client finds the pipe busy. Overlapped mode
        // lets the waits below be bounded. On failure pipe_ holds INVALID_HANDLE_VALUE, just as
        // when no pipe is asked for.
        pipe_ = CreateNamedPipeW(path.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED |
                                     FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                                 spec.pipe_buffer_size, spec.pipe_buffer_size, 0,
                                 nullptr);
    }

    std::wstring command_line = L"\"" + launcher_path() + L"\"";
    if (spec.raw_arguments) {
        // Raw text is not quoted; only the {pipe} placeholder is replaced.
        command_line += L" " + replace_all(to_wide(*spec.raw_arguments), L"{pipe}", pipe_name_);
    } else {
        for (const auto& argument : spec.arguments) {
            const std::u16string text =
                to_u16(replace_all(to_wide(argument), L"{pipe}", pipe_name_));
            // Each argument gets its {pipe} replaced first, is then quoted by quote_argument, and
            // is joined after a single space.
            command_line += L" " + to_wide(quote_argument(text));
        }
    }

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE output = inheritable_file(folder_ + L"\\stdout", GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE error = INVALID_HANDLE_VALUE;
    // The reading end is closed at once, so the launcher's standard error is a pipe with no reader
    // and writes to it fail.
    if (spec.broken_stderr) {
        HANDLE read_end = nullptr;
        CreatePipe(&read_end, &error, &inherit, 0);
        CloseHandle(read_end);
    } else {
        error = inheritable_file(folder_ + L"\\stderr", GENERIC_WRITE, CREATE_ALWAYS);
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // With STARTF_USESTDHANDLES set and the three fields left null, the launcher starts with no
    // standard handles, though the files are still created.
    if (!spec.no_std_handles) {
        startup.hStdInput = input;
        startup.hStdOutput = output;
        startup.hStdError = error;
    }
    std::wstring environment = environment_block(spec.environment);
    // With no application name, the quoted launcher path at the head of the command line names the
    // program. CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                        &launcher_)) {
        // A failed start leaves the fields zeroed, so the other methods see a null process handle
        // and report no connection and no status.
        launcher_ = PROCESS_INFORMATION{};
    }
    // The launcher holds inherited copies; closing the test's copies leaves it the only writer of
    // stdout and stderr.
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
}

Launch::~Launch() {
    // The pipe is closed first; a launcher still running after that is terminated with status 1,
    // so no test leaves one behind.
    close_pipe();
    if (launcher_.hProcess != nullptr) {
        if (WaitForSingleObject(launcher_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(launcher_.hProcess, 1);
        }
        CloseHandle(launcher_.hProcess);
        CloseHandle(launcher_.hThread);
    }
}

bool Launch::wait_connected(DWORD timeout_ms) {
    if (pipe_ == INVALID_HANDLE_VALUE || launcher_.hProcess == nullptr) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool connected = false;
    // An immediate connect, a client already connected (ERROR_PIPE_CONNECTED), and one that
    // connected and closed before this call (ERROR_NO_DATA) all count as connected.
    if (ConnectNamedPipe(pipe_, &overlapped)) {
        connected = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) {
        connected = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        // Waiting on the launcher's process as well ends the wait as soon as the launcher exits
        // without connecting, instead of after the whole timeout.
        const HANDLE waits[2] = {overlapped.hEvent, launcher_.hProcess};
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
        DWORD ignored = 0;
        if (which == WAIT_OBJECT_0) {
            connected = GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE) ||
                        GetLastError() == ERROR_NO_DATA;
        } else {
            // On exit or timeout the connect is cancelled and awaited; if it completed in the
            // meantime, GetOverlappedResult still reports success.
            CancelIoEx(pipe_, &overlapped);
            connected = GetOverlappedResult(pipe_, &overlapped, &ignored, TRUE) != FALSE;
        }
    }
    CloseHandle(overlapped.hEvent);
    return connected;
}

std::string Launch::read_report(DWORD timeout_ms) {
    std::string line;
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    // One byte per read, so nothing after the line feed is taken from the pipe. A deadline, a
    // failed read (such as a broken pipe) or a zero-byte read ends the loop and returns the
    // partial line, possibly empty.
    while (line.empty() || line.back() != '\n') {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        char byte = 0;
        DWORD count = 0;
        // The event is manual-reset, so it must be cleared before each read; otherwise the wait
        // would return at once on the previous completion.
        ResetEvent(overlapped.hEvent);
        if (!ReadFile(pipe_, &byte, 1, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        // The wait gets only the time left before the deadline.
        if (!wait_overlapped(pipe_, overlapped, static_cast<DWORD>(deadline - now), count) ||
            count == 0) {
            break;
        }
        line.push_back(byte);
    }
    CloseHandle(overlapped.hEvent);
    return line;
}

bool Launch::send(const std::string& bytes) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    bool ok = WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                        &overlapped) ||
              GetLastError() == ERROR_IO_PENDING;
    // Waits at most 20 seconds and succeeds only when every byte was written; with a zero pipe
    // buffer the write completes only once the launcher reads it.
    ok = ok && wait_overlapped(pipe_, overlapped, 20000, count) && count == bytes.size();
    CloseHandle(overlapped.hEvent);
    return ok;
}

void Launch::close_pipe() {
    // Marking the handle closed makes a second call, including the destructor's, do nothing.
    if (pipe_ != INVALID_HANDLE_VALUE) {
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
    }
}

std::optional<DWORD> Launch::wait_exit(DWORD timeout_ms) {
    if (launcher_.hProcess == nullptr) return std::nullopt;
    // A timeout gives nullopt and leaves the launcher running; the destructor ends it.
    if (WaitForSingleObject(launcher_.hProcess, timeout_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    if (!GetExitCodeProcess(launcher_.hProcess, &status)) return std::nullopt;
    return status;
}

// The files are complete only after the launcher has exited.
std::string Launch::stderr_bytes() const { return read_file(folder_ + L"\\stderr"); }
std::string Launch::stdout_bytes() const { return read_file(folder_ + L"\\stdout"); }

RunResult run_to_end(const LaunchSpec& spec) {
    Launch launch(spec);
    RunResult result;
    result.connected = launch.wait_connected();
    // The report is read only when the launcher connected, since read_report needs a connected
    // pipe.
    if (result.connected) result.report = launch.read_report();
    result.status = launch.wait_exit();
    // The pipe is closed only after the launcher has exited, so closing it cannot end the run
    // early, and the files are read last, when nothing can still write to them.
    launch.close_pipe();
    result.stderr_bytes = launch.stderr_bytes();
    result.stdout_bytes = launch.stdout_bytes();
    return result;
}

}  // namespace bjl::test
