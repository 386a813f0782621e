// The Windows side of the controller: the pipe, the launcher process, the
// connection and the report line. Every handle has one owner here, so that
// no path leaves one open.

#include <brevant/controller.h>

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <memory>
#include <utility>

namespace brevant {

namespace {

// Deleter for OwnedHandle. It skips both null and INVALID_HANDLE_VALUE because Win32 calls report
// failure with one or the other, so any raw result can be wrapped without checking it first.
struct HandleCloser {
    void operator()(void* handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// Maps INVALID_HANDLE_VALUE to null. A failed CreateFileW or CreateNamedPipeW then tests false
// just like a failed CreateEventW, so every caller can write `if (!handle)`.
OwnedHandle own(HANDLE handle) {
    return OwnedHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// Must be called straight after the failing call, before anything else can overwrite the thread's
// last-error value.
Error last_error(const char* what) { return Error{what, GetLastError()}; }

// A process-wide counter, so two launches in the same performance-counter tick, even on different
// threads, still get different names.
std::atomic<unsigned> pipe_counter{0};

// Builds a name such as brevant-4120-0-987654321 from the process id, the counter and the
// performance counter. Uniqueness only helps; the first-instance flag and the instance count in
// Launcher::start are what reject a name someone else already holds.
std::wstring unique_pipe_name() {
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    return L"brevant-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(pipe_counter++) + L"-" +
           std::to_wstring(static_cast<unsigned long long>(ticks.QuadPart));
}

/// A security descriptor that lets only the current user in.
struct UserOnlySecurity {
    // Allocated by ConvertStringSecurityDescriptorToSecurityDescriptorW and freed in the
    // destructor. It must outlive the CreateNamedPipeW call that uses it.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~UserOnlySecurity() { LocalFree(descriptor); }
};

// Reads the user SID from the process token and turns it into text. It then builds a protected
// DACL (D:P) holding one generic-all allow entry for that SID, so no inherited entries can widen
// access to the pipe.
std::variant<std::monostate, Error> user_only_security(UserOnlySecurity& security) {
    HANDLE raw_token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
        return last_error("opening the process token");
    }
    OwnedHandle token = own(raw_token);
    // TokenUser data is a TOKEN_USER followed by the SID it points into; the 8-byte alignment lets
    // the buffer be read as TOKEN_USER. Data that does not fit makes the call fail, and that error
    // is returned.
    alignas(8) unsigned char buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) {
        return last_error("reading the current user");
    }
    wchar_t* sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        return last_error("reading the current user");
    }
    // For a SID string S, this gives D:P(A;;GA;;;S).
    const std::wstring sddl = L"D:P(A;;GA;;;" + std::wstring(sid) + L")";
    // Freed as soon as it has been copied into sddl, because the failure return below would
    // otherwise leave it allocated.
    LocalFree(sid);
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &security.descriptor, nullptr)) {
        return last_error("making the pipe's security");
    }
    return std::monostate{};
}

/// Waits for an overlapped request while watching the launcher. Gives true
/// when the request completed; false when the launcher exited first (the
/// request is then cancelled and drained).
bool wait_watching(HANDLE file, OVERLAPPED& overlapped, HANDLE launcher, DWORD& count) {
    // Index 0 is the request's event, so only WAIT_OBJECT_0 means the I/O finished. Any other
    // result, whether the launcher handle signalled on exit or the wait failed, takes the cancel
    // path.
    const HANDLE waits[2] = {overlapped.hEvent, launcher};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        // The OVERLAPPED and the read buffer live on the caller's stack. The request is cancelled
        // and then waited for with bWait TRUE, so the kernel no longer touches them once this
        // returns.
        CancelIoEx(file, &overlapped);
        GetOverlappedResult(file, &overlapped, &count, TRUE);
        return false;
    }
    // Even when the event fired, the request itself may have failed, for example on a broken pipe.
    // Success and the byte count come from GetOverlappedResult.
    return GetOverlappedResult(file, &overlapped, &count, TRUE) != FALSE;
}

/// Reads up to the line feed, never more than a report line can hold.
std::string read_report_bytes(HANDLE pipe, HANDLE launcher, HANDLE event) {
    std::string line;
    // Stops after a line feed, or once MAX_REPORT_LINE + 1 bytes are held. That one extra byte
    // lets parse_report_line see an overlong line and reject it, rather than receive it cut to a
    // length that might parse.
    while (line.size() <= MAX_REPORT_LINE && (line.empty() || line.back() != '\n')) {
        char byte = 0;
        DWORD count = 0;
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        // The event is manual-reset and shared by every request. Without this reset, a signal left
        // from the previous byte would end the next wait at once.
        ResetEvent(event);
        // Reads one byte at a time so nothing after the line feed is taken off the pipe. Any
        // failure other than pending, such as a broken pipe, ends the line as it stands.
        if (!ReadFile(pipe, &byte, 1, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        // The launcher exiting or a zero-byte read ends the loop. A non-empty partial line is then
        // rejected by the parser for lacking its line feed.
        if (!wait_watching(pipe, overlapped, launcher, count) || count == 0) break;
        line.push_back(byte);
    }
    return line;
}

std::string read_whole_file(HANDLE file) {
    std::string text;
    // Null when the caller supplied its own standard error, so there is no text to return.
    if (file == nullptr) return text;
    LARGE_INTEGER start{};
    // The launcher's handle was duplicated from this one and shares its file position, which the
    // launcher's writes left at the end. Rewinding makes the read start at the first byte.
    SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

// Waits with no timeout for the launcher to exit. It then reads the launcher's status and has
// classify_end combine it with the report, attaching whatever reached the temporary standard-error
// file.
std::variant<LaunchEnd, Error> finish(HANDLE launcher, HANDLE stderr_file,
                                      const std::optional<Report>& report) {
    if (WaitForSingleObject(launcher, INFINITE) != WAIT_OBJECT_0) {
        return last_error("waiting for the launcher");
    }
    DWORD status = 0;
    if (!GetExitCodeProcess(launcher, &status)) return last_error("reading the launcher's status");
    LaunchEnd end = classify_end(report, status);
    end.stderr_text = read_whole_file(stderr_file);
    return end;
}

}  // namespace

// Holds the single launch routine; launch below only forwards to it.
struct Launcher {
    static std::variant<RunningChild, LaunchEnd, Error> start(const LaunchRequest& request);
};

// Works in order: command line, user-only pipe checked as the first instance, standard handles,
// launcher with only those handles inheritable, then connection or early exit. Next it checks the
// client's process id and reads and parses one report line. Finally it either moves the handles
// into a RunningChild or waits for the launcher and classifies its end.
std::variant<RunningChild, LaunchEnd, Error> Launcher::start(const LaunchRequest& request) {
    const std::wstring name = request.pipe_name.empty() ? unique_pipe_name() : request.pipe_name;
    const auto command_line = launcher_command_line(
        std::u16string(request.launcher_path.begin(), request.launcher_path.end()),
        std::u16string(name.begin(), name.end()), request.verbatim, request.command);
    // launcher_command_line gives nothing for an empty or quoted launcher path, a pipe name that
    // could read as an option, an empty command, or a NUL in any part.
    if (!command_line) return Error{"building the launcher's command line", ERROR_INVALID_PARAMETER};

    UserOnlySecurity security;
    if (auto made = user_only_security(security); std::holds_alternative<Error>(made)) {
        return std::get<Error>(made);
    }
    // bInheritHandle FALSE keeps the server end out of the launcher, which opens the pipe by name.
    SECURITY_ATTRIBUTES pipe_security{sizeof pipe_security, security.descriptor, FALSE};
    const std::wstring path = L"\\\\.\\pipe\\" + name;
    // The first-instance flag makes creation fail if anyone made this name
    // first, so the launcher can never be handed to a stranger's server.
    OwnedHandle pipe = own(CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        0, &pipe_security));
    if (!pipe) return last_error("creating the control pipe");
    // Where the system does not honour the first-instance flag, an instance
    // made earlier by someone else still shows in the count.
    DWORD instances = 0;
    // Asks only for the current instance count.
    if (!GetNamedPipeHandleStateW(pipe.get(), nullptr, &instances, nullptr, nullptr, nullptr, 0)) {
        return last_error("creating the control pipe");
    }
    // A count other than 1, for example 2, means another instance of this name already exists, so
    // the launch is refused as access denied.
    if (instances != 1) return Error{"creating the control pipe", ERROR_ACCESS_DENIED};

    // Manual-reset and unsignalled; used by the connect and by every report-byte read in turn.
    OwnedHandle event = own(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) return last_error("creating an event");

    OwnedHandle stderr_file;
    HANDLE std_error = request.std_error;
    // With no handle from the caller, standard error goes to a temporary file so that finish can
    // return its text.
    if (std_error == nullptr) {
        wchar_t folder[MAX_PATH + 1];
        wchar_t file_name[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, folder) == 0 ||
            GetTempFileNameW(folder, L"bjl", 0, file_name) == 0) {
            return last_error("making a file for the launcher's standard error");
        }
        // Opens the name GetTempFileNameW just created, truncating it. Delete-on-close removes the
        // file once every handle to it, the launcher's inherited copy included, is closed.
        stderr_file = own(CreateFileW(file_name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                      nullptr));
        if (!stderr_file) return last_error("making a file for the launcher's standard error");
        std_error = stderr_file.get();
    }

    // Only the three standard handles may reach the launcher, as fresh
    // inheritable copies, so the caller's own handles are left as they are.
    const HANDLE sources[3] = {
        request.std_input ? request.std_input : GetStdHandle(STD_INPUT_HANDLE),
        request.std_output ? request.std_output : GetStdHandle(STD_OUTPUT_HANDLE), std_error};
    // Own the duplicates and close them when start returns, on success or failure alike.
    OwnedHandle copies[3];
    HANDLE std_handles[3] = {};
    HANDLE inherited[3];
    DWORD inherited_count = 0;
    for (int i = 0; i < 3; ++i) {
        HANDLE copy = nullptr;
        if (sources[i] == nullptr || sources[i] == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), sources[i], GetCurrentProcess(), &copy, 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
            continue;  // the launcher then has no such handle, as the controller has none
        }
        copies[i] = own(copy);
        std_handles[i] = copy;
        // Only successful copies are listed, so inherited_count is anywhere from 0 to 3.
        inherited[inherited_count++] = copy;
    }
    SIZE_T list_size = 0;
    // This first call only reports the required size, and its failure is expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    // 64-bit elements give 8-byte alignment, and the size is rounded up: 49 bytes gives 7
    // elements.
    auto list_buffer = std::make_unique<std::uint64_t[]>((list_size + 7) / 8);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
        return last_error("preparing the launcher's handles");
    }
    // Deletes the initialized list on every return below.
    struct ListDeleter {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListDeleter() { DeleteProcThreadAttributeList(list); }
    } list_owner{list};
    // The handle list limits inheritance to these copies even though bInheritHandles is TRUE. With
    // no copies the attribute is not set, and inheritance is turned off in CreateProcessW instead.
    if (inherited_count > 0 &&
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
        return last_error("preparing the launcher's handles");
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_handles[0];
    startup.StartupInfo.hStdOutput = std_handles[1];
    startup.StartupInfo.hStdError = std_handles[2];
    startup.lpAttributeList = list;
    // CreateProcessW may write into its command-line buffer, so it is given a writable copy.
    std::wstring text(command_line->begin(), command_line->end());
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, text.data(), nullptr, nullptr, inherited_count > 0,
                        EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
        return last_error("starting the launcher");
    }
    OwnedHandle launcher = own(info.hProcess);
    // Owned only so it gets closed; the thread handle is not otherwise used.
    OwnedHandle launcher_thread = own(info.hThread);

    // Connect, unless the launcher ends first (usage or set-up failure).
    OVERLAPPED connect{};
    connect.hEvent = event.get();
    bool connected = false;
    // The launcher may already have connected before this call (ERROR_PIPE_CONNECTED), or
    // connected and closed its end (ERROR_NO_DATA); both count as connected.
    if (ConnectNamedPipe(pipe.get(), &connect)) {
        connected = true;
    } else if (GetLastError() == ERROR_PIPE_CONNECTED || GetLastError() == ERROR_NO_DATA) {
        connected = true;
    } else if (GetLastError() == ERROR_IO_PENDING) {
        DWORD ignored = 0;
        // If the launcher exits before connecting, connected stays false. No report is read, and
        // the launch goes to finish with no report.
        connected = wait_watching(pipe.get(), connect, launcher.get(), ignored) ||
                    GetLastError() == ERROR_NO_DATA;
    } else {
        return last_error("waiting for the launcher to connect");
    }

    // Only the launcher started here may speak for the child.
    ULONG client = 0;
    // The client's process id must equal the launcher's. A process that opened the name in between
    // is refused here, before anything it writes is read.
    if (connected && (!GetNamedPipeClientProcessId(pipe.get(), &client) ||
                      client != info.dwProcessId)) {
        return Error{"checking who connected to the control pipe", ERROR_ACCESS_DENIED};
    }

    std::optional<Report> report;
    std::string line;
    if (connected) {
        line = read_report_bytes(pipe.get(), launcher.get(), event.get());
        if (!line.empty()) {
            auto parsed = parse_report_line(line);
            // A malformed or incomplete line fails the whole launch with ERROR_INVALID_DATA.
            if (auto* error = std::get_if<ProtocolError>(&parsed)) {
                return Error{"reading the report line: " + error->reason, ERROR_INVALID_DATA};
            }
            report = std::get<Report>(parsed);
        }
    }

    // Ok and Degraded give a running child. Each handle is released from its local owner, so it is
    // not closed when start returns and RunningChild becomes its sole owner. No report, or
    // SpawnFailed, falls through to finish.
    if (report && report->form != Report::Form::SpawnFailed) {
        RunningChild child;
        child.report_ = *report;
        child.report_line_ = line;
        child.pipe_ = pipe.release();
        child.launcher_process_ = launcher.release();
        child.stderr_file_ = stderr_file.release();
        return child;
    }
    // Closes the controller's end before waiting, the same step end_tree uses.
    pipe.reset();
    auto end = finish(launcher.get(), stderr_file.get(), report);
    if (auto* error = std::get_if<Error>(&end)) return *error;
    return std::get<LaunchEnd>(std::move(end));
}

std::variant<RunningChild, LaunchEnd, Error> launch(const LaunchRequest& request) {
    return Launcher::start(request);
}

// Leaves other with null handles, so its destructor neither closes anything nor waits.
RunningChild::RunningChild(RunningChild&& other) noexcept
    : report_(other.report_),
      report_line_(std::move(other.report_line_)),
      pipe_(std::exchange(other.pipe_, nullptr)),
      launcher_process_(std::exchange(other.launcher_process_, nullptr)),
      stderr_file_(std::exchange(other.stderr_file_, nullptr)) {}

// Releasing first ends this object's own tree and waits for its launcher before other's handles
// are taken over.
RunningChild& RunningChild::operator=(RunningChild&& other) noexcept {
    if (this != &other) {
        release();
        report_ = other.report_;
        report_line_ = std::move(other.report_line_);
        pipe_ = std::exchange(other.pipe_, nullptr);
        launcher_process_ = std::exchange(other.launcher_process_, nullptr);
        stderr_file_ = std::exchange(other.stderr_file_, nullptr);
    }
    return *this;
}

RunningChild::~RunningChild() { release(); }

// Closing the pipe through end_tree comes first. The launcher is then waited for without a timeout
// before its handle and the standard-error file are closed, so destroying a RunningChild can block
// until the launcher exits.
void RunningChild::release() {
    end_tree();
    if (launcher_process_ != nullptr) WaitForSingleObject(launcher_process_, INFINITE);
    HandleCloser close;
    close(std::exchange(launcher_process_, nullptr));
    close(std::exchange(stderr_file_, nullptr));
}

// The pipe handle is swapped for null, so a second call closes nothing.
void RunningChild::end_tree() { HandleCloser()(std::exchange(pipe_, nullptr)); }

std::variant<LaunchEnd, Error> RunningChild::wait() {
    // Only an object whose handles were moved out reaches this.
    if (launcher_process_ == nullptr) return Error{"waiting for a launch already collected", ERROR_INVALID_HANDLE};
    auto end = finish(launcher_process_, stderr_file_, report_);
    // The pipe closes only after the launcher has already ended; the launcher and standard-error
    // handles stay open until release.
    end_tree();
    return end;
}

}  // namespace brevant
