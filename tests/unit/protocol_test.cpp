// The control pipe's path and the exact bytes of the report line.
#include "control/protocol.h"

#include <gtest/gtest.h>

#include "platform/win_constants.h"

namespace bjl {
namespace {

// An owning copy of PIPE_PREFIX, so the rows can build names with +.
const std::u16string PREFIX(PIPE_PREFIX);

// resolve_pipe_path's result ends in one NUL unit, so this appends the same terminator to each
// expectation.
std::u16string terminated(std::u16string path) {
    path += u'\0';
    return path;
}

// Runs one name through ArgString::from_utf16 and then resolve_pipe_path. The trace prints the
// name so a failing row can be told apart from the others.
void check_pipe_path(std::u16string_view name, std::u16string_view expected_before_nul) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name)));
    const auto path = resolve_pipe_path(ArgString::from_utf16(name));
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(terminated(std::u16string(expected_before_nul)), path.value());
}

TEST(ResolvePipePath, PrefixIsTheNineUnitsOfThePipeNamespace) {
    // The prefix is compared against a literal table of nine code units, independent of how
    // PIPE_PREFIX itself is spelled.
    const char16_t units[] = {0x5C, 0x5C, 0x2E, 0x5C, 0x70, 0x69, 0x70, 0x65, 0x5C};
    EXPECT_EQ(std::u16string_view(units, 9), PIPE_PREFIX);
}

TEST(ResolvePipePath, PrefixesOnlyNamesThatLackIt) {
    // These rows show the rule: the prefix is added unless the name begins with exactly its nine
    // units, compared unit by unit. The prefix alone or twice is left as it is. Unpaired or
    // reversed surrogates pass through unchanged, so no UTF-16 validation takes place.
    const std::pair<std::u16string, std::u16string> rows[] = {
        {u"jobs-17", PREFIX + u"jobs-17"},
        {PREFIX, PREFIX},
        {PREFIX + u"jobs-17", PREFIX + u"jobs-17"},
        {PREFIX + PREFIX + u"x", PREFIX + PREFIX + u"x"},
        // Exact code units: another case or forward slashes is not the prefix.
        {u"\\\\.\\PIPE\\jobs", PREFIX + u"\\\\.\\PIPE\\jobs"},
        {u"\\\\.\\Pipe\\jobs", PREFIX + u"\\\\.\\Pipe\\jobs"},
        {u"//./pipe/jobs", PREFIX + u"//./pipe/jobs"},
        {u"\\\\./pipe\\jobs", PREFIX + u"\\\\./pipe\\jobs"},
        // Shorter than the prefix but matching its start.
        {u"\\\\.\\pipe", PREFIX + u"\\\\.\\pipe"},
        {u"\\\\.\\", PREFIX + u"\\\\.\\"},
        {u"\\", PREFIX + u"\\"},
        // Nothing else is checked or changed.
        {u" jobs 17 ", PREFIX + u" jobs 17 "},
        {u"a\\b\\c", PREFIX + u"a\\b\\c"},
        {u"t\u00E4\u00DFk-\u4E00", PREFIX + u"t\u00E4\u00DFk-\u4E00"},
        {u"p\U0001F600q", PREFIX + u"p\U0001F600q"},
        {u"\xD800-\xDC00-\xDC00\xD800", PREFIX + u"\xD800-\xDC00-\xDC00\xD800"},
        {PREFIX + u"\xDBFF", PREFIX + u"\xDBFF"},
    };
    for (const auto& [name, expected] : rows) check_pipe_path(name, expected);
}

TEST(ResolvePipePath, NameWithNulIsAnInvalidParameter) {
    // A NUL at any position is rejected, whether at the start, middle or end, after an existing
    // prefix, or inside a near-prefix. The check applies whether or not the prefix would be added.
    const std::u16string rows[] = {
        std::u16string(u"\0", 1),
        std::u16string(u"a\0b", 3),
        std::u16string(u"jobs\0", 5),
        PREFIX + std::u16string(u"a\0", 2),
        PREFIX + std::u16string(u"\0", 1),
        std::u16string(u"\\\\.\\p\0pe\\x", 11),
    };
    for (const auto& name : rows) {
        SCOPED_TRACE(testing::PrintToString(name));
        const auto path = resolve_pipe_path(ArgString::from_utf16(name));
        ASSERT_FALSE(path.ok());
        // Each such name fails with os error 87 and yields no path.
        EXPECT_EQ(IoError::os(87), path.error());
    }
}

void check_report(const ControlReport& report, std::string_view expected) {
    EXPECT_EQ(std::string(expected), format_report(report));
}

TEST(FormatReport, ExactBytes) {
    // The first three rows spell the expected bytes as escapes; the rest give plain text for zero,
    // one-digit and multi-digit values and the extremes of each field. ok and the second field of
    // degraded print unsigned, while spawn-failed and the first field of degraded print signed.
    // For example, 0xC0000142 cast to int32 prints in decimal as -1073741502.
    const std::pair<ControlReport, std::string_view> rows[] = {
        {ControlReport::ok(4242), "\x6F\x6B\x20\x34\x32\x34\x32\x0A"},
        {ControlReport::degraded(5, 4242),
         "\x64\x65\x67\x72\x61\x64\x65\x64\x20\x35\x20\x34\x32\x34\x32\x0A"},
        {ControlReport::spawn_failed(2),
         "\x73\x70\x61\x77\x6E\x2D\x66\x61\x69\x6C\x65\x64\x20\x32\x0A"},
        {ControlReport::ok(0), "ok 0\n"},
        {ControlReport::ok(7), "ok 7\n"},
        {ControlReport::ok(10), "ok 10\n"},
        {ControlReport::ok(0xFFFFFFFF), "ok 4294967295\n"},
        {ControlReport::degraded(0, 0), "degraded 0 0\n"},
        {ControlReport::degraded(-1, 100), "degraded -1 100\n"},
        {ControlReport::degraded(0x7FFFFFFF, 1), "degraded 2147483647 1\n"},
        {ControlReport::degraded(static_cast<std::int32_t>(0x80000000), 0xFFFFFFFF),
         "degraded -2147483648 4294967295\n"},
        {ControlReport::spawn_failed(0), "spawn-failed 0\n"},
        {ControlReport::spawn_failed(87), "spawn-failed 87\n"},
        {ControlReport::spawn_failed(static_cast<std::int32_t>(0xC0000142)),
         "spawn-failed -1073741502\n"},
        {ControlReport::spawn_failed(static_cast<std::int32_t>(0x80000000)),
         "spawn-failed -2147483648\n"},
    };
    for (const auto& [report, expected] : rows) check_report(report, expected);
}

TEST(FormatReport, LongestLines) {
    // ok 4294967295 plus the newline is 3 + 10 + 1 = 14 bytes.
    EXPECT_EQ(14u, format_report(ControlReport::ok(0xFFFFFFFF)).size());
    // Both extremes: 9 bytes for "degraded " and 11 for -2147483648, then 1 space, 10 for
    // 4294967295 and 1 newline, which makes 32.
    EXPECT_EQ(32u, format_report(ControlReport::degraded(static_cast<std::int32_t>(0x80000000),
                                                         0xFFFFFFFF))
                       .size());
    // "spawn-failed " is 13 bytes, plus 11 for -2147483648 and 1 for the newline, which makes 25.
    EXPECT_EQ(25u,
              format_report(ControlReport::spawn_failed(static_cast<std::int32_t>(0x80000000)))
                  .size());
}

}  // namespace
}  // namespace bjl
