// The launcher's option grammar: every accepted shape and every message.
#include "launcher/options.h"

#include <gtest/gtest.h>

#include "rejected_command_lines.h"
#include "test_strings.h"

namespace bjl {
namespace {

using test::args_of;
using test::units_of;
using Units = std::vector<std::u16string>;

// The expected parse, held as UTF-16 so it can be compared code unit by code unit.
struct Accepted {
    std::u16string control_pipe;
    bool verbatim;
    Units command;
};

// Messages are written out in the rows, so the texts themselves are checked.
struct OptionsCase {
    Units arguments;  // after the launcher's own name
    // Either Accepted for a parse that must succeed, or the exact UsageError message that must be
    // returned.
    std::variant<Accepted, std::string_view> expected;
};

// A launcher name is prepended because parse_options receives the whole argument vector and skips
// its first element. Results are turned back into UTF-16 before comparing, so lone surrogates are
// checked exactly.
void check_options(const OptionsCase& row) {
    Units with_name{u"launcher.exe"};
    with_name.insert(with_name.end(), row.arguments.begin(), row.arguments.end());
    SCOPED_TRACE(testing::PrintToString(row.arguments));

    const auto result = parse_options(args_of(with_name));
    if (const auto* message = std::get_if<std::string_view>(&row.expected)) {
        ASSERT_TRUE(std::holds_alternative<UsageError>(result));
        EXPECT_EQ(*message, std::get<UsageError>(result).message);
        return;
    }
    const auto& expected = std::get<Accepted>(row.expected);
    // When an argument list that should pass is rejected, the rejection message is printed with
    // the failure.
    ASSERT_TRUE(std::holds_alternative<LauncherOptions>(result))
        << std::get<UsageError>(result).message;
    const auto& options = std::get<LauncherOptions>(result);
    EXPECT_EQ(expected.control_pipe, to_utf16(options.control_pipe));
    EXPECT_EQ(expected.verbatim, options.verbatim);
    EXPECT_EQ(expected.command, units_of(options.command));
}

// The shared rejected lines are replayed here with their messages. The accepted rows show that
// "--verbatim" may come first and that "--control" takes the next argument even when it is
// "--control". Everything after the first "--" is kept, including a second "--" and option words.
TEST(ParseOptions, EdgeCases) {
    for (const auto& rejected : test::rejected_command_lines()) {
        check_options({rejected.arguments, rejected.message});
    }
    const OptionsCase rows[] = {
        {{u"--verbatim", u"--control", u"p", u"--", u"x"}, Accepted{u"p", true, {u"x"}}},
        {{u"--control", u"--control", u"--", u"x"}, Accepted{u"--control", false, {u"x"}}},
        {{u"--control", u"p", u"--", u"x", u"--", u"--control", u"y"},
         Accepted{u"p", false, {u"x", u"--", u"--control", u"y"}}},
    };
    for (const auto& row : rows) check_options(row);
}

TEST(ParseOptions, FurtherShapes) {
    // "--control" takes the next argument whatever it is. So "--control a --control" fails as a
    // repeat rather than a missing value, while a second "--verbatim" is reported as an unknown
    // option.
    const OptionsCase rows[] = {
        // The first fault decides; later arguments are not looked at.
        {{u"--", u""}, "missing --control"},
        {{u"--control", u"a", u"--control"}, "--control must occur once"},
        {{u"--control", u"a", u"--control", u"--", u"x"}, "--control must occur once"},
        {{u"--bogus", u"--control"}, "unknown launcher option"},
        {{u"--control", u"p", u"--verbatim", u"--verbatim"}, "unknown launcher option"},
        {{u"x", u"--control", u"p", u"--", u"y"}, "unknown launcher option"},
        // Other spellings of the option words are unknown.
        {{u""}, "unknown launcher option"},
        {{u"", u"--control", u"p", u"--", u"x"}, "unknown launcher option"},
        {{u"--control=p", u"--", u"x"}, "unknown launcher option"},
        {{u"--Verbatim", u"--control", u"p", u"--", u"x"}, "unknown launcher option"},
        {{u"-control", u"p", u"--", u"x"}, "unknown launcher option"},
        {{u"--control ", u"p", u"--", u"x"}, "unknown launcher option"},
        {{u"---", u"x"}, "unknown launcher option"},
        {{u"-", u"x"}, "unknown launcher option"},
        // Options in either order; verbatim after the pipe.
        {{u"--control", u"p", u"--verbatim", u"--", u"x", u"a"},
         Accepted{u"p", true, {u"x", u"a"}}},
        // Any other pipe name is taken, leading hyphen or option-like or not.
        {{u"--control", u"-p", u"--", u"x"}, Accepted{u"-p", false, {u"x"}}},
        {{u"--control", u"---", u"--", u"x"}, Accepted{u"---", false, {u"x"}}},
        {{u"--control", u"--VERBATIM", u"--", u"x"}, Accepted{u"--VERBATIM", false, {u"x"}}},
        {{u"--control", u" ", u"--", u"x"}, Accepted{u" ", false, {u"x"}}},
        {{u"--control", u"\\\\.\\pipe\\jobs-17", u"--", u"x"},
         Accepted{u"\\\\.\\pipe\\jobs-17", false, {u"x"}}},
        // After "--" nothing is interpreted; empty arguments and option words
        // reach the child unchanged.
        {{u"--control", u"p", u"--", u"--"}, Accepted{u"p", false, {u"--"}}},
        {{u"--control", u"p", u"--", u"--verbatim", u"", u"--control"},
         Accepted{u"p", false, {u"--verbatim", u"", u"--control"}}},
        // Code units are kept exactly, lone surrogates included.
        {{u"--control", u"p\xD800", u"--", u"\xDC00x", u"a\U0001F600"},
         Accepted{u"p\xD800", false, {u"\xDC00x", u"a\U0001F600"}}},
    };
    for (const auto& row : rows) check_options(row);
}

// The first element is skipped whatever it holds: an option word, "--" or an empty string. The
// parse is then compared as a whole LauncherOptions with verbatim false.
TEST(ParseOptions, IgnoresTheLauncherName) {
    for (const auto* name : {u"--", u"--control", u"", u"--verbatim"}) {
        const auto result =
            parse_options(args_of({name, u"--control", u"p", u"--", u"x"}));
        ASSERT_TRUE(std::holds_alternative<LauncherOptions>(result));
        EXPECT_EQ((LauncherOptions{ArgString::from_utf16(u"p"), false,
                                   {ArgString::from_utf16(u"x")}}),
                  std::get<LauncherOptions>(result));
    }
}

}  // namespace
}  // namespace bjl
