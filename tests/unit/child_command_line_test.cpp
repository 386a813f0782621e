// Writing the child's command line in quoting and verbatim mode.
#include "launcher/child_command_line.h"

#include <gtest/gtest.h>

namespace bjl {
namespace {

using Units = std::vector<std::u16string>;

void check_quote(std::u16string_view element, std::u16string_view expected) {
    EXPECT_EQ(std::u16string(expected), quote_argument(element))
        << "element " << testing::PrintToString(std::u16string(element));
}

TEST(QuoteArgument, WorkedExamples) {
    const std::pair<std::u16string_view, std::u16string_view> rows[] = {
        {u"abc", u"abc"},
        {u"C:\\Program Files\\x.exe", u"\"C:\\Program Files\\x.exe\""},
        {u"", u"\"\""},
        {u"a\\b", u"a\\b"},
        {u"a\\", u"a\\"},
        {u"\\\\", u"\\\\"},
        {u"a b\\", u"\"a b\\\\\""},
        {u"x y\\\\", u"\"x y\\\\\\\\\""},
        {u"a\\\\ b", u"\"a\\\\ b\""},
        {u"a\"b", u"\"a\\\"b\""},
        {u"a\\\"b", u"\"a\\\\\\\"b\""},
        {u"\"", u"\"\\\"\""},
        {u"\\\"", u"\"\\\\\\\"\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"a\tb", u"\"a\tb\""},
        {u"a\nb", u"a\nb"},
    };
    for (const auto& [element, expected] : rows) check_quote(element, expected);
}

TEST(QuoteArgument, EdgeCases) {
    const std::pair<std::u16string_view, std::u16string_view> rows[] = {
        // Only TAB, SPACE and QUOTE force quotes; other control and space
        // characters are ordinary.
        {u"\t", u"\"\t\""},
        {u" ", u"\" \""},
        {u"a\rb\vc\x01", u"a\rb\vc\x01"},
        {u"a\u00A0b\u3000c", u"a\u00A0b\u3000c"},
        // Backslashes alone are never touched.
        {u"\\", u"\\"},
        {u"\\\\\\\\\\", u"\\\\\\\\\\"},
        {u"\\\\server\\share\\", u"\\\\server\\share\\"},
        // Inside quotes, only runs before a QUOTE are doubled.
        {u"\\\\ \\\\", u"\"\\\\ \\\\\\\\\""},
        {u" \\a\\", u"\" \\a\\\\\""},
        {u"\"\"", u"\"\\\"\\\"\""},
        {u"a\\\\\"", u"\"a\\\\\\\\\\\"\""},
        // Surrogates pass through untouched.
        {u"\xD800", u"\xD800"},
        {u"\xDC00 \U0001F600", u"\"\xDC00 \U0001F600\""},
        {u"\xDC00\xD800", u"\xDC00\xD800"},
    };
    for (const auto& [element, expected] : rows) check_quote(element, expected);
}

std::u16string backslashes(std::size_t n) { return std::u16string(n, u'\\'); }

TEST(QuoteArgument, BackslashRunsOfAnyLength) {
    for (const std::size_t n : {1, 2, 3, 16, 17, 31, 64, 1000}) {
        SCOPED_TRACE(n);
        const std::u16string run = backslashes(n);
        // Before a QUOTE of the element: 2n + 1.
        check_quote(u"a" + run + u"\"b", u"\"a" + backslashes(2 * n + 1) + u"\"b\"");
        // Before any other code unit, quoted or not: n.
        check_quote(u"a b" + run + u"c", u"\"a b" + run + u"c\"");
        check_quote(u"a" + run + u"c", u"a" + run + u"c");
        // At the end of a quoted element: 2n; of a bare one: n.
        check_quote(u"a b" + run, u"\"a b" + backslashes(2 * n) + u"\"");
        check_quote(u"a" + run, u"a" + run);
        check_quote(run, run);
    }
}

struct BuildCase {
    Units elements;
    bool verbatim;
    std::u16string expected;
};

void check_build(const BuildCase& row) {
    EXPECT_EQ(row.expected, build_command_line(row.elements, row.verbatim))
        << testing::PrintToString(row.elements) << (row.verbatim ? " verbatim" : " quoting");
}

TEST(BuildCommandLine, WorkedExamples) {
    const BuildCase rows[] = {
        {{u"C:\\Tools\\my tool.exe", u"--flag", u"value with space"}, false,
         u"\"C:\\Tools\\my tool.exe\" --flag \"value with space\""},
        {{u"prog", u"a b", u"", u"say \"hi\""}, false, u"prog \"a b\" \"\" \"say \\\"hi\\\"\""},
        {{u"prog"}, false, u"prog"},
        {{u"prog"}, true, u"prog"},
        {{u"prog", u"\"a b\"", u"", u"x"}, true, u"prog \"a b\"  x"},
        {{u"prog", u""}, true, u"prog "},
    };
    for (const auto& row : rows) check_build(row);
}

TEST(BuildCommandLine, EdgeCases) {
    const BuildCase rows[] = {
        {{}, false, u""},
        {{}, true, u""},
        // The program follows the same rule as its arguments.
        {{u"C:\\Program Files\\x.exe", u"a"}, false, u"\"C:\\Program Files\\x.exe\" a"},
        {{u"", u"a"}, false, u"\"\" a"},
        {{u"prog", u""}, false, u"prog \"\""},
        {{u"prog", u"a\\", u"a b\\", u"a\\\\ b"}, false,
         u"prog a\\ \"a b\\\\\" \"a\\\\ b\""},
        {{u"prog", u"\t", u"x\ny"}, false, u"prog \"\t\" x\ny"},
        // Verbatim: nothing quoted or escaped, the program included; an empty
        // element keeps its separating SPACE.
        {{u"C:\\Program Files\\x.exe", u"a b"}, true, u"C:\\Program Files\\x.exe a b"},
        {{u"", u"a"}, true, u" a"},
        {{u"prog", u"", u""}, true, u"prog  "},
        {{u"prog", u"a\\\"b", u"\t"}, true, u"prog a\\\"b \t"},
        // Surrogates pass through both modes.
        {{u"\xD800", u"\xDC00 \U0001F600"}, false, u"\xD800 \"\xDC00 \U0001F600\""},
        {{u"\xD800", u"\xDC00 \U0001F600"}, true, u"\xD800 \xDC00 \U0001F600"},
    };
    for (const auto& row : rows) check_build(row);
}

TEST(BuildCommandLine, LongBackslashRunsAndElements) {
    const std::u16string run = backslashes(5000);
    const std::u16string long_word(20000, u'w');
    const BuildCase rows[] = {
        {{u"prog", u"a " + run}, false, u"prog \"a " + backslashes(10000) + u"\""},
        {{u"prog", run + u"\""}, false, u"prog \"" + backslashes(10001) + u"\"\""},
        {{u"prog", run, long_word}, false, u"prog " + run + u" " + long_word},
        {{u"prog", u"a " + run}, true, u"prog a " + run},
    };
    for (const auto& row : rows) check_build(row);
}

}  // namespace
}  // namespace bjl
