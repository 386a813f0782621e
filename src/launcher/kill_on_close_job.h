#pragma once

#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "runtime/result.h"

namespace bjl {

/// The job that holds the child's process tree. The launcher holds its only
/// handle, so closing that handle terminates every process still in the job.
class KillOnCloseJob {
public:
    explicit KillOnCloseJob(UniqueHandle job) : job_(std::move(job)) {}

    /// The job handle (borrowed; this object closes it).
    Handle get() const { return job_.get(); }
    /// Closes the job now, terminating what it still holds. Idempotent.
    void close() { job_.close(); }

private:
    UniqueHandle job_;
};

/// Creates an unnamed, non-inheritable job and puts kill-on-close in force,
/// with no other limit. On a failure nothing is left open.
Result<KillOnCloseJob> create_job(Platform& platform);

}  // namespace bjl
