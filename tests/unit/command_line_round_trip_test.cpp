// Splitting a quoting-mode child command line by the launcher's own rule gives
// the elements back: the property that lets a child receive its arguments.
#include <random>

#include <gtest/gtest.h>

#include "launcher/child_command_line.h"
#include "runtime/command_line.h"
#include "test_strings.h"

namespace bjl {
namespace {

using test::units_of;
using Units = std::vector<std::u16string>;

// The code units that matter to quoting or splitting, one line feed standing
// for every other control character, and each kind of surrogate use.
const std::u16string_view SYMBOLS[] = {
    u" ", u"\t", u"\"", u"\\", u"\n", u"a", u"\xD800", u"\xDC00", u"\xD83D\xDE00",
};

std::vector<ArgString> split(const std::u16string& text) {
    return split_command_line(text.c_str(), [] { return std::optional<std::u16string>(); });
}

bool holds_quote(std::u16string_view element) {
    return element.find(u'"') != std::u16string_view::npos;
}

bool needs_quotes(std::u16string_view element) {
    return element.empty() ||
           element.find_first_of(std::u16string_view(u" \t\"", 3)) != std::u16string_view::npos;
}

// A program that reads back exactly: no QUOTE, and no trailing backslash
// when it has to be quoted.
bool reads_back_exactly(std::u16string_view program) {
    return !holds_quote(program) && !(needs_quotes(program) && program.ends_with(u'\\'));
}

// Every string of up to two symbols, the empty one included.
Units short_strings() {
    Units strings{u""};
    for (const auto first : SYMBOLS) {
        strings.emplace_back(first);
        for (const auto second : SYMBOLS) {
            strings.push_back(std::u16string(first) + std::u16string(second));
        }
    }
    return strings;
}

// Builds the command line for `elements`, splits it, and compares; reports
// the first few mismatches in full and then only counts them.
class RoundTrip {
public:
    void check(const Units& elements, const Units& expected) {
        const std::u16string text = build_command_line(elements, false);
        const auto arguments = split(text);
        bool same = arguments.size() == expected.size();
        for (std::size_t i = 0; same && i < expected.size(); ++i) {
            same = arguments[i].units() == expected[i];
        }
        if (same) return;
        if (++failures_ <= 5) {
            ADD_FAILURE() << "elements " << testing::PrintToString(elements) << "\n  text "
                          << testing::PrintToString(text) << "\n  read back "
                          << testing::PrintToString(units_of(arguments)) << "\n  expected "
                          << testing::PrintToString(expected);
        }
    }
    void check(const Units& elements) { check(elements, elements); }
    int failures() const { return failures_; }

private:
    int failures_ = 0;
};

TEST(CommandLineRoundTrip, EveryShortListComesBack) {
    const Units strings = short_strings();
    RoundTrip round_trip;
    Units elements;
    for (const auto& program : strings) {
        if (!reads_back_exactly(program)) continue;
        elements.assign({program});
        round_trip.check(elements);
        for (const auto& first : strings) {
            elements.assign({program, first});
            round_trip.check(elements);
            for (const auto& second : strings) {
                elements.assign({program, first, second});
                round_trip.check(elements);
            }
        }
    }
    EXPECT_EQ(0, round_trip.failures());
}

// Elements of hundreds of units with backslash runs longer than 16, some
// ending the element and some before a QUOTE.
std::u16string random_element(std::mt19937& random, std::size_t max_pieces) {
    std::u16string element;
    const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, max_pieces)(random);
    for (std::size_t i = 0; i < pieces; ++i) {
        if (std::uniform_int_distribution<int>(0, 5)(random) == 0) {
            element.append(std::uniform_int_distribution<std::size_t>(17, 80)(random), u'\\');
        } else {
            const std::size_t which =
                std::uniform_int_distribution<std::size_t>(0, std::size(SYMBOLS) - 1)(random);
            element += SYMBOLS[which];
        }
    }
    return element;
}

TEST(CommandLineRoundTrip, LongRandomListsComeBack) {
    std::mt19937 random(20240611);
    RoundTrip round_trip;
    for (int iteration = 0; iteration < 1500; ++iteration) {
        Units elements;
        do {
            elements.assign({random_element(random, 40)});
        } while (!reads_back_exactly(elements.front()));
        const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 8)(random);
        for (std::size_t i = 0; i < count; ++i) elements.push_back(random_element(random, 300));
        round_trip.check(elements);
    }
    EXPECT_EQ(0, round_trip.failures());
}

TEST(CommandLineRoundTrip, QuotedProgramEndingInBackslashesComesBackWithThemDoubled) {
    EXPECT_EQ(u"\"C:\\dir x\\\\\" a", build_command_line({u"C:\\dir x\\", u"a"}, false));
    EXPECT_EQ((Units{u"C:\\dir x\\\\", u"a"}),
              units_of(split(build_command_line({u"C:\\dir x\\", u"a"}, false))));

    // The same for every such program over the alphabet, with the later
    // elements still coming back exactly.
    const Units strings = short_strings();
    RoundTrip round_trip;
    for (const auto& stem : strings) {
        if (holds_quote(stem) || !needs_quotes(stem) || stem.empty() || stem.ends_with(u'\\')) {
            continue;
        }
        for (const std::size_t n : {1, 2, 3, 17}) {
            const std::u16string program = stem + std::u16string(n, u'\\');
            const std::u16string read_back = stem + std::u16string(2 * n, u'\\');
            for (const auto& argument : strings) {
                round_trip.check({program, argument}, {read_back, argument});
            }
        }
    }
    EXPECT_EQ(0, round_trip.failures());
}

TEST(CommandLineRoundTrip, ProgramHoldingAQuoteSwallowsTheArguments) {
    EXPECT_EQ(u"\"a\\\"b\" c", build_command_line({u"a\"b", u"c"}, false));
    EXPECT_EQ(Units{u"a\\b c"}, units_of(split(build_command_line({u"a\"b", u"c"}, false))));
}

}  // namespace
}  // namespace bjl
