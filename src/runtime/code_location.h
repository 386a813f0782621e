#pragma once

#include <cstdint>
#include <string_view>
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace bjl {

/// A place in the launcher's own sources, as file, line and column; the
/// fatal report names where the write that failed was issued.
struct CodeLocation {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    /// The location of the call of current() (through its default arguments).
#if defined(__cpp_lib_source_location)
    static constexpr CodeLocation current(
        std::source_location where = std::source_location::current()) {
        return {project_path(where.file_name()), where.line(), where.column()};
    }
#else
    // Clang with a library that lacks source_location still has the builtins.
    static constexpr CodeLocation current(const char* file = __builtin_FILE(),
                                          std::uint32_t line = __builtin_LINE(),
                                          std::uint32_t column = __builtin_COLUMN()) {
        return {project_path(file), line, column};
    }
#endif

    /// The path from the source tree's `src` folder on, so that reports do not
    /// carry the directory the launcher happened to be built in.
    static constexpr std::string_view project_path(std::string_view path) {
        for (std::size_t end = path.size(); end >= 5; --end) {
            const std::size_t start = end - 5;
            if (is_separator(path[start]) && path.substr(start + 1, 3) == "src" &&
                is_separator(path[start + 4])) {
                return path.substr(start + 1);
            }
        }
        return path;
    }

private:
    static constexpr bool is_separator(char c) { return c == '/' || c == '\\'; }
};

}  // namespace bjl
