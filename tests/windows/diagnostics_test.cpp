// What reaches a real standard error, and how the process ends, for the
// diagnostics of a process that stands for the launcher (diagnostic_probe).
// Each probe runs to its end before anything it wrote is read.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/win32_platform.h"
#include "runtime/fatal_stop.h"
#include "runtime/os_error_text.h"

namespace {

// Exit codes the tests expect when the probe is ended by a fast fail or by a stack overflow
// instead of returning a status of its own.
constexpr DWORD STATUS_FAST_FAIL = 0xC0000409;
constexpr DWORD STATUS_OVERFLOW = 0xC00000FD;
// The no-stderr test reads this status as the probe having found a standard error handle it was
// not meant to get.
constexpr DWORD PROBE_SETUP_FAILED = 99;

/// Owns one handle of the test process.
class Owned {
public:
    Owned() = default;
    explicit Owned(HANDLE handle) : handle_(handle) {}
    // Moving leaves the source null, so only one Owned closes a given handle; declaring a move
    // constructor also removes the implicit copy.
    Owned(Owned&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        reset();
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    ~Owned() { reset(); }
    HANDLE get() const { return handle_; }
    void reset() {
        // Both null and INVALID_HANDLE_VALUE count as empty, since CreateFileW reports failure
        // with the latter while an unset Owned is null.
        if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Keeps the module path up to and including its last slash or backslash and appends `name`; with
// no separator, npos + 1 wraps to 0 and the result is just `name`.
std::wstring beside_this_program(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return folder + name;
}

/// What the probe gets as its standard error.
enum class Stderr {
    File,        // a temporary file, read back afterwards
    Pipe,        // a pipe whose reading end the test keeps
    ClosedPipe,  // a pipe whose reading end is already closed
    None,        // no handle at all
};

struct ProbeEnd {
    DWORD status = 0;
    std::string written;
};

std::string read_all(HANDLE file) {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

/// Starts the probe with `mode`, waits for it to end and collects what it
/// wrote to standard error.
ProbeEnd run_probe(const wchar_t* mode, Stderr kind) {
    // Handles made with these attributes are inheritable, so CreateProcessW, called with
    // inheritance on, passes them to the probe.
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    Owned for_child;
    Owned for_test;
    std::wstring file_name;
    if (kind == Stderr::File) {
        wchar_t folder[MAX_PATH];
        wchar_t name[MAX_PATH];
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_NE(0u, GetTempPathW(MAX_PATH, folder));
        EXPECT_NE(0u, GetTempFileNameW(folder, L"bjl", 0, name));
        file_name = name;
        for_child = Owned(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    } else if (kind == Stderr::Pipe || kind == Stderr::ClosedPipe) {
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        EXPECT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 65536));
        // Only the writing end may reach the probe: if it inherited the reading end too, a pipe
        // meant to have no reader would still have one.
        SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
        for_test = Owned(read_end);
        for_child = Owned(write_end);
        if (kind == Stderr::ClosedPipe) for_test.reset();
    }

    const std::wstring program = beside_this_program(L"diagnostic_probe.exe");
    // CreateProcessW may write into its command line buffer, so a writable string is passed
    // through data().
    std::wstring command_line = L"\"" + program + L"\" " + mode;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = for_child.get();
    PROCESS_INFORMATION process{};
    ProbeEnd end;
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
        return end;
    }
    Owned child(process.hProcess);
    // The thread handle is not needed and is closed at once; the process handle stays for the wait
    // and the exit code.
    Owned(process.hThread).reset();
    // Only the probe may hold the writing end from here on.
    if (kind != Stderr::File) for_child.reset();

    // After 60 seconds the probe is ended with status 1 and then awaited without limit, so the
    // status and the output read below are final.
    if (WaitForSingleObject(child.get(), 60000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the probe did not end; terminated";
        TerminateProcess(child.get(), 1);
        WaitForSingleObject(child.get(), INFINITE);
    }
    EXPECT_TRUE(GetExitCodeProcess(child.get(), &end.status));

    if (kind == Stderr::File) {
        // The file pointer belongs to the open file the probe inherited, so it sits after the
        // probe's writes; rewinding lets read_all start at the first byte.
        SetFilePointer(for_child.get(), 0, nullptr, FILE_BEGIN);
        end.written = read_all(for_child.get());
        // The file was opened without delete sharing, so the handle is closed before the delete.
        for_child.reset();
        DeleteFileW(file_name.c_str());
    } else if (kind == Stderr::Pipe) {
        // Read what is buffered rather than waiting for the end of the pipe.
        DWORD available = 0;
        // The 65536-byte pipe buffer lets the probe finish writing before anything is read; more
        // output than that would block the probe until the 60-second wait ran out.
        EXPECT_TRUE(PeekNamedPipe(for_test.get(), nullptr, 0, nullptr, &available, nullptr));
        end.written.resize(available);
        DWORD got = 0;
        if (available > 0) {
            EXPECT_TRUE(ReadFile(for_test.get(), end.written.data(), available, &got, nullptr));
        }
        // Shrinks to the bytes actually read, so a short read leaves no trailing zero bytes.
        end.written.resize(got);
    }
    return end;
}

// The second line uses os_error_text for code 2, so the expectation follows whatever text the
// system gives.
std::string expected_lines() {
    return "missing --control: brevant-job-launcher --control <pipe> [--verbatim] -- <program> "
           "<args...>\n"
           "control pipe: " +
           bjl::os_error_text(bjl::win32_platform(), 2) + " (os error 2)\n";
}

TEST(DiagnosticsOnWindows, SystemTextOfAnErrorIsFoundAndTrimmed) {
    const std::string text = bjl::os_error_text(bjl::win32_platform(), 2);
    EXPECT_FALSE(text.empty());
    // rfind from position 0 can only match at the start, so this holds when the text does not
    // begin with "OS Error".
    EXPECT_NE(0u, text.rfind("OS Error", 0)) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n")) << text;
}

TEST(DiagnosticsOnWindows, LinesReachAPipeAndAFileByteForByte) {
    for (const Stderr kind : {Stderr::Pipe, Stderr::File}) {
        const ProbeEnd end = run_probe(L"lines", kind);
        EXPECT_EQ(2u, end.status);
        EXPECT_EQ(expected_lines(), end.written);
        // No '\r' anywhere: each line feed reaches the pipe and the file unchanged, with no
        // carriage return added.
        EXPECT_EQ(std::string::npos, end.written.find('\r'));
    }
}

TEST(DiagnosticsOnWindows, PipeWithoutReaderEndsTheProcessByFastFail) {
    EXPECT_EQ(STATUS_FAST_FAIL, run_probe(L"lines", Stderr::ClosedPipe).status);
}

TEST(DiagnosticsOnWindows, NoStandardErrorDropsLinesAndKeepsTheStatus) {
    const ProbeEnd end = run_probe(L"no-stderr", Stderr::None);
    // Checked first so that a probe which did get a handle fails with its own message rather than
    // a bare status mismatch.
    EXPECT_NE(PROBE_SETUP_FAILED, end.status) << "the probe got a standard error handle";
    EXPECT_EQ(2u, end.status);
}

TEST(DiagnosticsOnWindows, ClosedStandardErrorDropsLinesAndKeepsTheStatus) {
    // Standard error is a file, but this mode has the probe close it, so the file must stay empty
    // while the status stays 2.
    const ProbeEnd end = run_probe(L"closed-stderr", Stderr::File);
    EXPECT_EQ(2u, end.status);
    EXPECT_EQ("", end.written);
}

TEST(DiagnosticsOnWindows, ExhaustedMemoryIsReportedAndEndsByFastFail) {
    const ProbeEnd end = run_probe(L"out-of-memory", Stderr::File);
    EXPECT_EQ(STATUS_FAST_FAIL, end.status);
    EXPECT_EQ("memory allocation of 4611686018427387904 bytes failed\n" +
                  std::string(bjl::FATAL_HINT),
              end.written);
}

TEST(DiagnosticsOnWindows, StackOverflowIsReportedAndKeepsItsStatus) {
    const ProbeEnd end = run_probe(L"stack-overflow", Stderr::File);
    EXPECT_EQ(STATUS_OVERFLOW, end.status);
    const std::string head = "\nthread 'main' (";
    const std::string tail = ") has overflowed its stack\n";
    // ASSERT so the substr calls below never run on text too short for both parts; being longer
    // than both guarantees the id has at least one character.
    ASSERT_GT(end.written.size(), head.size() + tail.size()) << end.written;
    EXPECT_EQ(head, end.written.substr(0, head.size()));
    EXPECT_EQ(tail, end.written.substr(end.written.size() - tail.size()));
    const std::string id =
        end.written.substr(head.size(), end.written.size() - head.size() - tail.size());
    // find_first_not_of gives npos only when every character of the id is a digit.
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789")) << id;
}

}  // namespace
