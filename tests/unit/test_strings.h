#pragma once

#include <string>
#include <vector>

#include "runtime/arg_string.h"

namespace bjl::test {

/// The code units of each argument, in a form gtest can compare and print.
inline std::vector<std::u16string> units_of(const std::vector<ArgString>& arguments) {
    std::vector<std::u16string> units;
    units.reserve(arguments.size());
    for (const auto& argument : arguments) units.push_back(to_utf16(argument));
    return units;
}

inline std::vector<ArgString> args_of(const std::vector<std::u16string>& units) {
    std::vector<ArgString> arguments;
    arguments.reserve(units.size());
    for (const auto& unit_string : units) arguments.push_back(ArgString::from_utf16(unit_string));
    return arguments;
}

}  // namespace bjl::test
