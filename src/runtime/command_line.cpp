#include "runtime/command_line.h"

#include <string_view>

#include "runtime/command_line_units.h"

#include "platform/win_constants.h"

namespace bjl {

namespace {


constexpr std::uint32_t FIRST_PATH_BUFFER = 512;
constexpr std::uint32_t LARGEST_PATH_BUFFER = 0xFFFFFFFF;

bool is_separator(char16_t unit) { return unit == SPACE || unit == TAB; }

std::u16string_view up_to_nul(const char16_t* text) {
    if (text == nullptr) return {};
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return {text, length};
}

std::size_t skip_separators(std::u16string_view text, std::size_t at) {
    while (at < text.size() && is_separator(text[at])) ++at;
    return at;
}

// The program name is read the way Windows itself finds the program: quotes
// only group, and a backslash never escapes anything.
std::size_t read_first_element(std::u16string_view text, std::vector<ArgString>& list) {
    std::u16string element;
    bool in_quotes = false;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const char16_t unit = text[at];
        if (unit == QUOTE) {
            in_quotes = !in_quotes;
        } else if (is_separator(unit) && !in_quotes) {
            ++at;
            break;
        } else {
            element += unit;
        }
    }
    list.push_back(ArgString::from_utf16(element));
    return skip_separators(text, at);
}

// The usual Windows rule for every argument after the program name.
void read_later_elements(std::u16string_view text, std::size_t at, std::vector<ArgString>& list) {
    std::u16string element;
    bool in_quotes = false;
    while (at < text.size()) {
        const char16_t unit = text[at];
        if (is_separator(unit) && !in_quotes) {
            list.push_back(ArgString::from_utf16(element));
            element.clear();
            at = skip_separators(text, at);
        } else if (unit == BACKSLASH) {
            std::size_t run_end = at;
            while (run_end < text.size() && text[run_end] == BACKSLASH) ++run_end;
            const std::size_t run = run_end - at;
            if (run_end < text.size() && text[run_end] == QUOTE) {
                element.append(run / 2, BACKSLASH);
                if (run % 2 == 1) {
                    element += QUOTE;
                    at = run_end + 1;
                } else {
                    at = run_end;
                }
            } else {
                element.append(run, BACKSLASH);
                at = run_end;
            }
        } else if (unit == QUOTE && !in_quotes) {
            in_quotes = true;
            ++at;
        } else if (unit == QUOTE) {
            if (at + 1 == text.size()) {
                list.push_back(ArgString::from_utf16(element));
                return;
            }
            if (text[at + 1] == QUOTE) {
                element += QUOTE;
                at += 2;
            } else {
                in_quotes = false;
                ++at;
            }
        } else {
            element += unit;
            ++at;
        }
    }
    // Trailing separators leave nothing behind; an unclosed quote always does.
    if (!element.empty() || in_quotes) list.push_back(ArgString::from_utf16(element));
}

}  // namespace

std::vector<ArgString> split_command_line(const char16_t* text,
                                          const ExecutablePathSource& executable_path) {
    const std::u16string_view units = up_to_nul(text);
    std::vector<ArgString> list;
    if (units.empty()) {
        const std::optional<std::u16string> path = executable_path();
        list.push_back(ArgString::from_utf16(path.value_or(std::u16string())));
        return list;
    }
    read_later_elements(units, read_first_element(units, list), list);
    return list;
}

std::uint32_t grown_path_buffer(std::uint32_t size) {
    return size > LARGEST_PATH_BUFFER / 2 ? LARGEST_PATH_BUFFER : size * 2;
}

std::optional<std::u16string> executable_path(Platform& platform) {
    std::u16string buffer;
    std::uint32_t size = FIRST_PATH_BUFFER;
    for (;;) {
        buffer.resize(size);
        // GetModuleFileNameW does not clear the last error on success, so a
        // stale value must not be taken for its verdict.
        platform.SetLastError(win::ERROR_SUCCESS);
        const std::uint32_t length = platform.GetModuleFileNameW(NULL_HANDLE, buffer.data(), size);
        if (length == 0) {
            if (platform.GetLastError() != win::ERROR_SUCCESS) return std::nullopt;
            return std::u16string();
        }
        if (length < size) {
            buffer.resize(length);
            return buffer;
        }
        // A full buffer means the path was cut. Windows says so with
        // ERROR_INSUFFICIENT_BUFFER; any other code is taken the same way,
        // since a full buffer cannot hold the terminating NUL of a whole path.
        static_cast<void>(platform.GetLastError());
        if (size == LARGEST_PATH_BUFFER) return std::nullopt;
        size = grown_path_buffer(size);
    }
}

std::vector<ArgString> launcher_arguments(Platform& platform) {
    return split_command_line(platform.GetCommandLineW(),
                              [&platform] { return executable_path(platform); });
}

}  // namespace bjl
