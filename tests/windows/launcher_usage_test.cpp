// The launcher's front door, as a controller sees it: a rejected command
// line gives exactly one usage line on standard error and status 2.

#include <gtest/gtest.h>

#include "launch_harness.h"
#include "rejected_command_lines.h"

namespace bjl::test {
namespace {

// Tail shared by every usage line; each rejected case's own message goes in front of it, so the
// whole of standard error is one line ending in a single line feed.
constexpr const char* USAGE_REST =
    ": brevant-job-launcher --control <pipe> [--verbatim] -- <program> <args...>\n";

TEST(LauncherUsage, EachRejectedCommandLineGivesItsUsageLine) {
    for (const auto& c : rejected_command_lines()) {
        SCOPED_TRACE(std::string(c.message));
        LaunchSpec spec;
        spec.arguments = c.arguments;
        const RunResult result = run_to_end(spec);
        // A rejected command line ends the launcher before it ever connects to a controller.
        EXPECT_FALSE(result.connected);
        ASSERT_TRUE(result.status.has_value());
        EXPECT_EQ(2u, *result.status);
        // Standard error must be the case's message followed by the shared tail, with nothing
        // before or after it.
        EXPECT_EQ(std::string(c.message) + USAGE_REST, result.stderr_bytes);
        EXPECT_EQ("", result.stdout_bytes);
    }
}

TEST(LauncherUsage, UnwritableStandardErrorEndsInFastFail) {
    LaunchSpec spec;
    // A bare --control with no pipe name is enough to be rejected.
    spec.arguments = {u"--control"};
    spec.broken_stderr = true;
    const RunResult result = run_to_end(spec);
    ASSERT_TRUE(result.status.has_value());
    // A failed write of the usage line does not fall back to status 2.
    EXPECT_EQ(0xC0000409u, *result.status);
}

TEST(LauncherUsage, MissingStandardErrorSwallowsTheLine) {
    LaunchSpec spec;
    spec.arguments = {u"--control"};
    spec.no_std_handles = true;
    const RunResult result = run_to_end(spec);
    ASSERT_TRUE(result.status.has_value());
    // With no standard handles, the line is dropped but the status stays 2.
    EXPECT_EQ(2u, *result.status);
    EXPECT_EQ("", result.stderr_bytes);
}

}  // namespace
}  // namespace bjl::test
