// Splitting the launcher's own command line, and the system calls at its edge.
#include "runtime/command_line.h"

#include <gtest/gtest.h>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "test_strings.h"

namespace bjl {
namespace {

using test::units_of;
using Units = std::vector<std::u16string>;

// Every path source in this file returns this path, so a row expecting it alone shows that the
// source was consulted.
constexpr std::u16string_view SOURCE_PATH = u"C:\\bin\\launcher.exe";

// `text` is passed through c_str, so the splitter stops at the first NUL even when the string
// holds more units after it.
struct SplitCase {
    std::u16string text;
    Units expected;
};

// Splits `text` with a path source that counts how often it is asked: only
// an empty text may ask, and then exactly once.
void check_split(const SplitCase& row) {
    // Captured by reference so the lambda's increments reach this local, which is checked after
    // the split.
    int asked = 0;
    const ExecutablePathSource source = [&asked]() -> std::optional<std::u16string> {
        ++asked;
        return std::u16string(SOURCE_PATH);
    };
    const auto arguments = split_command_line(row.text.c_str(), source);
    EXPECT_EQ(row.expected, units_of(arguments));
    // A text whose first unit is NUL is empty to a NUL-terminated reader. For example, u"\0x y"
    // must ask the source exactly once and give SOURCE_PATH alone, while u"a b\0c" must not ask at
    // all.
    const bool empty_text = row.text.empty() || row.text.front() == u'\0';
    EXPECT_EQ(empty_text ? 1 : 0, asked);
}

// Later elements follow the backslash rules. In x a\\"b c" the two backslashes before the QUOTE
// become one, and the QUOTE opens quotes, so the space is kept: a\b c. The program name uses no
// escapes, so "C:\a b\"launcher.exe reads as C:\a b\launcher.exe. A leading space gives an empty
// program name.
TEST(SplitCommandLine, WorkedExamples) {
    const SplitCase rows[] = {
        {u"launcher.exe --control p -- prog a b",
         {u"launcher.exe", u"--control", u"p", u"--", u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\launcher.exe\" x", {u"C:\\Program Files\\launcher.exe", u"x"}},
        {u"\"C:\\a b\\\"launcher.exe", {u"C:\\a b\\launcher.exe"}},
        {u"a\"b c\"d e", {u"ab cd", u"e"}},
        {u"x \"a b\" c", {u"x", u"a b", u"c"}},
        {u"x a\\\\b", {u"x", u"a\\\\b"}},
        {u"x a\\\"b", {u"x", u"a\"b"}},
        {u"x a\\\\\"b c\"", {u"x", u"a\\b c"}},
        {u"x a\\\\\\\"b", {u"x", u"a\\\"b"}},
        {u"x \\\\\\\\\"a b\"", {u"x", u"\\\\a b"}},
        {u"x \"a\\\\\"", {u"x", u"a\\"}},
        {u"x \"a\\\"", {u"x", u"a\""}},
        {u"x a\\", {u"x", u"a\\"}},
        {u"x \"a\"\"b\"", {u"x", u"a\"b"}},
        {u"x \"\"\"a b\"\"\"", {u"x", u"\"a b\""}},
        {u"x \"\"\"\"", {u"x", u"\""}},
        {u"x \"\"", {u"x", u""}},
        {u"x \"\" y", {u"x", u"", u"y"}},
        {u"x \"", {u"x", u""}},
        {u"x \"abc", {u"x", u"abc"}},
        {u"x a\"b\"c", {u"x", u"abc"}},
        {u"x \"a b\"c d", {u"x", u"a bc", u"d"}},
        {u"x   y  ", {u"x", u"y"}},
        {u"  x", {u"", u"x"}},
        {u"", {std::u16string(SOURCE_PATH)}},
        {u"x a\tb", {u"x", u"a", u"b"}},
        {u"x a\nb", {u"x", u"a\nb"}},
    };
    // SCOPED_TRACE labels each failure with the printed text of its row, because a table failure
    // would otherwise not say which row failed.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        check_split(row);
    }
}

// Trace of the 2n + 1 row: x \\\\\"a b" c has five backslashes before a QUOTE, so n is 2. That
// gives two backslashes and a literal QUOTE, and quotes stay closed, so the space ends \\"a. Then
// b" c opens quotes around the space and gives b c.
TEST(SplitCommandLine, EdgeCases) {
    const SplitCase rows[] = {
        // Only the launcher's name.
        {u"launcher.exe", {u"launcher.exe"}},
        {u"\"C:\\a b\\launcher.exe\"", {u"C:\\a b\\launcher.exe"}},
        // A leading TAB, like a leading SPACE, gives an empty program name.
        {u"\tx", {u"", u"x"}},
        {u" \t x", {u"", u"x"}},
        // The program name knows no escapes and no doubled QUOTE.
        {u"\"a\"\"b\" x", {u"ab", u"x"}},
        {u"a\\\"b c\\\\\" d", {u"a\\b c\\\\", u"d"}},
        {u"\"a\tb\" c", {u"a\tb", u"c"}},
        {u"a\\ b", {u"a\\", u"b"}},
        // Runs of separators, trailing separators, TABs.
        {u"x\t\t a \t", {u"x", u"a"}},
        {u"x \"\"", {u"x", u""}},
        {u"x \"\" \"\"", {u"x", u"", u""}},
        {u"x \"\" ", {u"x", u""}},
        {u"x \"\"\t", {u"x", u""}},
        // Backslash runs: 2n before a QUOTE give n and a live QUOTE, 2n + 1
        // give n and a literal QUOTE, anything else leaves the run alone.
        {u"x \\\\\\\\\"a b\" c", {u"x", u"\\\\a b", u"c"}},
        {u"x \\\\\\\\\\\"a b\" c", {u"x", u"\\\\\"a", u"b c"}},
        {u"x a\\\\", {u"x", u"a\\\\"}},
        {u"x \\\\\\", {u"x", u"\\\\\\"}},
        {u"x \"a\\b\\\\ c\"", {u"x", u"a\\b\\\\ c"}},
        {u"x \"\\\\\" y", {u"x", u"\\", u"y"}},
        // A QUOTE closing the quotes mid-element, and one opening them.
        {u"x \"a\"b\"c d\"", {u"x", u"abc d"}},
        // Only SPACE and TAB separate.
        {u"x a\rb\vc\u00A0d\u3000e", {u"x", u"a\rb\vc\u00A0d\u3000e"}},
        // Surrogates pass through: a pair, lone ones, and a reversed pair.
        {u"x \U0001F600 \xD800 \xDC00 \xDC00\xD800",
         {u"x", u"\U0001F600", u"\xD800", u"\xDC00", u"\xDC00\xD800"}},
        {u"\xD800\" \"\xDC00 \"\xDBFF\"", {u"\xD800 \xDC00", u"\xDBFF"}},
    };
    // Each row runs through check_split, which also checks that no non-empty text asks for the
    // executable path.
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        check_split(row);
    }
}

TEST(SplitCommandLine, StopsAtTheFirstNul) {
    // The length must be given explicitly, because the constructor taking only a pointer would
    // stop at the NUL and the test would prove nothing.
    const std::u16string text(u"a b\0c", 5);
    check_split({text, {u"a", u"b"}});
    // The NUL falls inside open quotes: the element ends there with a alone, the unclosed quote is
    // accepted, and nothing after the NUL is read.
    const std::u16string quoted(u"x \"a\0b\" c", 9);
    check_split({quoted, {u"x", u"a"}});
    // A NUL first is an empty text.
    const std::u16string leading(u"\0x y", 4);
    check_split({leading, {std::u16string(SOURCE_PATH)}});
}

// A null pointer is treated like an empty text. The path is returned whole and never split, so
// spaces and QUOTEs in it survive. An absent path and an empty path both give one empty argument
// rather than none.
TEST(SplitCommandLine, EmptyTextGivesTheExecutablePathAlone) {
    const struct {
        const char16_t* text;
        std::optional<std::u16string> path;
        Units expected;
    } rows[] = {
        {nullptr, u"C:\\bin\\launcher.exe", {u"C:\\bin\\launcher.exe"}},
        {u"", u"C:\\a b\\\"launcher\".exe", {u"C:\\a b\\\"launcher\".exe"}},
        {nullptr, std::nullopt, {u""}},
        {u"", std::nullopt, {u""}},
        {u"", u"", {u""}},
        {u"", u"\xD800 x", {u"\xD800 x"}},
    };
    for (const auto& row : rows) {
        int asked = 0;
        // The lambda captures `row` by reference and returns its optional path unchanged, counting
        // each call.
        const auto arguments = split_command_line(row.text, [&] {
            ++asked;
            return row.path;
        });
        EXPECT_EQ(row.expected, units_of(arguments));
        // Exactly one call for every row, the null-pointer rows included.
        EXPECT_EQ(1, asked);
    }
}

// ---- GetModuleFileNameW ----------------------------------------------------

struct PathCase {
    // `steps` are scripted on GetModuleFileNameW and used in order, one per call. `expected_calls`
    // is the complete call trace the fake must record.
    const char* name;
    std::u16string module_file_name;
    std::vector<FakePlatform::Step> steps;
    std::optional<std::u16string> expected;
    std::vector<std::string> expected_calls;
};

// Checks the returned path, the full call trace, and that every scripted step was used. A row
// whose scripted failure was never reached would otherwise pass without testing it.
void check_executable_path(const PathCase& row) {
    SCOPED_TRACE(row.name);
    FakePlatform fake;
    fake.module_file_name = row.module_file_name;
    for (const auto& step : row.steps) fake.script("GetModuleFileNameW", step);
    EXPECT_EQ(row.expected, executable_path(fake));
    EXPECT_EQ(row.expected_calls, fake.calls());
    EXPECT_EQ(0u, fake.unused_steps("GetModuleFileNameW"));
}

// These strings match the form in which the fake records these two calls in its trace.
const std::string SET_0 = "SetLastError(0)";
const std::string GET = "GetLastError()";

std::string module_call(std::uint32_t size) {
    return "GetModuleFileNameW(NULL, ptr, " + std::to_string(size) + ")";
}

std::u16string path_of_length(std::size_t length) {
    std::u16string path = u"C:\\";
    while (path.size() < length) path += static_cast<char16_t>(u'a' + path.size() % 26);
    path.back() = u'\xD83D';  // a lone surrogate at the cut must survive too
    return path;
}

// A step that changes only the last error the fake reports. Rows use it on the first, cut-short
// call to show that the error code does not decide whether the buffer grows.
FakePlatform::Step cut_leaving(std::uint32_t error) {
    FakePlatform::Step step;
    step.error = error;
    return step;
}

// The buffer starts at 512 and doubles each round. A 512-unit path fills 512 with no room for the
// NUL, so the call is retried at 1024. Each retry is preceded by reading the last error and then
// clearing it with SetLastError(0).
TEST(ExecutablePath, GrowsTheBufferUntilThePathFits) {
    const PathCase rows[] = {
        {"short path", u"C:\\bin\\launcher.exe", {}, u"C:\\bin\\launcher.exe",
         {SET_0, module_call(512)}},
        {"511 units fit in 512", path_of_length(511), {}, path_of_length(511),
         {SET_0, module_call(512)}},
        {"512 units leave no room for the NUL", path_of_length(512), {}, path_of_length(512),
         {SET_0, module_call(512), GET, SET_0, module_call(1024)}},
        {"longer than 1024", path_of_length(1500), {}, path_of_length(1500),
         {SET_0, module_call(512), GET, SET_0, module_call(1024), GET, SET_0,
          module_call(2048)}},
        {"longer than 4096", path_of_length(5000), {}, path_of_length(5000),
         {SET_0, module_call(512), GET, SET_0, module_call(1024), GET, SET_0, module_call(2048),
          GET, SET_0, module_call(4096), GET, SET_0, module_call(8192)}},
        {"a cut path without ERROR_INSUFFICIENT_BUFFER is still a cut path",
         path_of_length(600), {cut_leaving(0)}, path_of_length(600),
         {SET_0, module_call(512), GET, SET_0, module_call(1024)}},
        {"a cut path with another error", path_of_length(600),
         {cut_leaving(win::ERROR_ACCESS_DENIED)}, path_of_length(600),
         {SET_0, module_call(512), GET, SET_0, module_call(1024)}},
    };
    for (const auto& row : rows) check_executable_path(row);
}

// A zero return with a non-zero last error is a failure (nullopt), while zero with error 0 is an
// empty path. A failure on a later, larger call also gives nullopt after both calls.
TEST(ExecutablePath, FailureAndEmptyPath) {
    const PathCase rows[] = {
        {"failure", u"C:\\x.exe", {FakePlatform::Step::failure(win::ERROR_ACCESS_DENIED)},
         std::nullopt, {SET_0, module_call(512), GET}},
        {"zero with no error is an empty path", u"C:\\x.exe", {FakePlatform::Step::failure(0)},
         u"", {SET_0, module_call(512), GET}},
        {"an empty module name", u"", {}, u"", {SET_0, module_call(512), GET}},
        {"failure after growing", path_of_length(700),
         {cut_leaving(win::ERROR_INSUFFICIENT_BUFFER),
          FakePlatform::Step::failure(win::ERROR_NOT_ENOUGH_MEMORY)},
         std::nullopt, {SET_0, module_call(512), GET, SET_0, module_call(1024), GET}},
    };
    for (const auto& row : rows) check_executable_path(row);
}

// The stale ERROR_ACCESS_DENIED set beforehand must not turn a zero-length result into a failure.
// Only the clearing done before the call makes the result an empty path.
TEST(ExecutablePath, ClearsAStaleLastErrorBeforeEachCall) {
    FakePlatform fake;
    fake.SetLastError(win::ERROR_ACCESS_DENIED);
    fake.module_file_name = u"";
    EXPECT_EQ(std::optional<std::u16string>(u""), executable_path(fake));
}

// Sizes double until doubling would pass 32 bits, and then stay at 0xFFFFFFFF. Doubling 0x80000000
// would wrap to 0, which must never be returned.
TEST(ExecutablePath, BufferGrowthDoublesUpToTheLargestSize) {
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {
        {512, 1024},
        {1024, 2048},
        {0x40000000, 0x80000000},
        {0x80000000, 0xFFFFFFFF},
        {0x80000001, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& [size, grown] : rows) EXPECT_EQ(grown, grown_path_buffer(size)) << size;
}

// ---- GetCommandLineW -------------------------------------------------------

TEST(LauncherArguments, ReadsTheCommandLineOnce) {
    // With `null_text` set the fake returns a null command line and `text` is ignored. The rows
    // then show that the result matches the empty-text case.
    const struct {
        const char* name;
        std::u16string text;
        bool null_text;
        std::vector<FakePlatform::Step> steps;
        Units expected;
        std::vector<std::string> expected_calls;
    } rows[] = {
        {"arguments", u"launcher.exe --control p -- prog", false, {},
         {u"launcher.exe", u"--control", u"p", u"--", u"prog"}, {"GetCommandLineW()"}},
        {"only the launcher's name", u"\"C:\\a b\\launcher.exe\"", false, {},
         {u"C:\\a b\\launcher.exe"}, {"GetCommandLineW()"}},
        {"empty text", u"", false, {}, {u"C:\\bin\\brevant-job-launcher.exe"},
         {"GetCommandLineW()", SET_0, module_call(512)}},
        {"null text", u"ignored", true, {}, {u"C:\\bin\\brevant-job-launcher.exe"},
         {"GetCommandLineW()", SET_0, module_call(512)}},
        {"empty text, GetModuleFileNameW fails", u"", false,
         {FakePlatform::Step::failure(win::ERROR_NOT_ENOUGH_MEMORY)}, {u""},
         {"GetCommandLineW()", SET_0, module_call(512), GET}},
        {"null text, GetModuleFileNameW fails", u"", true,
         {FakePlatform::Step::failure(win::ERROR_NOT_ENOUGH_MEMORY)}, {u""},
         {"GetCommandLineW()", SET_0, module_call(512), GET}},
    };
    // The expected traces show GetCommandLineW called exactly once. Only an empty or null text
    // goes on to GetModuleFileNameW, and a failure there still yields one empty argument.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        fake.command_line_text = row.text;
        fake.null_command_line = row.null_text;
        for (const auto& step : row.steps) fake.script("GetModuleFileNameW", step);
        EXPECT_EQ(row.expected, units_of(launcher_arguments(fake)));
        EXPECT_EQ(row.expected_calls, fake.calls());
    }
}

// An empty module name gives one empty argument, not an empty list, so the program-name slot
// always exists.
TEST(LauncherArguments, EmptyModuleNameGivesOneEmptyArgument) {
    FakePlatform fake;
    fake.command_line_text = u"";
    fake.module_file_name = u"";
    EXPECT_EQ(Units{u""}, units_of(launcher_arguments(fake)));
}

}  // namespace
}  // namespace bjl
