// The writer beneath every diagnostic: consoles get UTF-16 in bounded
// chunks, everything else gets the bytes, and a missing standard error
// swallows output while any other failure is reported to the caller.
#include "runtime/stderr_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "stderr_expectations.h"

namespace bjl {
namespace {

using testing::console_write_call;
using testing::nt_write_call;
using testing::process_end_of;
using Step = FakePlatform::Step;

// ---- Consoles ----------------------------------------------------------------

struct ConsoleCase {
    const char* name;
    // The UTF-8 bytes handed to write_stderr.
    std::string piece;
    // When the list is empty, WriteConsoleW gets the fake's default step, which takes every unit
    // offered, as the first two rows show.
    std::vector<std::uint64_t> units_taken;  // scripted WriteConsoleW counts, in order
    std::vector<std::u16string> writes;      // the units of each WriteConsoleW call
    std::u16string shown;                    // what the console ends up showing
};

std::u16string repeat(char16_t unit, std::size_t count) { return std::u16string(count, unit); }

std::vector<ConsoleCase> console_cases() {
    // 4095 ASCII bytes come first, then a three-byte character at bytes 4095 to 4097, so a cut at
    // 4096 bytes would fall inside it. The first write stops at 4095 units instead.
    const std::string straddle = std::string(4095, 'a') + "\xE2\x82\xAC" + "bc";
    // In the surrogate row, 3 units taken from a, b, high half, low half and c end between the
    // halves, so the low half goes out alone before c. In the last row, the 2 units taken are h
    // and é, which are three UTF-8 bytes, leaving the euro sign and lo. One more unit is the euro
    // sign's three bytes, leaving lo.
    return {
        {"long ASCII text goes out as 4096 and 904 units",
         std::string(5000, 'a'),
         {},
         {repeat(u'a', 4096), repeat(u'a', 904)},
         repeat(u'a', 5000)},
        {"a character straddling byte 4096 starts the second write",
         straddle,
         {},
         {repeat(u'a', 4095), u"\u20ACbc"},
         repeat(u'a', 4095) + u"\u20ACbc"},
        {"console stopping inside a surrogate pair gets the low half alone",
         "ab\xF0\x9F\x98\x80" "c",
         {3},
         {u"ab\U0001F600c", u"\xDE00", u"c"},
         u"ab\U0001F600c"},
        {"partial write advances by the UTF-8 length of what was taken",
         "h\xC3\xA9\xE2\x82\xAClo",
         {2, 1},
         {u"h\u00E9\u20AClo", u"\u20AClo", u"lo"},
         u"h\u00E9\u20AClo"},
    };
}

TEST(StderrWriter, WritesConsolesInCharacterAlignedChunks) {
    for (const ConsoleCase& row : console_cases()) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        // Registering the handle as a console sends the writer down the WriteConsoleW path.
        fake.consoles.insert(fake.std_error);
        for (std::uint64_t taken : row.units_taken) {
            fake.script("WriteConsoleW", Step::returns(taken));
        }

        EXPECT_TRUE(write_stderr(fake, row.piece).ok());

        std::vector<std::string> expected;
        for (const auto& units : row.writes) expected.push_back(console_write_call(units));
        EXPECT_EQ(expected, fake.calls_named("WriteConsoleW"));
        EXPECT_EQ(row.shown, fake.console_text(fake.std_error));
        // Nothing reaches the byte stream of a console handle.
        EXPECT_EQ("", fake.written(fake.std_error));
    }
}

TEST(StderrWriter, ConvertsEachConsoleChunkWithStrictUtf8) {
    FakePlatform fake;
    fake.consoles.insert(fake.std_error);
    EXPECT_TRUE(write_stderr(fake, "x\n").ok());
    // The console's output code page is queried before any conversion. Each chunk is converted
    // from code page 65001 with flag 0x8 into a 4096-unit buffer, the same bound as the chunk
    // size.
    EXPECT_EQ((std::vector<std::string>{
                  "GetStdHandle(-12)",
                  "GetConsoleMode(stderr, ptr)",
                  "GetConsoleOutputCP()",
                  "MultiByteToWideChar(65001, 0x8, \"x\\n\", 2, ptr, 4096)",
                  console_write_call(u"x\n"),
              }),
              fake.calls());
}

TEST(StderrWriter, Utf8ConsoleGetsTheBytesUnchanged) {
    FakePlatform fake;
    fake.consoles.insert(fake.std_error);
    // A console already on the UTF-8 code page skips conversion: the bytes go out through
    // NtWriteFile and the console's UTF-16 text stays empty.
    fake.console_output_code_page = win::CP_UTF8;
    EXPECT_TRUE(write_stderr(fake, "caf\xC3\xA9\n").ok());
    EXPECT_EQ((std::vector<std::string>{"GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)",
                                        "GetConsoleOutputCP()", nt_write_call("caf\xC3\xA9\n")}),
              fake.calls());
    EXPECT_EQ(u"", fake.console_text(fake.std_error));
}

TEST(StderrWriter, ConsoleRefusingUtf8IsAnErrorOfTheConversion) {
    FakePlatform fake;
    // write_console is called directly here, and the invalid byte fails the conversion with os
    // error 1113 before any WriteConsoleW call.
    const Result<std::size_t> taken = write_console(fake, fake.std_error, "\xFF");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(IoError::os(1113), taken.error());
    EXPECT_TRUE(fake.calls_named("WriteConsoleW").empty());
}

// ---- Files and pipes ---------------------------------------------------------

TEST(StderrWriter, EmptyPieceMakesNoCall) {
    FakePlatform fake;
    EXPECT_TRUE(write_stderr(fake, "").ok());
    // An empty piece returns success before the handle is even fetched.
    EXPECT_TRUE(fake.calls().empty());
}

TEST(StderrWriter, ShortWritesAreContinued) {
    FakePlatform fake;
    Step partial;
    // The first call takes 3 of the 7 bytes, so the second call is handed the remaining 4, trol.
    partial.count = 3;
    fake.script("NtWriteFile", partial);
    EXPECT_TRUE(write_stderr(fake, "control").ok());
    EXPECT_EQ((std::vector<std::string>{nt_write_call("control"), nt_write_call("trol")}),
              fake.calls_named("NtWriteFile"));
    EXPECT_EQ("control", fake.written(fake.std_error));
}

TEST(StderrWriter, PendingWriteIsWaitedForOnTheSameHandle) {
    FakePlatform fake;
    Step pending = Step::returns(win::STATUS_PENDING);
    // The write reports pending, so the writer waits on the standard-error handle itself and then
    // takes the scripted count of 2 as its result. write_stderr_once does not go on to the third
    // byte.
    pending.count = 2;
    fake.script("NtWriteFile", pending);
    const Result<std::size_t> taken = write_stderr_once(fake, "abc");
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(2u, taken.value());
    EXPECT_EQ((std::vector<std::string>{"GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)",
                                        nt_write_call("abc"),
                                        "WaitForSingleObject(stderr, INFINITE)"}),
              fake.calls());
}

TEST(StderrWriter, PendingWriteFailingAfterTheWaitGivesTheMappedError) {
    FakePlatform fake;
    Step pending = Step::returns(win::STATUS_PENDING);
    pending.final_status = static_cast<std::int32_t>(0xC000014B);  // pipe broken
    fake.script("NtWriteFile", pending);
    // After the wait, the final status is mapped through RtlNtStatusToDosError, which this table
    // feeds, giving ERROR_BROKEN_PIPE.
    fake.nt_status_errors[static_cast<std::int32_t>(0xC000014B)] = win::ERROR_BROKEN_PIPE;
    const Result<std::size_t> taken = write_stderr_once(fake, "abc");
    ASSERT_FALSE(taken.ok());
    EXPECT_EQ(IoError::os(win::ERROR_BROKEN_PIPE), taken.error());
    EXPECT_EQ((std::vector<std::string>{"WaitForSingleObject(stderr, INFINITE)",
                                        "RtlNtStatusToDosError(0xc000014b)"}),
              std::vector<std::string>(fake.calls().end() - 2, fake.calls().end()));
}

TEST(StderrWriter, WriteStillPendingAfterItsWaitEndsTheProcess) {
    FakePlatform fake;
    Step stuck = Step::returns(win::STATUS_PENDING);
    // A write still pending after the infinite wait is fatal: the abort message is written through
    // a freshly fetched handle, and then the process fails fast.
    stuck.final_status = win::STATUS_PENDING;
    stuck.count = 0;
    fake.script("NtWriteFile", stuck);
    const std::string message =
        "fatal runtime error: I/O error: operation failed to complete synchronously, aborting\n";

    const auto ended = process_end_of([&] { (void)write_stderr_once(fake, "abc"); });

    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(win::STATUS_STACK_BUFFER_OVERRUN, ended->status);
    EXPECT_EQ((std::vector<std::string>{
                  "GetStdHandle(-12)", "GetConsoleMode(stderr, ptr)", nt_write_call("abc"),
                  "WaitForSingleObject(stderr, INFINITE)", "GetStdHandle(-12)",
                  "GetConsoleMode(stderr, ptr)", nt_write_call(message), "fast_fail(7)"}),
              fake.calls());
    EXPECT_EQ(message, fake.written(fake.std_error));
}

TEST(StderrWriter, AbortMessageStuckTooStillEndsTheProcess) {
    FakePlatform fake;
    Step stuck = Step::returns(win::STATUS_PENDING);
    stuck.final_status = win::STATUS_PENDING;
    // Both the original write and the abort message's write stay pending. Exactly two NtWriteFile
    // calls show the abort message is not retried, and the process still ends.
    fake.script("NtWriteFile", stuck);
    fake.script("NtWriteFile", stuck);
    const auto ended = process_end_of([&] { (void)write_stderr_once(fake, "abc"); });
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->fast_fail);
    EXPECT_EQ(2u, fake.calls_named("NtWriteFile").size());
}

// ---- Dropping and failing ----------------------------------------------------

struct OutcomeCase {
    const char* name;
    // Sets up the fake before the single write_stderr call.
    std::function<void(FakePlatform&)> arrange;
    std::optional<IoError> error;  // nothing: success
};

std::vector<OutcomeCase> outcome_cases() {
    // Scripts NtWriteFile to return an NT status and maps that status to a Win32 error, so the
    // error the writer reports is known in advance.
    const auto nt_failure = [](std::uint32_t status, std::uint32_t error) {
        return [status, error](FakePlatform& fake) {
            fake.script("NtWriteFile", Step::returns(status));
            fake.nt_status_errors[static_cast<std::int32_t>(status)] = error;
        };
    };
    // Makes standard error a console whose WriteConsoleW fails with the given error.
    const auto console_failure = [](std::uint32_t error) {
        return [error](FakePlatform& fake) {
            fake.consoles.insert(fake.std_error);
            fake.script("WriteConsoleW", Step::failure(error));
        };
    };
    // A piece is dropped as success only when the handle is NULL, or invalid with
    // ERROR_INVALID_HANDLE, or when a write fails with ERROR_INVALID_HANDLE. Any other error, and
    // any write that takes zero, is returned to the caller.
    return {
        {"no standard error handle drops the piece",
         [](FakePlatform& fake) { fake.std_error = NULL_HANDLE; }, std::nullopt},
        {"INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE drops the piece",
         [](FakePlatform& fake) {
             fake.script("GetStdHandle", Step::invalid_handle(win::ERROR_INVALID_HANDLE));
         },
         std::nullopt},
        {"INVALID_HANDLE_VALUE with another error fails",
         [](FakePlatform& fake) {
             fake.script("GetStdHandle", Step::invalid_handle(win::ERROR_ACCESS_DENIED));
         },
         IoError::os(win::ERROR_ACCESS_DENIED)},
        {"a closed handle drops the piece", nt_failure(0xC0000008, win::ERROR_INVALID_HANDLE),
         std::nullopt},
        {"a pipe without reader fails", nt_failure(0xC000014B, win::ERROR_BROKEN_PIPE),
         IoError::os(win::ERROR_BROKEN_PIPE)},
        {"a console refusing the handle drops the piece",
         console_failure(win::ERROR_INVALID_HANDLE), std::nullopt},
        {"a console failing otherwise fails", console_failure(31), IoError::os(31)},
        {"a write taking nothing fails",
         [](FakePlatform& fake) {
             Step nothing;
             // A count of zero is a write_zero error, not a dropped piece.
             nothing.count = 0;
             fake.script("NtWriteFile", nothing);
         },
         IoError::write_zero(FAILED_TO_WRITE_WHOLE_BUFFER)},
        {"a console taking nothing fails",
         [](FakePlatform& fake) {
             fake.consoles.insert(fake.std_error);
             fake.script("WriteConsoleW", Step::returns(0));
         },
         IoError::write_zero(FAILED_TO_WRITE_WHOLE_BUFFER)},
    };
}

TEST(StderrWriter, DropsOutputOnlyWhenStandardErrorIsMissing) {
    for (const OutcomeCase& row : outcome_cases()) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        row.arrange(fake);
        const Status status = write_stderr(fake, "line\n");
        if (row.error) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(*row.error, status.error());
        } else {
            EXPECT_TRUE(status.ok());
        }
        // One attempt only: a dropped piece is not retried.
        EXPECT_EQ(1u, fake.calls_named("GetStdHandle").size());
    }
}

TEST(StderrWriter, FetchesTheHandleAfreshForEveryWrite) {
    FakePlatform fake;
    Step partial;
    partial.count = 2;
    // The first call takes 2 of the 4 bytes.
    fake.script("NtWriteFile", partial);
    const Handle replacement = fake.make_handle("new-stderr");
    // A default step gives the original handle for the first fetch. The second fetch, made for the
    // remaining bytes, gets the replacement, so cd lands there.
    fake.script("GetStdHandle", Step{});
    fake.script("GetStdHandle", Step::returns(static_cast<std::uint64_t>(replacement)));
    EXPECT_TRUE(write_stderr(fake, "abcd").ok());
    EXPECT_EQ("ab", fake.written(fake.std_error));
    EXPECT_EQ("cd", fake.written(replacement));
}

}  // namespace
}  // namespace bjl
