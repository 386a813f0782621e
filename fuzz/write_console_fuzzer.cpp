// Any valid UTF-8 text written to a console whose code page is not UTF-8,
// with a console that may take only part of each write: the text is
// converted in chunks of at most 4096 bytes that never split a character,
// the console shows exactly the text when it takes everything it is given,
// and a write that takes nothing fails instead of looping.
//
// Input: a control byte (bits 0-2: how many WriteConsoleW calls get a
// scripted count; bit 3: the console's code page is UTF-8 after all); the
// counts, 2 bytes each, low byte first; then the text, 4 bytes per run:
// a byte whose bits 0-1 choose the UTF-8 length of the character (bits 2-7
// add high bits to a 4-byte one), 2 bytes of its code point, and a repeat
// byte (below 240: 1 to 16 times; from 240: 512 to 8192 times in steps of 512).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/stderr_writer.h"

namespace bjl::fuzz {
namespace {

constexpr std::size_t CONSOLE_CHUNK = 4096;
constexpr std::size_t LONGEST_CHARACTER = 4;
constexpr std::size_t LONGEST_TEXT = 16 * 1024;
constexpr std::uint32_t LEGACY_CODE_PAGE = 437;

char32_t code_point(std::uint8_t kind, std::uint16_t value) {
    switch (kind & 3) {
        case 0: return value & 0x7F;
        case 1: return 0x80 + value % 0x780;
        case 2: {
            // Three-byte characters, the surrogate range left out.
            const char32_t cp = 0x800 + value % (0x10000 - 0x800 - 0x800);
            return cp >= 0xD800 ? cp + 0x800 : cp;
        }
        default: return 0x10000 + ((static_cast<char32_t>(kind >> 2) << 16) | value) % 0x100000;
    }
}

// Mostly short runs, which keep each input fast; one byte value in sixteen
// makes a run long enough to cross a console chunk.
std::size_t repeats(std::uint8_t value) {
    if (value < 240) return static_cast<std::size_t>(value % 16) + 1;
    return (std::size_t{value} - 239) * 512;
}

struct Text {
    std::string utf8;
    std::u16string utf16;
};

Text text_of(InputReader& input) {
    Text text;
    while (input.remaining() >= 4 && text.utf8.size() < LONGEST_TEXT) {
        const std::uint8_t kind = input.byte();
        const char32_t cp = code_point(kind, input.u16());
        const std::size_t count = repeats(input.byte());
        std::string one;
        append_utf8(one, cp);
        for (std::size_t i = 0; i < count; ++i) {
            text.utf8 += one;
            append_utf16(text.utf16, cp);
        }
    }
    return text;
}

void check_utf8_console(const FakePlatform& fake, const Text& text, const Status& result) {
    require(result.ok(), "a UTF-8 console takes the bytes whole");
    require(fake.written(fake.std_error) == text.utf8,
            "a UTF-8 console gets the bytes as they are");
    require(fake.converted_bytes.empty(), "a UTF-8 console needs no conversion");
}

/// A WriteConsoleW call of just the low half of a surrogate pair, which the
/// fake records as its \uXXXX escape. No other write begins with a lone
/// surrogate: every chunk begins on a character.
bool is_lone_low_half(std::string_view call) {
    constexpr std::string_view START = "WriteConsoleW(stderr, \"\\ud";
    return call.starts_with(START) && call.size() > START.size() &&
           std::string_view("cdef").find(call[START.size()]) != std::string_view::npos;
}

void check_chunks(const FakePlatform& fake, std::string_view text) {
    for (const std::string& chunk : fake.converted_bytes) {
        require(!chunk.empty() && chunk.size() <= CONSOLE_CHUNK,
                "a converted chunk holds 1 to 4096 bytes");
        require(is_valid_utf8(chunk), "a converted chunk never splits a character");
        require(chunk.size() > CONSOLE_CHUNK - LONGEST_CHARACTER || text.ends_with(chunk),
                "a chunk is the longest that fits, or all that is left");
    }
}

}  // namespace
}  // namespace bjl::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace bjl;
    using namespace bjl::fuzz;
    using Step = FakePlatform::Step;

    InputReader input(data, size);
    const std::uint8_t control = input.byte();
    std::vector<std::uint16_t> counts(control & 7);
    for (auto& count : counts) count = input.u16();
    const Text text = text_of(input);

    FakePlatform fake;
    fake.consoles.insert(fake.std_error);
    fake.console_output_code_page = (control & 8) != 0 ? win::CP_UTF8 : LEGACY_CODE_PAGE;
    for (const std::uint16_t count : counts) fake.script("WriteConsoleW", Step::returns(count));

    const Status result = write_stderr(fake, text.utf8);

    if (text.utf8.empty()) {
        require(result.ok() && fake.calls().empty(), "an empty text makes no call");
        return 0;
    }
    if (fake.console_output_code_page == win::CP_UTF8) {
        check_utf8_console(fake, text, result);
        return 0;
    }
    check_chunks(fake, text.utf8);
    require(fake.written(fake.std_error).empty(), "a console gets no bytes");

    // The scripted counts went to the first `used` WriteConsoleW calls, in
    // order. A zero fails the write unless it met the lone low half of a pair,
    // whose outcome is not looked at: then the console just misses that half.
    const std::vector<std::string> writes = fake.calls_named("WriteConsoleW");
    const std::size_t used = counts.size() - fake.unused_steps("WriteConsoleW");
    bool dropped_low_half = false;
    std::optional<std::size_t> write_taking_nothing;
    for (std::size_t i = 0; i < used && !write_taking_nothing; ++i) {
        if (counts[i] != 0) continue;
        if (is_lone_low_half(writes[i])) {
            dropped_low_half = true;
        } else {
            write_taking_nothing = i;
        }
    }
    const std::u16string shown = fake.console_text(fake.std_error);
    // Every other write takes at least one unit, so the writes end.
    require(writes.size() <= text.utf16.size() + used,
            "every write but a lone low half advances through the text");

    if (write_taking_nothing) {
        require(!result.ok() &&
                    result.error() == IoError::write_zero(FAILED_TO_WRITE_WHOLE_BUFFER),
                "a write that takes nothing fails with WriteZero");
        require(*write_taking_nothing + 1 == writes.size(),
                "nothing is written after a write that took nothing");
        require(dropped_low_half || text.utf16.starts_with(shown),
                "the console shows the front of the text");
        return 0;
    }
    // Conversion never fails on chunks that keep characters whole, and the
    // console fails no write here, so only a write taking nothing can fail.
    require(result.ok(), "a console that takes something each time takes the whole text");
    require(dropped_low_half || shown == text.utf16, "the console shows exactly the text");
    if (counts.empty()) {
        std::string joined;
        for (const std::string& chunk : fake.converted_bytes) joined += chunk;
        require(joined == text.utf8, "whole writes convert the text once, chunk after chunk");
    }
    return 0;
}
