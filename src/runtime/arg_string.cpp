/*
 * ASCII comparison, a copy back to UTF-16 code units, and a NUL search for ArgString.
 */
#include "runtime/arg_string.h"

#include <algorithm>

namespace bjl {

// Lengths must match. Each char is widened through unsigned char, so a byte above 0x7F matches the
// code unit of the same value, not a sign-extended one.
bool ArgString::equals_ascii(std::string_view ascii) const {
    return std::equal(units_.begin(), units_.end(), ascii.begin(), ascii.end(),
                      [](char16_t unit, char c) {
                          return unit == static_cast<unsigned char>(c);
                      });
}

std::u16string to_utf16(const ArgString& arg) { return arg.units(); }

bool contains_nul(std::u16string_view units) {
    return units.find(char16_t{0}) != std::u16string_view::npos;
}

}  // namespace bjl
