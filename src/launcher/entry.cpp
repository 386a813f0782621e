/*
 * Parses the launcher's own arguments, reports a usage error with EXIT_USAGE, and otherwise ends
 * the process with run_launcher's status.
 */
#include "launcher/entry.h"

#include <variant>

#include "launcher/launch_supervisor.h"
#include "launcher/options.h"
#include "runtime/command_line.h"
#include "runtime/diagnostic_templates.h"
#include "runtime/diagnostics.h"
#include "runtime/exit_status.h"
#include "runtime/end_process.h"

namespace bjl {

void launcher_entry(Platform& platform) {
    auto parsed = parse_options(launcher_arguments(platform));
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        report_diagnostic(platform, USAGE_TEMPLATE, usage->message);
        end_process(platform, EXIT_USAGE);
    }
    const std::uint32_t status =
        run_launcher(platform, std::get<LauncherOptions>(std::move(parsed)));
    end_process(platform, status);
}

}  // namespace bjl
