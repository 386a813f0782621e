/*
 * Collects every piece that display_text produces for an IoError into one string; the collector
 * never stops the production.
 */
#include "runtime/display_text.h"

namespace bjl {

std::string display_text_string(Platform& platform, const IoError& error) {
    std::string text;
    display_text(platform, error, [&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

}  // namespace bjl
