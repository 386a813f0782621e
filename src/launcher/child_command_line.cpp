#include "launcher/child_command_line.h"

#include <cstddef>

#include "runtime/command_line_units.h"

namespace bjl {

namespace {


bool needs_quotes(std::u16string_view element) {
    if (element.empty()) return true;
    for (const char16_t unit : element) {
        if (unit == TAB || unit == SPACE || unit == QUOTE) return true;
    }
    return false;
}

// The inverse of the later-element splitting rule: backslashes only mean
// something in front of a QUOTE, so only those runs are doubled.
void append_quoted(std::u16string& out, std::u16string_view element) {
    if (!needs_quotes(element)) {
        out += element;
        return;
    }
    out += QUOTE;
    std::size_t pending = 0;
    for (const char16_t unit : element) {
        if (unit == BACKSLASH) {
            ++pending;
        } else if (unit == QUOTE) {
            out.append(2 * pending + 1, BACKSLASH);
            out += QUOTE;
            pending = 0;
        } else {
            out.append(pending, BACKSLASH);
            out += unit;
            pending = 0;
        }
    }
    out.append(2 * pending, BACKSLASH);
    out += QUOTE;
}

}  // namespace

std::u16string quote_argument(std::u16string_view element) {
    std::u16string out;
    out.reserve(element.size() + 2);
    append_quoted(out, element);
    return out;
}

std::u16string build_command_line(const std::vector<std::u16string>& elements, bool verbatim) {
    // Enough for every element with its separator and quotes; escapes beyond
    // that grow the buffer geometrically, so the whole build stays linear.
    std::size_t estimate = 0;
    for (const auto& element : elements) estimate += element.size() + 3;

    std::u16string out;
    out.reserve(estimate);
    bool first = true;
    for (const auto& element : elements) {
        if (!first) out += SPACE;
        first = false;
        if (verbatim) {
            out += element;
        } else {
            append_quoted(out, element);
        }
    }
    return out;
}

}  // namespace bjl
