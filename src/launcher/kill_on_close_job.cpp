/*
 * Creates an unnamed job, sets only the kill-on-job-close limit through its extended limit
 * information, and returns the job handle owned by a KillOnCloseJob.
 */
#include "launcher/kill_on_close_job.h"

#include <cstring>

#include "platform/win_constants.h"
#include "platform/win_types.h"

namespace bjl {

Result<KillOnCloseJob> create_job(Platform& platform) {
    const Handle created = platform.CreateJobObjectW(nullptr, nullptr);
    // The handle is checked before it is wrapped, so the owner only ever holds a handle the system
    // returned.
    if (!is_valid_handle(created)) return IoError::os_dword(platform.GetLastError());
    UniqueHandle job(platform, created);

    // Handed over whole, padding included, so every byte but the flag is zero.
    win::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    std::memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = win::JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!platform.SetInformationJobObject(job.get(), win::JobObjectExtendedLimitInformation,
                                          &limits, sizeof limits)) {
        // The error is read before the job is closed, so the closing cannot change the code
        // reported.
        const IoError error = IoError::os_dword(platform.GetLastError());
        job.close();
        return error;
    }
    return KillOnCloseJob(std::move(job));
}

}  // namespace bjl
