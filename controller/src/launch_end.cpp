// The launcher's exit status means different things depending on what it
// said on the pipe first; this is the one place that reads the two together.

#include <brevant/controller.h>

namespace brevant {

namespace {

// Exit statuses the launcher gives for its own outcomes. FAST_FAIL and STACK_OVERFLOW are system
// statuses for a process that ended abnormally.
constexpr std::uint32_t USAGE = 2;
constexpr std::uint32_t SETUP_FAILED = 0x4A4C0001;
constexpr std::uint32_t SPAWN_FAILED = 0x4A4C0002;
constexpr std::uint32_t CHILD_KILLED = 0x4A4C0003;
constexpr std::uint32_t FAST_FAIL = 0xC0000409;
constexpr std::uint32_t STACK_OVERFLOW = 0xC00000FD;

// Used when no report line arrived, so the status alone says what happened; any other value, 0
// included, is Unexpected.
EndKind without_report(std::uint32_t status) {
    switch (status) {
        case USAGE: return EndKind::UsageRejected;
        case SETUP_FAILED: return EndKind::SetupFailed;
        case CHILD_KILLED: return EndKind::ReportNotDelivered;
        case FAST_FAIL: return EndKind::LauncherCrashed;
        case STACK_OVERFLOW: return EndKind::LauncherStackOverflow;
        default: return EndKind::Unexpected;
    }
}

}  // namespace

LaunchEnd classify_end(const std::optional<Report>& report, std::uint32_t status) {
    LaunchEnd end;
    end.status = status;
    if (!report) {
        end.kind = without_report(status);
        return end;
    }
    // After spawn-failed, only SPAWN_FAILED agrees with the report, and the error code comes from
    // the report.
    if (report->form == Report::Form::SpawnFailed) {
        if (status == SPAWN_FAILED) {
            end.kind = EndKind::SpawnFailed;
            end.error_code = report->error_code;
        } else {
            end.kind = status == FAST_FAIL ? EndKind::LauncherCrashed : EndKind::Unexpected;
        }
        return end;
    }
    // After ok or degraded, CHILD_KILLED and SPAWN_FAILED are the launcher's own. Any other status
    // is the child's exit code: 7 gives ChildExited with exit_code 7.
    switch (status) {
        case CHILD_KILLED: end.kind = EndKind::KilledOnRequest; break;
        case SPAWN_FAILED: end.kind = EndKind::ResumeFailed; break;
        default:
            end.kind = EndKind::ChildExited;
            end.exit_code = status;
            break;
    }
    return end;
}

}  // namespace brevant
