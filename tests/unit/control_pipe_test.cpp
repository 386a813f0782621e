/*
 * Tests that opening the control pipe through the fake platform makes a single CreateFileW call
 * and returns a handle that closes exactly once, however often close is called. Each open failure
 * is returned at once as the OS error read from GetLastError, with no retry and no handle left
 * open.
 */
#include "control/control_pipe.h"

#include <gtest/gtest.h>

#include "resource_checks.h"

namespace bjl {
namespace {

// PATH ends with an explicit NUL unit, but the file name in the expected trace is printed without
// it.
const std::u16string PATH = std::u16string(u"\\\\.\\pipe\\jobs-17") + u'\0';
// Read and write, unshared, OPEN_EXISTING, overlapped with identification-
// only security quality of service (0x40000000 | 0x00100000 | 0x00010000).
const std::string OPEN =
    "CreateFileW(\"\\\\\\\\.\\\\pipe\\\\jobs-17\", 0xc0000000, 0, NULL, 3, 0x40110000, NULL)";

TEST(OpenControlPipe, OpensOnceForOverlappedReadAndWrite) {
    FakePlatform fake;
    auto pipe = open_control_pipe(fake, PATH);
    ASSERT_TRUE(pipe.ok());
    EXPECT_EQ(fake.handle("pipe"), pipe.value().get());
    EXPECT_EQ(Calls{OPEN}, fake.calls());

    // The second close must do nothing: the close order holds "pipe" only once.
    pipe.value().close();
    pipe.value().close();
    EXPECT_EQ(Calls{"pipe"}, fake.close_order());
    expect_each_handle_closed_once(fake);
}

struct OpenFailure {
    const char* name;
    FakePlatform::Step step;
    std::int32_t error;
};

// A NULL handle and INVALID_HANDLE_VALUE both count as failure, and even the all-instances-busy
// error ends the open without a second attempt.
TEST(OpenControlPipe, FailsAtOnceWithTheLastError) {
    const OpenFailure rows[] = {
        {"missing pipe, NULL", FakePlatform::Step::failure(2), 2},
        {"missing pipe, INVALID_HANDLE_VALUE", FakePlatform::Step::invalid_handle(2), 2},
        {"all instances busy", FakePlatform::Step::invalid_handle(231), 231},
        {"access refused", FakePlatform::Step::invalid_handle(5), 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        fake.script("CreateFileW", row.step);
        const auto pipe = open_control_pipe(fake, PATH);
        ASSERT_FALSE(pipe.ok());
        EXPECT_EQ(IoError::os(row.error), pipe.error());
        EXPECT_EQ((Calls{OPEN, "GetLastError()"}), fake.calls());
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
