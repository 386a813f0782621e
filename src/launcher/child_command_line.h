#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bjl {

/// One element as it stands in a quoting-mode command line. An element that
/// is non-empty and holds no TAB, SPACE or QUOTE is returned unchanged;
/// otherwise it is enclosed in QUOTEs, each QUOTE in it is escaped, and only
/// the backslashes that come right before a QUOTE (its own or the closing
/// one) are doubled. The element must hold no NUL.
std::u16string quote_argument(std::u16string_view element);

/// The child's command line text, without a terminator: the elements
/// (program first) separated by one SPACE each, every element passed through
/// quote_argument, or, when `verbatim`, joined unchanged. An empty list gives
/// an empty text. Elements must hold no NUL. Linear in the total length.
std::u16string build_command_line(const std::vector<std::u16string>& elements, bool verbatim);

}  // namespace bjl
