#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/arg_string.h"
#include "runtime/result.h"

namespace bjl {

/// The namespace every named pipe lives in: backslash, backslash, full stop,
/// backslash, "pipe", backslash.
inline constexpr std::u16string_view PIPE_PREFIX = u"\\\\.\\pipe\\";

/// The path CreateFileW opens for a `--control` value: the name itself when
/// it already begins with PIPE_PREFIX (exact, case-sensitive code units),
/// otherwise PIPE_PREFIX followed by the name. The result ends with one
/// U+0000, counted in size(). A name holding U+0000 anywhere gives Windows
/// error 87 (ERROR_INVALID_PARAMETER). No system call.
Result<std::u16string> resolve_pipe_path(const ArgString& name);

/// The one line the launcher sends the controller.
struct ControlReport {
    enum class Form { Ok, Degraded, SpawnFailed };

    Form form;
    /// The Windows error code, taken as signed; 0 for Ok.
    std::int32_t error_code;
    /// The child's process id; 0 for SpawnFailed.
    std::uint32_t pid;

    /// The child was created and placed in the kill-on-close job.
    static ControlReport ok(std::uint32_t pid) { return {Form::Ok, 0, pid}; }
    /// The child was created but could not be placed in the job.
    static ControlReport degraded(std::int32_t error_code, std::uint32_t pid) {
        return {Form::Degraded, error_code, pid};
    }
    /// No child exists; `error_code` is the failing step's Windows error.
    static ControlReport spawn_failed(std::int32_t error_code) {
        return {Form::SpawnFailed, error_code, 0};
    }

    friend bool operator==(const ControlReport&, const ControlReport&) = default;
};

/// The report's exact bytes: "ok <pid>\n", "degraded <error_code> <pid>\n" or
/// "spawn-failed <error_code>\n", in ASCII decimal (a hyphen-minus before a
/// negative error code, no leading zeros), ending in one line feed.
std::string format_report(const ControlReport& report);

}  // namespace bjl
