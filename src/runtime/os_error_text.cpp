#include "runtime/os_error_text.h"

#include <optional>
#include <string_view>
#include <utility>

#include "platform/win_constants.h"
#include "runtime/decimal_text.h"
#include "runtime/utf8_from_utf16.h"

namespace bjl {

namespace {

/// Room for the message and its terminating NUL; FormatMessageW fails on a
/// longer message, which then shows the fallback text.
constexpr std::uint32_t MESSAGE_CAPACITY = 2048;

std::string lookup_failed(std::int32_t code, std::uint32_t error) {
    std::string text = "OS Error ";
    text += DecimalText::of_signed(code).view();
    text += " (FormatMessageW() returned error ";
    text += DecimalText::of_signed(static_cast<std::int32_t>(error)).view();
    text += ")";
    return text;
}

std::string invalid_utf16(std::int32_t code) {
    std::string text = "OS Error ";
    text += DecimalText::of_signed(code).view();
    text += " (FormatMessageW() returned invalid UTF-16)";
    return text;
}

// Only ASCII layout characters go: system texts end in CR LF, sometimes after
// a blank, and anything else at the end belongs to the message.
bool is_trailing_layout(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::string os_error_text(Platform& platform, std::int32_t code) {
    char16_t message[MESSAGE_CAPACITY] = {};
    std::uint32_t flags = win::FORMAT_MESSAGE_FROM_SYSTEM | win::FORMAT_MESSAGE_IGNORE_INSERTS;
    Handle source = NULL_HANDLE;

    // An NTSTATUS carried in a Windows error: its text is in NTDLL.DLL's
    // message table, under the status without the facility bit.
    if ((static_cast<std::uint32_t>(code) & win::FACILITY_NT_BIT) != 0) {
        const Handle ntdll = platform.GetModuleHandleW(u"NTDLL.DLL");
        if (ntdll != NULL_HANDLE) {
            code = static_cast<std::int32_t>(static_cast<std::uint32_t>(code) &
                                             ~win::FACILITY_NT_BIT);
            flags |= win::FORMAT_MESSAGE_FROM_HMODULE;
            source = ntdll;
        }
    }

    std::uint32_t length = platform.FormatMessageW(flags, source, static_cast<std::uint32_t>(code),
                                                   0, message, MESSAGE_CAPACITY, nullptr);
    if (length == 0) return lookup_failed(code, platform.GetLastError());
    if (length > MESSAGE_CAPACITY) length = MESSAGE_CAPACITY;

    std::optional<std::string> text = utf8_from_utf16(std::u16string_view(message, length));
    if (!text) return invalid_utf16(code);
    while (!text->empty() && is_trailing_layout(text->back())) text->pop_back();
    return std::move(*text);
}

}  // namespace bjl
