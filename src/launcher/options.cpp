#include "launcher/options.h"

#include <cstddef>

namespace bjl {

namespace {

constexpr std::string_view CONTROL_WORD = "--control";
constexpr std::string_view VERBATIM_WORD = "--verbatim";
constexpr std::string_view SEPARATOR_WORD = "--";

// The value is taken before it is looked at, so an option word right after
// "--control" is refused as a name rather than read as an option.
bool is_pipe_name(const ArgString& value) {
    return !value.empty() && !value.equals_ascii(SEPARATOR_WORD) &&
           !value.equals_ascii(VERBATIM_WORD);
}

}  // namespace

std::variant<LauncherOptions, UsageError> parse_options(const std::vector<ArgString>& arguments) {
    LauncherOptions options;
    bool have_control = false;
    std::size_t at = 1;
    for (;;) {
        if (at >= arguments.size()) return UsageError{MISSING_SEPARATOR};
        const ArgString& word = arguments[at++];
        if (word.equals_ascii(CONTROL_WORD)) {
            if (have_control) return UsageError{CONTROL_REPEATED};
            if (at >= arguments.size() || !is_pipe_name(arguments[at])) {
                return UsageError{CONTROL_NEEDS_PIPE_NAME};
            }
            options.control_pipe = arguments[at++];
            have_control = true;
        } else if (word.equals_ascii(VERBATIM_WORD)) {
            if (options.verbatim) return UsageError{UNKNOWN_OPTION};
            options.verbatim = true;
        } else if (word.equals_ascii(SEPARATOR_WORD)) {
            // "--control" is only missed here, so a line lacking both it and
            // "--" is reported as lacking the "--".
            if (!have_control) return UsageError{MISSING_CONTROL};
            options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(at),
                                   arguments.end());
            if (options.command.empty() || options.command.front().empty()) {
                return UsageError{MISSING_PROGRAM};
            }
            return options;
        } else {
            return UsageError{UNKNOWN_OPTION};
        }
    }
}

}  // namespace bjl
