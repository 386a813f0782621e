// The launcher reads its own first element (its path) by a plain
// quote-toggling rule and every later element by the usual Windows rule, so
// the path is only wrapped in quotes and everything else goes through the
// launcher's own quoting.

#include <brevant/controller.h>

#include "launcher/child_command_line.h"

namespace brevant {

std::optional<std::u16string> launcher_command_line(std::u16string_view launcher_path,
                                                    std::u16string_view pipe_name, bool verbatim,
                                                    const std::vector<std::u16string>& command) {
    if (launcher_path.empty() || launcher_path.find(u'"') != std::u16string_view::npos ||
        launcher_path.find(u'\0') != std::u16string_view::npos) {
        return std::nullopt;
    }
    if (pipe_name.empty() || pipe_name == u"--" || pipe_name == u"--verbatim") {
        return std::nullopt;
    }
    if (command.empty() || command.front().empty()) return std::nullopt;

    std::u16string text = u"\"";
    text += launcher_path;
    text += u"\" --control ";
    text += bjl::quote_argument(pipe_name);
    if (verbatim) text += u" --verbatim";
    text += u" --";
    for (const auto& element : command) {
        if (element.find(u'\0') != std::u16string::npos) return std::nullopt;
        text += u' ';
        text += bjl::quote_argument(element);
    }
    return text;
}

}  // namespace brevant
