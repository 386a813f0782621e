/*
 * Turns a pipe name argument into a pipe path and formats the single line reported to the
 * controller: "ok PID", "degraded CODE PID" or "spawn-failed CODE", each ending in LF. The name
 * and report types and the prefix come from the protocol header.
 */
#include "control/protocol.h"

#include <string_view>

#include "platform/win_constants.h"
#include "runtime/decimal_text.h"

namespace bjl {

Result<std::u16string> resolve_pipe_path(const ArgString& name) {
    std::u16string units = to_utf16(name);
    // Before the prefix test, so a name that carries the prefix is refused too.
    if (contains_nul(units)) return IoError::os_dword(win::ERROR_INVALID_PARAMETER);

    std::u16string path;
    const bool has_prefix = std::u16string_view(units).starts_with(PIPE_PREFIX);
    // The reserve counts the prefix only when it will be added, plus one unit for the NUL appended
    // at the end.
    path.reserve((has_prefix ? 0 : PIPE_PREFIX.size()) + units.size() + 1);
    if (!has_prefix) path += PIPE_PREFIX;
    path += units;
    // The NUL is part of the string's contents, so the path ends in one explicit NUL unit.
    path += u'\0';
    return path;
}

std::string format_report(const ControlReport& report) {
    std::string line;
    switch (report.form) {
        case ControlReport::Form::Ok:
            line = "ok ";
            line += DecimalText::of_unsigned(report.pid).view();
            break;
        case ControlReport::Form::Degraded:
            line = "degraded ";
            // Error codes go through the signed formatter, so a negative code keeps its minus
            // sign.
            line += DecimalText::of_signed(report.error_code).view();
            line += ' ';
            line += DecimalText::of_unsigned(report.pid).view();
            break;
        case ControlReport::Form::SpawnFailed:
            line = "spawn-failed ";
            line += DecimalText::of_signed(report.error_code).view();
            break;
    }
    line += '\n';
    return line;
}

}  // namespace bjl
