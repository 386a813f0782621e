// The launcher's front door, as a controller sees it: a rejected command
// line gives exactly one usage line on standard error and status 2.

#include <gtest/gtest.h>

#include "launch_harness.h"

namespace bjl::test {
namespace {

constexpr const char* USAGE_REST =
    ": brevant-job-launcher --control <pipe> [--verbatim] -- <program> <args...>\n";

struct UsageCase {
    std::vector<std::u16string> arguments;
    const char* message;
};

TEST(LauncherUsage, EachRejectedCommandLineGivesItsUsageLine) {
    const std::vector<UsageCase> cases = {
        {{}, "missing -- before program"},
        {{u"--control", u"p"}, "missing -- before program"},
        {{u"--verbatim"}, "missing -- before program"},
        {{u"--", u"x"}, "missing --control"},
        {{u"--control", u"p", u"--"}, "missing program after --"},
        {{u"--control", u"p", u"--", u"", u"x"}, "missing program after --"},
        {{u"--control"}, "--control requires a pipe name"},
        {{u"--control", u"", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"--verbatim", u"--", u"x"}, "--control requires a pipe name"},
        {{u"--control", u"a", u"--control", u"b", u"--", u"x"}, "--control must occur once"},
        {{u"--verbatim", u"--verbatim", u"--control", u"p", u"--", u"x"},
         "unknown launcher option"},
        {{u"--control", u"p", u"x"}, "unknown launcher option"},
        {{u"--CONTROL", u"p", u"--", u"x"}, "unknown launcher option"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        LaunchSpec spec;
        spec.arguments = c.arguments;
        const RunResult result = run_to_end(spec);
        EXPECT_FALSE(result.connected);
        ASSERT_TRUE(result.status.has_value());
        EXPECT_EQ(2u, *result.status);
        EXPECT_EQ(std::string(c.message) + USAGE_REST, result.stderr_bytes);
        EXPECT_EQ("", result.stdout_bytes);
    }
}

TEST(LauncherUsage, UnwritableStandardErrorEndsInFastFail) {
    LaunchSpec spec;
    spec.arguments = {u"--control"};
    spec.broken_stderr = true;
    const RunResult result = run_to_end(spec);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(0xC0000409u, *result.status);
}

TEST(LauncherUsage, MissingStandardErrorSwallowsTheLine) {
    LaunchSpec spec;
    spec.arguments = {u"--control"};
    spec.no_std_handles = true;
    const RunResult result = run_to_end(spec);
    ASSERT_TRUE(result.status.has_value());
    EXPECT_EQ(2u, *result.status);
    EXPECT_EQ("", result.stderr_bytes);
}

}  // namespace
}  // namespace bjl::test
