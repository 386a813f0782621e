/*
 * Checks that the platform layer hands out a valid event handle that it can close again.
 */
#include <gtest/gtest.h>

#include "platform/win32_platform.h"

TEST(Win32Platform, CreatesAndClosesAnEvent) {
    bjl::Platform& platform = bjl::win32_platform();
    const bjl::Handle event = platform.CreateEventW(nullptr, true, false, nullptr);
    ASSERT_TRUE(bjl::is_valid_handle(event));
    EXPECT_TRUE(platform.CloseHandle(event));
}
