/*
 * Converts UTF-16 units to UTF-8, joining each surrogate pair into one code point and rejecting
 * any surrogate left unpaired.
 */
#include "runtime/utf8_from_utf16.h"

namespace bjl {

namespace {

bool is_high_surrogate(char16_t unit) { return (unit & 0xFC00) == 0xD800; }
bool is_low_surrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

// Appends cp as one to four UTF-8 bytes, chosen by its range; callers pass at most 0x10FFFF.
void append_code_point(std::string& out, char32_t cp) {
    const auto byte = [&out](char32_t value) { out += static_cast<char>(value); };
    if (cp < 0x80) {
        byte(cp);
    } else if (cp < 0x800) {
        byte(0xC0 | (cp >> 6));
        byte(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        byte(0xE0 | (cp >> 12));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    } else {
        byte(0xF0 | (cp >> 18));
        byte(0x80 | ((cp >> 12) & 0x3F));
        byte(0x80 | ((cp >> 6) & 0x3F));
        byte(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<std::string> utf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
            // which is written as four bytes.
            append_code_point(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                                       (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            // A high surrogate at the end or before a non-low unit, or a lone low surrogate, makes
            // the whole text invalid.
            return std::nullopt;
        } else {
            append_code_point(out, unit);
        }
    }
    return out;
}

}  // namespace bjl
