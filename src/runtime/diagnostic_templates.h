#pragma once

#include <string_view>

namespace bjl {

// The launcher's diagnostic lines. Each holds exactly one `{}`, which
// report_diagnostic replaces by its argument; "\n" is a bare line feed.

/// The usage line; the argument is the reason the command line was rejected.
inline constexpr std::string_view USAGE_TEMPLATE =
    "{}: brevant-job-launcher --control <pipe> [--verbatim] -- <program> <args...>\n";
/// Creating or configuring the job failed.
inline constexpr std::string_view CREATE_JOB_TEMPLATE = "CreateJobObject: {}\n";
/// Resolving or opening the control pipe failed.
inline constexpr std::string_view CONTROL_PIPE_TEMPLATE = "control pipe: {}\n";
/// Resuming the child failed.
inline constexpr std::string_view RESUME_THREAD_TEMPLATE = "ResumeThread: {}\n";
/// Watching the child and the pipe failed.
inline constexpr std::string_view WAIT_TEMPLATE = "wait: {}\n";

}  // namespace bjl
