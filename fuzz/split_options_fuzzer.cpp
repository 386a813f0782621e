// Any command line text, lone surrogates and NULs included, through the
// launcher's own splitting and then its option grammar.
//
// Input: byte pairs, each one UTF-16 code unit, low byte first. An empty
// input stands for the null text pointer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.h"
#include "launcher/options.h"
#include "runtime/arg_string.h"
#include "runtime/command_line.h"

namespace bjl::fuzz {
namespace {

// What the splitting callback answers whenever it asks for the executable path; check_split
// expects this exact string as the only argument for an empty text.
const std::u16string EXECUTABLE_PATH = u"C:\\bin\\brevant-job-launcher.exe";

// A rejection passes only if its message equals one of these six exactly; any other wording fails
// the run.
bool is_usage_message(std::string_view message) {
    for (const std::string_view known : {MISSING_SEPARATOR, UNKNOWN_OPTION, MISSING_CONTROL,
                                         MISSING_PROGRAM, CONTROL_NEEDS_PIPE_NAME,
                                         CONTROL_REPEATED}) {
        if (message == known) return true;
    }
    return false;
}

// The first element knows no escapes: QUOTEs only group.
std::u16string program_name(std::u16string_view text) {
    std::u16string name;
    bool quoted = false;
    // For example, the text "a b"c d gives a bc: the QUOTEs toggle grouping and are dropped, the
    // SPACE inside them is kept, and the first unquoted SPACE ends the name. Backslashes are kept
    // as they stand.
    for (const char16_t unit : text) {
        if (unit == u'"') {
            quoted = !quoted;
        } else if ((unit == u' ' || unit == u'\t') && !quoted) {
            break;
        } else {
            name += unit;
        }
    }
    return name;
}

// Counts the path requests in path_requests, which the caller must start at zero.
std::vector<ArgString> split(const char16_t* text, int& path_requests) {
    return split_command_line(text, [&path_requests] {
        ++path_requests;
        return std::optional<std::u16string>(EXECUTABLE_PATH);
    });
}

// `read` is the text up to its first NUL, the part the splitting is expected to see.
void check_split(std::u16string_view read, const std::vector<ArgString>& arguments,
                 int path_requests) {
    require(!arguments.empty(), "the argument list is never empty");
    // An empty read comes from the null pointer or from a text whose first unit is NUL. Both must
    // behave alike.
    if (read.empty()) {
        require(path_requests == 1, "an empty text asks for the executable path once");
        require(arguments.size() == 1 && arguments[0].units() == EXECUTABLE_PATH,
                "an empty text gives the executable path alone");
        return;
    }
    require(path_requests == 0, "a text that is not empty never asks for the path");
    require(to_utf16(arguments.front()) == program_name(read),
            "the program name is the text up to the first blank outside quotes, less quotes");

    // Splitting only drops separators, quotes and escaping backslashes, so
    // the arguments together never hold more units than the text.
    std::size_t total = 0;
    for (const ArgString& argument : arguments) {
        const std::u16string units = to_utf16(argument);
        require(units.find(u'\0') == std::u16string::npos,
                "no argument holds a NUL: reading stops at the first one");
        require(!contains_nul(units), "contains_nul agrees that no argument holds a NUL");
        // Converting an argument's units back to an ArgString and out again must give the same
        // units, lone surrogates included.
        require(to_utf16(ArgString::from_utf16(units)) == units,
                "from_utf16 and to_utf16 give back every code unit");
        total += units.size();
    }
    require(total <= read.size(), "the arguments hold no more units than the text");
}

// Works on the arguments as split, so any parser failure here comes from the option grammar and
// not from splitting.
void check_options(const std::vector<ArgString>& arguments) {
    const auto parsed = parse_options(arguments);
    // Parsing the same arguments twice must give results that compare equal.
    require(parsed == parse_options(arguments), "parsing is a function of its input alone");

    if (const auto* error = std::get_if<UsageError>(&parsed)) {
        require(is_usage_message(error->message), "a rejection carries one of the six messages");
        return;
    }
    const auto& options = std::get<LauncherOptions>(parsed);
    require(!options.control_pipe.empty(), "an accepted control pipe is never empty");
    require(!options.control_pipe.equals_ascii("--") &&
                !options.control_pipe.equals_ascii("--verbatim"),
            "an accepted control pipe is never -- or --verbatim");
    require(!options.command.empty() && !options.command.front().empty(),
            "an accepted command has a program that is not empty");

    // The command is everything after the first "--", unchanged.
    require(options.command.size() + 2 <= arguments.size(), "the command follows a --");
    // For example, with 5 arguments and a 2-element command, separator is 5 - 2 - 1 = 2:
    // arguments[2] must be "--" and arguments[3] and [4] are the command.
    const std::size_t separator = arguments.size() - options.command.size() - 1;
    require(arguments[separator].equals_ascii("--"), "the command follows a --");
    require(std::equal(options.command.begin(), options.command.end(),
                       arguments.begin() + static_cast<std::ptrdiff_t>(separator) + 1),
            "the command is the arguments after the --, unchanged");
    // Starts at 1 because arguments[0] is the program name and is not an option.
    for (std::size_t i = 1; i < separator; ++i) {
        require(!arguments[i].equals_ascii("--"), "the command follows the first --");
    }

    // The pipe name is the word after a "--control" before the separator.
    bool named = false;
    // The bound i + 1 < separator keeps both --control and its word before the separator, so a
    // --control inside the command does not count.
    for (std::size_t i = 1; i + 1 < separator; ++i) {
        if (arguments[i].equals_ascii("--control") && arguments[i + 1] == options.control_pipe) {
            named = true;
        }
    }
    require(named, "the control pipe is the word after --control");
}

}  // namespace
}  // namespace bjl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bjl;
    using namespace bjl::fuzz;

    InputReader input(data, size);
    std::u16string text = input.units();
    // find gives npos when there is no NUL, so the minimum is then the whole text.
    const std::u16string_view read(text.data(), std::min(text.size(), text.find(u'\0')));

    int path_requests = 0;
    // A zero-size input passes a null pointer. Any other input passes a real pointer, even if its
    // text is empty.
    const std::vector<ArgString> arguments = split(size == 0 ? nullptr : text.c_str(),
                                                   path_requests);
    check_split(read, arguments, path_requests);
    check_options(arguments);
    return 0;
}
