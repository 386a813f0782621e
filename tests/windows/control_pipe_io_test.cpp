// The control pipe operations against real Windows (run under Wine), with
// the test as the controlling process serving the pipe.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <variant>

#include "child_harness.h"
#include "control/control_pipe.h"
#include "control/watch_child.h"
#include "control/write_report.h"

namespace bjl::test {
namespace {

// The pid plus a per-process counter keeps pipe names apart across tests and across test processes
// running at once.
std::wstring unique_pipe_name() { return L"\\\\.\\pipe\\bjl-test-" + unique_suffix(); }

/// The controller's end: one duplex, overlapped, byte-mode instance.
class PipeServer {
public:
    PipeServer() : name_(unique_pipe_name()) {
        // A limit of one instance lets a second client find the pipe busy. The overlapped flag
        // means every server read and write below goes through event_.
        server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                   0, nullptr);
        // A manual-reset event shared by read and write. Each overlapped ReadFile or WriteFile
        // sets it back to nonsignaled when it starts.
        event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    // close() first, then the event, so that no pipe I/O can still refer to it.
    ~PipeServer() {
        close();
        CloseHandle(event_);
    }

    bool ok() const { return server_ != INVALID_HANDLE_VALUE && event_ != nullptr; }
    /// The path as open_control_pipe takes it.
    std::u16string path() const { return to_u16(name_) + u'\0'; }
    const std::wstring& name() const { return name_; }

    /// Reads until `size` bytes have arrived or a bounded wait runs out.
    std::string read(std::size_t size) {
        std::string received;
        const ULONGLONG deadline = GetTickCount64() + 10000;
        while (received.size() < size && GetTickCount64() < deadline) {
            char buffer[64];
            OVERLAPPED overlapped{};
            overlapped.hEvent = event_;
            DWORD count = 0;
            if (!ReadFile(server_, buffer, sizeof buffer, nullptr, &overlapped) &&
                GetLastError() != ERROR_IO_PENDING) {
                break;
            }
            if (WaitForSingleObject(event_, 10000) != WAIT_OBJECT_0) {
                // The read is cancelled and then waited out before buffer and overlapped leave
                // scope, because the system may still write into both until the I/O completes.
                CancelIoEx(server_, &overlapped);
                GetOverlappedResult(server_, &overlapped, &count, TRUE);
                break;
            }
            // A failed completion, such as the client closing, ends the loop and returns the bytes
            // gathered so far.
            if (!GetOverlappedResult(server_, &overlapped, &count, TRUE)) break;
            received.append(buffer, count);
        }
        return received;
    }

    // Waits for the whole write to complete. A failure is ignored, and the reading side's check
    // detects it.
    void write(const std::string& bytes) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_;
        DWORD count = 0;
        if (WriteFile(server_, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr,
                      &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
            GetOverlappedResult(server_, &overlapped, &count, TRUE);
        }
    }

    /// The impersonation level a client gave the server, or -1 when the
    /// server could not impersonate it at all.
    int client_impersonation_level() {
        // Impersonation succeeds only when the client allowed it, so -1 covers a client that
        // refused.
        if (!ImpersonateNamedPipeClient(server_)) return -1;
        int level = -1;
        HANDLE token = nullptr;
        // OpenAsSelf TRUE opens the token under the process's own identity rather than the
        // impersonated one.
        if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
            SECURITY_IMPERSONATION_LEVEL value{};
            DWORD size = 0;
            if (GetTokenInformation(token, TokenImpersonationLevel, &value, sizeof value, &size)) {
                level = value;
            }
            CloseHandle(token);
        }
        // Reverts the thread even when the token query failed, so no later code runs as the
        // client.
        RevertToSelf();
        return level;
    }

    // Idempotent: server_ is reset, so the destructor's call after an explicit close does nothing.
    void close() {
        if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
        server_ = INVALID_HANDLE_VALUE;
    }

private:
    std::wstring name_;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
};

TEST(ControlPipeIo, OpeningAMissingPipeFailsWithFileNotFound) {
    const auto pipe = open_control_pipe(win32_platform(), to_u16(unique_pipe_name()) + u'\0');
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(IoError::os(ERROR_FILE_NOT_FOUND), pipe.error());
}

TEST(ControlPipeIo, OpeningABusyPipeFailsAtOnceWithPipeBusy) {
    PipeServer server;
    ASSERT_TRUE(server.ok());
    // Another client takes the only instance.
    HANDLE other = CreateFileW(server.name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);

    // The only instance is held by `other`, and the expected result is the busy error rather than
    // a wait for a free instance.
    const auto pipe = open_control_pipe(win32_platform(), server.path());
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(IoError::os(ERROR_PIPE_BUSY), pipe.error());
    CloseHandle(other);
}

TEST(ControlPipeIo, ControllerReadsTheExactReportBytes) {
    PipeServer server;
    ASSERT_TRUE(server.ok());
    auto pipe = open_control_pipe(win32_platform(), server.path());
    ASSERT_TRUE(pipe.ok()) << pipe.error().code();

    // 16 bytes, so read stops as soon as the whole line has arrived.
    const std::string line = "degraded 5 4242\n";
    ASSERT_TRUE(write_report(win32_platform(), pipe.value(), line).ok());
    EXPECT_EQ(line, server.read(line.size()));
    pipe.value().close();
}

bool running_under_wine() {
    // The wine_get_version export of ntdll is how the test detects Wine.
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(ControlPipeIo, PipeServerCanIdentifyButNotImpersonateTheLauncher) {
    if (running_under_wine()) {
        // Wine accepts the security quality-of-service flags but ignores
        // them: its pipe servers always get impersonation level.
        GTEST_SKIP() << "impersonation levels are not enforced under Wine";
    }
    PipeServer server;
    ASSERT_TRUE(server.ok());
    auto pipe = open_control_pipe(win32_platform(), server.path());
    ASSERT_TRUE(pipe.ok()) << pipe.error().code();
    ASSERT_TRUE(write_report(win32_platform(), pipe.value(), "ok 1\n").ok());
    EXPECT_EQ("ok 1\n", server.read(5));

    const int level = server.client_impersonation_level();
    // Both a refused impersonation and identification level pass. Any higher level fails the test.
    EXPECT_TRUE(level == -1 || level == SecurityIdentification) << level;
    pipe.value().close();
}

/// The watch over a child that never runs (suspended) and a pipe whose
/// controller first sends `bytes` and then closes its end, either before the
/// watch starts or while a read is pending.
void expect_control_closed(const std::string& bytes, bool close_during_watch) {
    Platform& platform = win32_platform();
    PipeServer server;
    ASSERT_TRUE(server.ok());
    auto pipe = open_control_pipe(platform, server.path());
    ASSERT_TRUE(pipe.ok()) << pipe.error().code();
    // Never resumed, so the child cannot exit, and the closed control pipe is the only way the
    // watch can end.
    auto child = start_suspended(platform, command_line({sleeper_child()}));
    ASSERT_TRUE(child.ok()) << child.error().code();

    // bytes is copied into the lambda for use on the other thread. server is captured by reference
    // and stays alive because the thread is joined before this function returns.
    auto controller = [&server, bytes] {
        if (!bytes.empty()) server.write(bytes);
        server.close();
    };
    std::thread closer;
    if (close_during_watch) {
        closer = std::thread([controller] {
            // The delay makes it likely that the watch already has a read pending when the
            // controller closes, though it does not guarantee it.
            Sleep(100);
            controller();
        });
    } else {
        controller();
    }

    const auto outcome = watch_child(platform, pipe.value(), child.value().process());
    // Joined before any ASSERT can return early, since destroying a joinable std::thread calls
    // std::terminate.
    if (closer.joinable()) closer.join();
    ASSERT_TRUE(outcome.ok()) << outcome.error().code();
    EXPECT_TRUE(std::holds_alternative<ControlClosed>(outcome.value()));
    // The child was only borrowed: still there, still suspended.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT),
              WaitForSingleObject(raw(child.value().process()), 0));
    release_child(platform, std::move(child).value());
    pipe.value().close();
}

TEST_F(ChildTest, WatchEndsWithControlClosedWhenTheControllerClosedFirst) {
    expect_control_closed("", false);
}

TEST_F(ChildTest, WatchEndsWithControlClosedWhenTheControllerClosesDuringTheWatch) {
    expect_control_closed("", true);
}

TEST_F(ChildTest, WatchDiscardsBytesFromTheControllerUntilItCloses) {
    expect_control_closed("abc", true);
}

TEST_F(ChildTest, WatchEndsWithTheExitCodeOfTheChild) {
    // The codes include zero and the largest DWORD, so the full 32-bit range must come back
    // unchanged.
    const DWORD codes[] = {0, 7, 259, 0xFFFFFFFF};
    for (const DWORD code : codes) {
        SCOPED_TRACE(code);
        Platform& platform = win32_platform();
        PipeServer server;
        ASSERT_TRUE(server.ok());
        auto pipe = open_control_pipe(platform, server.path());
        ASSERT_TRUE(pipe.ok()) << pipe.error().code();
        auto child = start_suspended(
            platform, command_line({sleeper_child(), L"exit", std::to_wstring(code)}));
        ASSERT_TRUE(child.ok()) << child.error().code();
        ASSERT_TRUE(resume_child(platform, child.value()).ok());

        // The child runs and exits, so the watch must end with ChildExited rather than
        // ControlClosed.
        const auto outcome = watch_child(platform, pipe.value(), child.value().process());
        ASSERT_TRUE(outcome.ok()) << outcome.error().code();
        ASSERT_TRUE(std::holds_alternative<ChildExited>(outcome.value()));
        EXPECT_EQ(code, std::get<ChildExited>(outcome.value()).exit_code);

        // The cancelled read left the pipe usable and its controller connected.
        ASSERT_TRUE(write_report(platform, pipe.value(), "ok 2\n").ok());
        EXPECT_EQ("ok 2\n", server.read(5));
        release_child(platform, std::move(child).value());
        pipe.value().close();
    }
}

}  // namespace
}  // namespace bjl::test
