#pragma once

#include <cstdint>
#include <string>

#include "launcher/child_attribute_list.h"
#include "launcher/inherited_std_handles.h"
#include "launcher/kill_on_close_job.h"
#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "runtime/result.h"

namespace bjl {

/// The child as CreateProcessW gave it: its process handle, its primary
/// thread handle and its process id. It is created suspended.
///
/// release_child is the way to end it. Should an owner be destroyed without
/// it, the destructor does the same as a safety net.
class ChildProcess {
public:
    ChildProcess(Platform& platform, UniqueHandle process, UniqueHandle thread,
                 std::uint32_t pid);
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    Handle process() const { return process_.get(); }
    Handle thread() const { return thread_.get(); }
    std::uint32_t pid() const { return pid_; }

private:
    friend void release_child(Platform& platform, ChildProcess child);

    void end(Platform& platform);

    Platform* platform_;
    UniqueHandle process_;
    UniqueHandle thread_;
    std::uint32_t pid_;
};

/// Creates the child suspended, inheriting exactly the three standard
/// duplicates, with the launcher's environment and current directory.
/// `command_line` is writable (CreateProcessW may change it) and ends in one
/// NUL unit. `handles` and `list` are borrowed and must stay in place until
/// this returns. On a failure no handle of the child is left open.
Result<ChildProcess> create_child(Platform& platform, std::u16string& command_line,
                                  const InheritedStdHandles& handles,
                                  const ChildAttributeList& list);

/// Puts the child into the job. On a failure the child is unchanged:
/// still suspended, outside the job.
Status assign_to_job(Platform& platform, const KillOnCloseJob& job, const ChildProcess& child);

/// Lets the suspended child run.
Status resume_child(Platform& platform, const ChildProcess& child);

/// Terminates the child with EXIT_CHILD_KILLED if it still runs, then closes
/// its process handle and then its thread handle.
void release_child(Platform& platform, ChildProcess child);

}  // namespace bjl
