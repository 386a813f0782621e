#pragma once

// Checks shared by the tests of the launcher's Windows resources.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake_platform.h"

namespace bjl {

using Calls = std::vector<std::string>;

/// Every handle the fake gave out (or the test made as owned) was closed,
/// and none was closed twice or closed without being owned.
inline void expect_each_handle_closed_once(const FakePlatform& fake) {
    EXPECT_EQ(Calls{}, fake.leaked());
    EXPECT_EQ(Calls{}, fake.bad_closes());
}

}  // namespace bjl
