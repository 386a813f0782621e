#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "runtime/arg_string.h"

namespace bjl {

/// Gives the full path of the launcher's executable, or nothing when the
/// system cannot tell it.
using ExecutablePathSource = std::function<std::optional<std::u16string>()>;

/// Splits a command line text into the launcher's argument list, which is
/// never empty.
///
/// `text` may be nullptr, which counts as an empty text; reading stops at the
/// first NUL. The first element is read by plain quote toggling, with no
/// escapes; every later element by the backslash-and-quote rule. Only an
/// empty text asks `executable_path`, and its one element is then that path,
/// or the empty argument when the source fails or gives an empty path.
std::vector<ArgString> split_command_line(const char16_t* text,
                                          const ExecutablePathSource& executable_path);

/// The full path of the launcher's own executable from GetModuleFileNameW,
/// however long it is. An empty path when Windows reports success with no
/// text; nothing when Windows fails (or the path outgrows the largest buffer
/// a call can describe).
std::optional<std::u16string> executable_path(Platform& platform);

/// The buffer size, in code units, to try after GetModuleFileNameW cut the
/// path in a buffer of `size` units: twice as large, at most 0xFFFFFFFF.
std::uint32_t grown_path_buffer(std::uint32_t size);

/// The launcher's own argument list: GetCommandLineW once, split; the
/// executable path is asked for only when the text is empty.
std::vector<ArgString> launcher_arguments(Platform& platform);

}  // namespace bjl
