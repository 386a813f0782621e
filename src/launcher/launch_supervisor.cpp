// The launch, step by step. The order is the contract with the controller:
// the job exists before the pipe is opened, the child is created suspended
// and placed in the job before the report is written, and it runs only
// once the whole report line has reached the pipe.

#include "launcher/launch_supervisor.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "control/control_pipe.h"
#include "control/protocol.h"
#include "control/watch_child.h"
#include "control/write_report.h"
#include "launcher/child_attribute_list.h"
#include "launcher/child_command_line.h"
#include "launcher/child_process.h"
#include "launcher/inherited_std_handles.h"
#include "launcher/kill_on_close_job.h"
#include "platform/win_constants.h"
#include "runtime/diagnostic_templates.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"

namespace bjl {

namespace {

/// Resolves the pipe name and opens it once; the path lives only until the
/// open has returned.
Result<ControlPipe> connect_control_pipe(Platform& platform, const ArgString& name) {
    Result<std::u16string> path = resolve_pipe_path(name);
    if (!path.ok()) return path.error();
    return open_control_pipe(platform, path.value());
}

/// Converts every element before testing any, then rejects the first that
/// holds a NUL: such a string would be cut short by the system.
Result<std::vector<std::u16string>> child_elements(const std::vector<ArgString>& command) {
    std::vector<std::u16string> elements;
    elements.reserve(command.size());
    for (const ArgString& argument : command) elements.push_back(to_utf16(argument));
    for (const std::u16string& element : elements) {
        if (contains_nul(element)) return IoError::os_dword(win::ERROR_INVALID_PARAMETER);
    }
    return elements;
}

/// Creates the child suspended, with only its three standard handles
/// inherited. Everything made for the creation alone is released when this
/// returns, newest first on every path: the command line, the converted
/// elements, the attribute list, then the three duplicates in index order.
/// The handle list refers to the duplicates' array, so they are declared
/// first and outlive the list.
Result<ChildProcess> spawn_child(Platform& platform, const LauncherOptions& options) {
    Result<InheritedStdHandles> std_handles = duplicate_std_handles(platform);
    if (!std_handles.ok()) return std_handles.error();

    Result<ChildAttributeList> attributes = build_attribute_list(platform, std_handles.value());
    if (!attributes.ok()) return attributes.error();

    Result<std::vector<std::u16string>> elements = child_elements(options.command);
    if (!elements.ok()) return elements.error();

    std::u16string command_line = build_command_line(elements.value(), options.verbatim);
    command_line.push_back(u'\0');
    return create_child(platform, command_line, std_handles.value(), attributes.value());
}

/// The spawn failure is told to the controller; if even that write fails
/// there is nobody left to tell, and the status says it all.
void send_spawn_failed(Platform& platform, const ControlPipe& pipe, const IoError& error) {
    const std::string line = format_report(ControlReport::spawn_failed(error.report_code()));
    (void)write_report(platform, pipe, line);
}

std::uint32_t status_of(const WaitOutcome& outcome) {
    if (const auto* exited = std::get_if<ChildExited>(&outcome)) return exited->exit_code;
    return EXIT_CHILD_KILLED;
}

}  // namespace

std::uint32_t run_launcher(Platform& platform, LauncherOptions options) {
    // 1. The job, with kill-on-close in force, before anything can join it.
    Result<KillOnCloseJob> created_job = create_job(platform);
    if (!created_job.ok()) {
        report_diagnostic(platform, CREATE_JOB_TEMPLATE, created_job.error());
        return EXIT_SETUP_FAILED;
    }
    KillOnCloseJob job = std::move(created_job.value());

    // 2-3. The control pipe. The controller never sees a connection when this
    // fails, so the failure goes to standard error only.
    Result<ControlPipe> opened_pipe = connect_control_pipe(platform, options.control_pipe);
    if (!opened_pipe.ok()) {
        report_diagnostic(platform, CONTROL_PIPE_TEMPLATE, opened_pipe.error());
        job.close();
        return EXIT_SETUP_FAILED;
    }
    ControlPipe pipe = std::move(opened_pipe.value());

    // 4-9. The suspended child; spawn failures are reported on the pipe only.
    Result<ChildProcess> spawned = spawn_child(platform, options);
    if (!spawned.ok()) {
        send_spawn_failed(platform, pipe, spawned.error());
        pipe.close();
        job.close();
        return EXIT_SPAWN_FAILED;
    }
    ChildProcess child = std::move(spawned.value());

    // 10. Into the job; a refusal degrades the launch but does not stop it.
    const Status assigned = assign_to_job(platform, job, child);
    const ControlReport report =
        assigned.ok() ? ControlReport::ok(child.pid())
                      : ControlReport::degraded(assigned.error().report_code(), child.pid());

    // 11-12. The whole report line before the child's first instruction.
    std::string line = format_report(report);
    std::uint32_t launch_failure = 0;
    if (!write_report(platform, pipe, line).ok()) {
        launch_failure = EXIT_CHILD_KILLED;
    } else if (const Status resumed = resume_child(platform, child); !resumed.ok()) {
        report_diagnostic(platform, RESUME_THREAD_TEMPLATE, resumed.error());
        launch_failure = EXIT_SPAWN_FAILED;
    }
    if (launch_failure != 0) {
        // The child never ran (or is ended before it can): it goes first,
        // then the pipe, then the job.
        line = std::string();
        release_child(platform, std::move(child));
        pipe.close();
        job.close();
        return launch_failure;
    }

    // 13. Until the child exits or the controller lets go.
    std::uint32_t status = EXIT_CHILD_KILLED;
    Result<WaitOutcome> outcome = watch_child(platform, pipe, child.process());
    if (outcome.ok()) {
        status = status_of(outcome.value());
    } else {
        report_diagnostic(platform, WAIT_TEMPLATE, outcome.error());
    }

    // 14. The job first, so the whole tree is told to end before the
    // launcher lets go of the child and closes its end of the pipe.
    job.close();
    line = std::string();
    release_child(platform, std::move(child));
    pipe.close();
    return status;
}

}  // namespace bjl
