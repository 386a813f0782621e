#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bjl {

/// The UTF-8 form of UTF-16 text; nothing when the text holds an unpaired
/// surrogate, which has no UTF-8 form.
std::optional<std::string> utf8_from_utf16(std::u16string_view units);

}  // namespace bjl
