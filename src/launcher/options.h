#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "runtime/arg_string.h"

namespace bjl {

/// An accepted launcher command line.
struct LauncherOptions {
    /// The argument after "--control", unchanged; never empty, "--" or "--verbatim".
    ArgString control_pipe;
    /// "--verbatim" was given before the first "--".
    bool verbatim = false;
    /// Everything after the first "--", unchanged: the program (never empty)
    /// and then its arguments.
    std::vector<ArgString> command;

    friend bool operator==(const LauncherOptions&, const LauncherOptions&) = default;
};

/// Why a launcher command line was rejected; `message` is one of the six
/// texts below and becomes the placeholder of the usage line.
struct UsageError {
    std::string_view message;

    friend bool operator==(const UsageError&, const UsageError&) = default;
};

inline constexpr std::string_view MISSING_SEPARATOR = "missing -- before program";
inline constexpr std::string_view UNKNOWN_OPTION = "unknown launcher option";
inline constexpr std::string_view MISSING_CONTROL = "missing --control";
inline constexpr std::string_view MISSING_PROGRAM = "missing program after --";
inline constexpr std::string_view CONTROL_NEEDS_PIPE_NAME = "--control requires a pipe name";
inline constexpr std::string_view CONTROL_REPEATED = "--control must occur once";

/// Checks the launcher's argument list (its first element, the launcher's own
/// name, is skipped unread) against
/// `--control <pipe> [--verbatim] -- <program> <args...>`, the options in any
/// order before the first "--". Option words match case-sensitively, code
/// unit for code unit. The first fault found decides the message; later
/// arguments are not looked at. No other effect.
std::variant<LauncherOptions, UsageError> parse_options(const std::vector<ArgString>& arguments);

}  // namespace bjl
