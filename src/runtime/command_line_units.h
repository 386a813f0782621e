#pragma once

namespace bjl {

// The only code units that mean anything to Windows command line splitting
// and quoting; every other unit is taken literally.
inline constexpr char16_t TAB = u'\t';
inline constexpr char16_t SPACE = u' ';
inline constexpr char16_t QUOTE = u'"';
inline constexpr char16_t BACKSLASH = u'\\';

}  // namespace bjl
