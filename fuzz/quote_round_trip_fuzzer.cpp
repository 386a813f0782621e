// A child's program and arguments, any code units but NUL, through the
// quoting-mode command line and back through the splitting rule a child
// applies: every argument comes back exactly, and the program too, but for
// the program names known to read back differently. Verbatim mode is the
// plain join.
//
// Input: byte pairs, each one UTF-16 code unit, low byte first. A NUL unit
// ends an element (no element can hold one), so the input chooses the
// element boundaries; the first element is the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "launcher/child_command_line.h"
#include "runtime/arg_string.h"
#include "runtime/command_line.h"

namespace bjl::fuzz {
namespace {

std::vector<std::u16string> elements_of(std::u16string_view units) {
    std::vector<std::u16string> elements(1);
    for (const char16_t unit : units) {
        if (unit == u'\0') {
            elements.emplace_back();
        } else {
            elements.back() += unit;
        }
    }
    return elements;
}

bool holds_any_of(std::u16string_view element, std::u16string_view units) {
    return element.find_first_of(units) != std::u16string_view::npos;
}

std::size_t trailing_backslashes(std::u16string_view element) {
    std::size_t n = 0;
    while (n < element.size() && element[element.size() - 1 - n] == u'\\') ++n;
    return n;
}

/// What the child reads back for a program that holds no QUOTE: the program
/// itself, except that a quoted program's trailing backslashes come back
/// doubled, since the first element knows no escapes.
std::u16string program_read_back(const std::u16string& program) {
    const bool quoted = program.empty() || holds_any_of(program, u" \t");
    if (!quoted) return program;
    return program + std::u16string(trailing_backslashes(program), u'\\');
}

void check_quoting(const std::vector<std::u16string>& elements) {
    const std::u16string text = build_command_line(elements, false);
    require(!text.empty() && text.front() != u' ' && text.back() != u' ',
            "a quoting-mode text neither begins nor ends with a SPACE");
    require(text.find(u'\0') == std::u16string::npos, "a quoting-mode text holds no NUL");

    std::u16string joined;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) joined += u' ';
        joined += quote_argument(elements[i]);
    }
    require(text == joined, "the text is the quoted elements joined by single SPACEs");

    bool asked_for_path = false;
    const std::vector<ArgString> read = split_command_line(text.c_str(), [&asked_for_path] {
        asked_for_path = true;
        return std::optional<std::u16string>();
    });
    require(!asked_for_path, "a quoting-mode text is never empty");

    // A program holding a QUOTE may swallow the arguments after it.
    if (holds_any_of(elements.front(), u"\"")) return;

    require(read.size() == elements.size(), "as many elements come back as went in");
    require(to_utf16(read.front()) == program_read_back(elements.front()),
            "the program comes back, its trailing backslashes doubled only when quoted");
    for (std::size_t i = 1; i < elements.size(); ++i) {
        require(to_utf16(read[i]) == elements[i], "every argument comes back exactly");
    }
}

void check_verbatim(const std::vector<std::u16string>& elements) {
    std::u16string joined;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) joined += u' ';
        joined += elements[i];
    }
    require(build_command_line(elements, true) == joined,
            "a verbatim text is the elements joined by single SPACEs");
}

}  // namespace
}  // namespace bjl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bjl::fuzz;

    InputReader input(data, size);
    const std::vector<std::u16string> elements = elements_of(input.units());
    check_quoting(elements);
    check_verbatim(elements);
    return 0;
}
