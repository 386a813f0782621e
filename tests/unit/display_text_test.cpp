// How an IoError reads on standard error: the system's text for the code,
// trimmed, or a fixed fallback, then the code itself in signed decimal.
#include "runtime/display_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/os_error_text.h"

namespace bjl {
namespace {

using Step = FakePlatform::Step;

// One row of the table: the code given to IoError::os, a setup applied to a fresh fake before the
// call, the exact text expected, and the single FormatMessageW call the fake must record.
struct DisplayCase {
    const char* name;
    std::int32_t code;
    std::function<void(FakePlatform&)> arrange;
    std::string display;
    std::string lookup;  // the one FormatMessageW call expected
};

// Renders a lookup in the system's own message table as the fake records it: no module (NULL),
// flags 0x1200, language 0 and a 2048-unit buffer. Codes with bit 28 set are looked up with flags
// 0x1a00 in ntdll instead, as the last rows spell out.
std::string system_lookup(std::uint32_t code) {
    return "FormatMessageW(0x1200, NULL, " + std::to_string(code) + ", 0, ptr, 2048, NULL)";
}

// Returns a setup that makes the fake answer a lookup of `code` with no module by `text`. Both are
// captured by value, so the lambda can still run after the arguments are gone.
std::function<void(FakePlatform&)> system_message(std::uint32_t code, std::u16string text) {
    return [code, text](FakePlatform& fake) { fake.messages[{NULL_HANDLE, code}] = text; };
}

// Only blank, tab, form feed, CR and LF are trimmed from the end: "\v" and U+00A0 stay. A fake
// with no message for the code fails the lookup with 317. Bit 28 is cleared for the lookup and for
// the fallback number, but kept in the trailing code. For example, -1 is 0xFFFFFFFF; less bit 28
// that is 0xEFFFFFFF, which the call shows unsigned as 4026531839 and the fallback shows signed as
// -268435457.
std::vector<DisplayCase> display_cases() {
    return {
        {"system text loses its trailing CR LF", 2,
         system_message(2, u"The system cannot find the file specified.\r\n"),
         "The system cannot find the file specified. (os error 2)", system_lookup(2)},
        {"full stop kept, blank CR LF trimmed", 5, system_message(5, u"Access is denied. \r\n"),
         "Access is denied. (os error 5)", system_lookup(5)},
        {"tab and form feed trimmed", 6, system_message(6, u"The handle is invalid.\t\f"),
         "The handle is invalid. (os error 6)", system_lookup(6)},
        {"vertical tab kept", 7, system_message(7, u"Blocks destroyed.\v"),
         "Blocks destroyed.\v (os error 7)", system_lookup(7)},
        {"no-break space kept", 8, system_message(8, u"Not enough memory.\u00A0\r\n"),
         "Not enough memory.\xC2\xA0 (os error 8)", system_lookup(8)},
        {"only blanks and line breaks leave nothing", 9, system_message(9, u" \r\n \t\r\n"),
         " (os error 9)", system_lookup(9)},
        {"text beyond ASCII becomes UTF-8", 10, system_message(10, u"Umgebung \U0001F600 falsch"),
         "Umgebung \xF0\x9F\x98\x80 falsch (os error 10)", system_lookup(10)},
        {"lookup failure gives the fallback with its error", 3,
         [](FakePlatform& fake) { fake.script("FormatMessageW", Step::failure(15100)); },
         "OS Error 3 (FormatMessageW() returned error 15100) (os error 3)", system_lookup(3)},
        {"a message of 2048 units does not fit", 11,
         system_message(11, std::u16string(2048, u'x')),
         "OS Error 11 (FormatMessageW() returned error 122) (os error 11)", system_lookup(11)},
        {"a message of 2047 units fits", 12, system_message(12, std::u16string(2047, u'x')),
         std::string(2047, 'x') + " (os error 12)", system_lookup(12)},
        {"unpaired high surrogate gives the fallback", 4,
         system_message(4, u"Bad \xD800 text\r\n"),
         "OS Error 4 (FormatMessageW() returned invalid UTF-16) (os error 4)", system_lookup(4)},
        {"unpaired low surrogate gives the fallback", 13, system_message(13, u"\xDC00"),
         "OS Error 13 (FormatMessageW() returned invalid UTF-16) (os error 13)",
         system_lookup(13)},
        {"code with bit 28 is looked up in NTDLL.DLL without it", 0x10000005,
         [](FakePlatform& fake) { fake.messages[{fake.ntdll, 5}] = u"Status text.\r\n"; },
         "Status text. (os error 268435461)",
         "FormatMessageW(0x1a00, ntdll, 5, 0, ptr, 2048, NULL)"},
        {"NTDLL.DLL without the message: fallback with the code less bit 28", 0x10000005,
         [](FakePlatform&) {},
         "OS Error 5 (FormatMessageW() returned error 317) (os error 268435461)",
         "FormatMessageW(0x1a00, ntdll, 5, 0, ptr, 2048, NULL)"},
        {"bit 28 without NTDLL.DLL loaded: the system table and the whole code", 0x10000005,
         [](FakePlatform& fake) { fake.script("GetModuleHandleW", Step::failure(126)); },
         "OS Error 268435461 (FormatMessageW() returned error 317) (os error 268435461)",
         system_lookup(0x10000005)},
        {"all bits set shows as -1", -1, [](FakePlatform&) {},
         "OS Error -268435457 (FormatMessageW() returned error 317) (os error -1)",
         "FormatMessageW(0x1a00, ntdll, 4026531839, 0, ptr, 2048, NULL)"},
        {"negative code without bit 28", static_cast<std::int32_t>(0x80070005),
         [](FakePlatform&) {},
         "OS Error -2147024891 (FormatMessageW() returned error 317) (os error -2147024891)",
         system_lookup(0x80070005)},
    };
}

// Each row gets its own fake, so scripted steps and recorded calls never carry over between rows.
// Besides the text, the test checks that FormatMessageW is called exactly once, and that
// GetModuleHandleW is called once when the code has FACILITY_NT_BIT and otherwise not at all.
TEST(DisplayText, ShowsSystemTextOrFallbackThenTheCode) {
    for (const DisplayCase& row : display_cases()) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        row.arrange(fake);
        EXPECT_EQ(row.display, display_text_string(fake, IoError::os(row.code)));
        EXPECT_EQ(std::vector<std::string>{row.lookup}, fake.calls_named("FormatMessageW"));
        // The cast to unsigned makes negative codes such as -1 or 0x80070005 test the bits of
        // their two's-complement pattern.
        const bool nt_code = (static_cast<std::uint32_t>(row.code) & win::FACILITY_NT_BIT) != 0;
        EXPECT_EQ(nt_code ? 1u : 0u, fake.calls_named("GetModuleHandleW").size());
    }
}

// An untouched fake has no message for 3, so the lookup fails. The fallback must read GetLastError
// as the very next call, with nothing in between that could replace the error.
TEST(DisplayText, FallbackReadsTheLastErrorRightAfterTheLookup) {
    FakePlatform fake;
    (void)os_error_text(fake, 3);
    EXPECT_EQ((std::vector<std::string>{system_lookup(3), "GetLastError()"}), fake.calls());
}

// 0x10000005 has bit 28 set, so the module is fetched by name before any message lookup, and that
// fetch is the first recorded call.
TEST(DisplayText, NtdllIsAskedForByItsName) {
    FakePlatform fake;
    (void)os_error_text(fake, 0x10000005);
    EXPECT_EQ("GetModuleHandleW(\"NTDLL.DLL\")", fake.calls().front());
}

// Errors built by write_zero with a fixed message render as that message alone and make no
// platform call at all.
TEST(DisplayText, KindWithMessageShowsTheMessageAlone) {
    FakePlatform fake;
    EXPECT_EQ("failed to write whole buffer",
              display_text_string(fake, IoError::write_zero(FAILED_TO_WRITE_WHOLE_BUFFER)));
    EXPECT_EQ("incomplete control report",
              display_text_string(fake, IoError::write_zero(INCOMPLETE_CONTROL_REPORT)));
    EXPECT_TRUE(fake.calls().empty());
}

// The receiver returns false once it holds two pieces. The display therefore stops after " (os
// error " and never emits the number. This also shows that the system text and " (os error "
// arrive as separate pieces.
TEST(DisplayText, StopsProducingPiecesWhenTheReceiverRefuses) {
    FakePlatform fake;
    fake.messages[{NULL_HANDLE, 2}] = u"Not found.\r\n";
    std::vector<std::string> pieces;
    display_text(fake, IoError::os(2), [&pieces](std::string_view piece) {
        pieces.emplace_back(piece);
        return pieces.size() < 2;
    });
    EXPECT_EQ((std::vector<std::string>{"Not found.", " (os error "}), pieces);
}

}  // namespace
}  // namespace bjl
