#pragma once

#include <string>
#include <string_view>

namespace bjl {

/// One argument exactly as the command line splitter produced it: a
/// sequence of UTF-16 code units, lone surrogates included. Held as those
/// code units, so from_utf16 and to_utf16 are copies and nothing is lost.
class ArgString {
public:
    ArgString() = default;

    static ArgString from_utf16(std::u16string_view units) { return ArgString(units); }

    const std::u16string& units() const { return units_; }
    bool empty() const { return units_.empty(); }

    /// Code-unit comparison with an ASCII text, case-sensitive.
    bool equals_ascii(std::string_view ascii) const;

    friend bool operator==(const ArgString&, const ArgString&) = default;

private:
    explicit ArgString(std::u16string_view units) : units_(units) {}

    std::u16string units_;
};

/// The UTF-16 code units of an argument, exactly those given to from_utf16.
std::u16string to_utf16(const ArgString& arg);

/// True when some code unit is 0; such a string never reaches the system.
bool contains_nul(std::u16string_view units);

}  // namespace bjl
