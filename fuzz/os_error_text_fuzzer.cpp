// Any message text the system could give, any error code and any lookup
// outcome, through os_error_text: the result is always displayable, trimmed
// of trailing layout only, and exactly the message when the message is
// valid UTF-16.
//
// Input: the code (4 bytes, low byte first); a control byte; the error a
// failing lookup leaves (4 bytes); then byte pairs, each one UTF-16 unit of
// the message, low byte first. Control bits: 0 makes FormatMessageW fail;
// 1 makes GetModuleHandleW fail; 2 pads the message with its own last unit
// (or a SPACE) to 2046 + bits 3-4 units, either side of what the 2048-unit
// buffer holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/os_error_text.h"

namespace bjl::fuzz {
namespace {

constexpr std::size_t MESSAGE_CAPACITY = 2048;  // units, the terminating NUL included

bool is_trailing_layout(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

std::string lookup_failed_start(std::int32_t code) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned error ";
}

std::string lookup_failed(std::int32_t code, std::uint32_t error) {
    return lookup_failed_start(code) + std::to_string(static_cast<std::int32_t>(error)) + ")";
}

std::string invalid_utf16(std::int32_t code) {
    return "OS Error " + std::to_string(code) + " (FormatMessageW() returned invalid UTF-16)";
}

}  // namespace
}  // namespace bjl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bjl;
    using namespace bjl::fuzz;
    using Step = FakePlatform::Step;

    InputReader input(data, size);
    const auto code = static_cast<std::int32_t>(input.u32());
    const std::uint8_t control = input.byte();
    const std::uint32_t lookup_error = input.u32();
    std::u16string message = input.units();

    const bool lookup_fails = (control & 1) != 0;
    const bool no_ntdll = (control & 2) != 0;
    if ((control & 4) != 0) {
        const std::size_t length = MESSAGE_CAPACITY - 2 + ((control >> 3) & 3);
        if (message.size() < length) {
            message.resize(length, message.empty() ? u' ' : message.back());
        }
    }

    FakePlatform fake;
    if (no_ntdll) fake.script("GetModuleHandleW", Step::failure(126));
    if (lookup_fails) {
        fake.script("FormatMessageW", Step::failure(lookup_error));
    } else {
        Step step;
        step.text = message;
        fake.script("FormatMessageW", step);
    }

    const std::string text = os_error_text(fake, code);

    require(text.empty() || !is_trailing_layout(text.back()),
            "the text never ends in TAB, LF, FF, CR or SPACE");
    require(is_valid_utf8(text), "the text is valid UTF-8, fallback texts included");

    // The code the lookup used: an NTSTATUS found in NTDLL.DLL loses bit 28.
    const auto raw = static_cast<std::uint32_t>(code);
    const bool in_ntdll = (raw & win::FACILITY_NT_BIT) != 0 && !no_ntdll;
    const auto looked_up = static_cast<std::int32_t>(in_ntdll ? raw & ~win::FACILITY_NT_BIT : raw);

    if (lookup_fails) {
        require(text == lookup_failed(looked_up, lookup_error),
                "a failed lookup gives the fallback text with its error");
        return 0;
    }
    if (message.empty()) {
        // No units stored is how FormatMessageW fails, whatever the last error.
        require(text.starts_with(lookup_failed_start(looked_up)) && text.ends_with(")"),
                "an empty message reads as a failed lookup");
        return 0;
    }
    if (message.size() + 1 > MESSAGE_CAPACITY) {
        require(text == lookup_failed(looked_up, win::ERROR_INSUFFICIENT_BUFFER),
                "a message too long for the buffer gives the fallback text");
        return 0;
    }
    const std::optional<std::string> utf8 = utf8_of(message);
    if (!utf8) {
        require(text == invalid_utf16(looked_up), "invalid UTF-16 gives its fallback text");
        return 0;
    }
    std::string_view expected = *utf8;
    while (!expected.empty() && is_trailing_layout(expected.back())) expected.remove_suffix(1);
    require(text == expected, "a valid message is its UTF-8 form less trailing layout");
    return 0;
}
