#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "runtime/decimal_text.h"
#include "runtime/io_error.h"
#include "runtime/os_error_text.h"

namespace bjl {

/// Produces the display text of `error` piece by piece, handing each piece to
/// `piece` (callable as `bool(std::string_view)`) as soon as it exists; a
/// false answer stops the production, so no later piece is made.
///
/// A Windows error gives its system text (from os_error_text, looked up only
/// when that piece is due), " (os error ", the code in signed decimal and
/// ")". An error of another kind gives its message alone.
template <typename Piece>
void display_text(Platform& platform, const IoError& error, Piece&& piece) {
    if (!error.is_os()) {
        piece(error.message());
        return;
    }
    if (!piece(std::string_view(os_error_text(platform, error.code())))) return;
    if (!piece(std::string_view(" (os error "))) return;
    if (!piece(DecimalText::of_signed(error.code()).view())) return;
    piece(std::string_view(")"));
}

/// The whole display text of `error` as one string.
std::string display_text_string(Platform& platform, const IoError& error);

}  // namespace bjl
