#pragma once

// Launcher command lines that the option grammar rejects, each with the
// message its usage line carries. The unit tests parse them; the Windows
// tests start the real launcher with them.

#include <string>
#include <string_view>
#include <vector>

namespace bjl::test {

struct RejectedCommandLine {
    std::vector<std::u16string> arguments;  // after the launcher's own name
    std::string_view message;
};

inline const std::vector<RejectedCommandLine>& rejected_command_lines() {
    static const std::vector<RejectedCommandLine> rows = {
        {{}, "missing -- before program"},
        {{u"--control", u"p"}, "missing -- before program"},
        {{u"--verbatim"}, "missing -- before program"},
        {{u"--", u"x"}, "missing --control"},
        {{u"--control", u"p", u"--"}, "missing program after --"},
        {{u"--control", u"p", u"--", u"", u"x"}, "missing program after --"},
        {{u"--control"}, "--control requires a pipe name"},
        {{u"--control", u"", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"--verbatim", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"a", u"--control", u"b", u"--", u"x"}, "--control must occur once"},
        {{u"--verbatim", u"--verbatim", u"--control", u"p", u"--", u"x"},
         "unknown launcher option"},
        {{u"--control", u"p", u"x"}, "unknown launcher option"},
        {{u"--CONTROL", u"p", u"--", u"x"}, "unknown launcher option"},
    };
    return rows;
}

}  // namespace bjl::test
