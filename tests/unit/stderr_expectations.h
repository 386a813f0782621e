#pragma once

// Shared expectations of the standard-error tests: the calls one write
// makes through the fake, and catching the end of the process.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fake_platform.h"

namespace bjl::testing {

/// The NtWriteFile call that hands `bytes` to standard error.
inline std::string nt_write_call(std::string_view bytes) {
    return "NtWriteFile(stderr, NULL, NULL, NULL, status=0x103 information=0, " +
           quoted_bytes(bytes) + ", " + std::to_string(bytes.size()) + ", NULL, NULL)";
}

/// The WriteConsoleW call that hands `units` to the standard error console.
inline std::string console_write_call(std::u16string_view units) {
    return "WriteConsoleW(stderr, " + quoted_utf16(units) + ", " + std::to_string(units.size()) +
           ", ptr, NULL)";
}

/// Runs `body`, which is expected to end the process; gives how it ended.
inline std::optional<FakeProcessEnded> process_end_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const FakeProcessEnded& ended) {
        return ended;
    }
    return std::nullopt;
}

}  // namespace bjl::testing
