#include "launcher/child_process.h"

#include <cstring>
#include <utility>

#include "platform/win_constants.h"
#include "platform/win_types.h"
#include "runtime/exit_status.h"

namespace bjl {

ChildProcess::ChildProcess(Platform& platform, UniqueHandle process, UniqueHandle thread,
                           std::uint32_t pid)
    : platform_(&platform), process_(std::move(process)), thread_(std::move(thread)), pid_(pid) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end(*platform_);
        platform_ = other.platform_;
        process_ = std::move(other.process_);
        thread_ = std::move(other.thread_);
        pid_ = other.pid_;
    }
    return *this;
}

ChildProcess::~ChildProcess() { end(*platform_); }

void ChildProcess::end(Platform& platform) {
    if (process_.is_valid()) {
        // A child that is ending at this moment may still answer WAIT_TIMEOUT;
        // terminating it then is harmless, which is why the result is ignored.
        if (platform.WaitForSingleObject(process_.get(), 0) == win::WAIT_TIMEOUT) {
            (void)platform.TerminateProcess(process_.get(), EXIT_CHILD_KILLED);
        }
    }
    process_.close();
    thread_.close();
}

Result<ChildProcess> create_child(Platform& platform, std::u16string& command_line,
                                  const InheritedStdHandles& handles,
                                  const ChildAttributeList& list) {
    // Zero-filled whole, so no desktop, title, window or show request is made.
    win::STARTUPINFOEXW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = win::STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.input();
    startup.StartupInfo.hStdOutput = handles.output();
    startup.StartupInfo.hStdError = handles.error();
    startup.lpAttributeList = list.get();

    win::PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    constexpr std::uint32_t flags = win::EXTENDED_STARTUPINFO_PRESENT |
                                    win::CREATE_UNICODE_ENVIRONMENT | win::CREATE_SUSPENDED;
    // Inherit TRUE is narrowed by the handle list to the three duplicates.
    if (!platform.CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, true, flags,
                                 nullptr, nullptr, &startup, &info)) {
        return IoError::os_dword(platform.GetLastError());
    }
    UniqueHandle process(platform, info.hProcess);
    UniqueHandle thread(platform, info.hThread);
    if (!process.is_valid() || !thread.is_valid()) {
        // The owners close whichever handle is valid, after the error is read.
        return IoError::os_dword(platform.GetLastError());
    }
    return ChildProcess(platform, std::move(process), std::move(thread), info.dwProcessId);
}

Status assign_to_job(Platform& platform, const KillOnCloseJob& job, const ChildProcess& child) {
    if (!platform.AssignProcessToJobObject(job.get(), child.process())) {
        return IoError::os_dword(platform.GetLastError());
    }
    return {};
}

Status resume_child(Platform& platform, const ChildProcess& child) {
    if (platform.ResumeThread(child.thread()) == win::RESUME_THREAD_FAILED) {
        return IoError::os_dword(platform.GetLastError());
    }
    return {};
}

void release_child(Platform& platform, ChildProcess child) { child.end(platform); }

}  // namespace bjl
