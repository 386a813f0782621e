// The fake is the ground every other unit test stands on: check that it
// tracks handles and records calls the way the tests read them.
#include "platform/fake_platform.h"

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "platform/win_constants.h"

namespace bjl {
namespace {

// Both an explicit close() and the end of the scope count as a close. leaked() lists what is still
// open, so inside the scope only the job remains. close_order lists the event first because it was
// closed before the job's destructor ran.
TEST(FakePlatform, TracksEveryHandleItGivesOut) {
    FakePlatform fake;
    {
        UniqueHandle job(fake, fake.CreateJobObjectW(nullptr, nullptr));
        UniqueHandle event(fake, fake.CreateEventW(nullptr, true, false, nullptr));
        event.close();
        EXPECT_EQ(std::vector<std::string>{"job"}, fake.leaked());
    }
    EXPECT_EQ((std::vector<std::string>{"event", "job"}), fake.close_order());
    EXPECT_TRUE(fake.leaked().empty());
    EXPECT_TRUE(fake.bad_closes().empty());
}

// Closing the same handle a second time fails, and so does closing std_error, which was never
// handed out by a create call. Both closes return false and appear by label in bad_closes.
TEST(FakePlatform, ReportsDoubleAndForeignCloses) {
    FakePlatform fake;
    const Handle job = fake.CreateJobObjectW(nullptr, nullptr);
    EXPECT_TRUE(fake.CloseHandle(job));
    EXPECT_FALSE(fake.CloseHandle(job));
    EXPECT_FALSE(fake.CloseHandle(fake.std_error));
    EXPECT_EQ((std::vector<std::string>{"job", "stderr"}), fake.bad_closes());
}

// A scripted step replaces the fake's own result for the next call of that name and sets the last
// error. The recorded call shows the path with each backslash escaped.
TEST(FakePlatform, ScriptedFailureSetsLastError) {
    FakePlatform fake;
    fake.script("CreateFileW", FakePlatform::Step::invalid_handle(win::ERROR_PIPE_BUSY));
    EXPECT_EQ(INVALID_HANDLE, fake.CreateFileW(u"\\\\.\\pipe\\x", 0xC0000000, 0, nullptr, 3,
                                               0x40000000, NULL_HANDLE));
    EXPECT_EQ(win::ERROR_PIPE_BUSY, fake.GetLastError());
    EXPECT_EQ((std::vector<std::string>{
                  "CreateFileW(\"\\\\\\\\.\\\\pipe\\\\x\", 0xc0000000, 0, NULL, 3, 0x40000000, NULL)",
                  "GetLastError()"}),
              fake.calls());
}

TEST(FakePlatform, RendersLoneSurrogatesAndPairs) {
    EXPECT_EQ("\"a\\ud800b\xF0\x9F\x98\x80\"", quoted_utf16(u"a\xD800" u"b\U0001F600"));
    EXPECT_EQ("\"ok 1\\n\"", quoted_bytes("ok 1\n"));
}

// Two WriteConsoleW steps are queued. The first claims 2 of the 3 units offered. The second claims
// 9, but `written` is capped at the 1 unit it was given. A truncated UTF-8 sequence converts to 0
// units, yet its bytes are still kept in converted_bytes.
TEST(FakePlatform, ConsoleTakesAtMostWhatItIsGivenAndConversionsAreKept) {
    FakePlatform fake;
    fake.script("WriteConsoleW", FakePlatform::Step::returns(2));
    fake.script("WriteConsoleW", FakePlatform::Step::returns(9));
    char16_t units[4];
    ASSERT_EQ(3, fake.MultiByteToWideChar(win::CP_UTF8, 0, "abc", 3, units, 4));
    ASSERT_EQ(0, fake.MultiByteToWideChar(win::CP_UTF8, 0, "\xE2\x82", 2, units, 4));

    std::uint32_t written = 0;
    EXPECT_TRUE(fake.WriteConsoleW(fake.std_error, units, 3, &written, nullptr));
    EXPECT_EQ(2u, written);
    EXPECT_TRUE(fake.WriteConsoleW(fake.std_error, units + 2, 1, &written, nullptr));
    EXPECT_EQ(1u, written);
    // The console text joins what the two writes accepted: "ab" from the first and "c" from the
    // second.
    EXPECT_EQ(u"abc", fake.console_text(fake.std_error));
    EXPECT_EQ((std::vector<std::string>{"abc", "\xE2\x82"}), fake.converted_bytes);
}

}  // namespace
}  // namespace bjl
