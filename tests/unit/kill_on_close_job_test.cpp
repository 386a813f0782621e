/*
 * Checks create_job against the fake. A job is expected to be created with no attributes and no
 * name, set once through information class 9 with a 144-byte block, handed back as the fake's
 * "job" handle and closed exactly once. Each failure row makes one call fail and expects
 * IoError::os(5). GetLastError must be read before a job already created is closed.
 */
#include "launcher/kill_on_close_job.h"

#include <gtest/gtest.h>

#include "platform/win_constants.h"
#include "resource_checks.h"

namespace bjl {
namespace {

// BasicLimitInformation.LimitFlags follows two 64-bit time limits.
constexpr std::size_t LIMIT_FLAGS_OFFSET = 16;

TEST(CreateJob, SetsKillOnCloseAndNothingElse) {
    FakePlatform fake;
    auto job = create_job(fake);
    ASSERT_TRUE(job.ok());
    EXPECT_EQ(fake.handle("job"), job.value().get());
    EXPECT_EQ((Calls{"CreateJobObjectW(NULL, NULL)", "SetInformationJobObject(job, 9, ptr, 144)"}),
              fake.calls());

    // The block is all zero except byte 17. That byte holds the high byte of 0x2000 at
    // LIMIT_FLAGS_OFFSET in little-endian order.
    std::string expected(144, '\0');
    expected[LIMIT_FLAGS_OFFSET + 1] = '\x20';  // 0x2000, little-endian
    ASSERT_EQ(1u, fake.job_information.size());
    EXPECT_EQ(expected, fake.job_information[0]);

    // Before close() the job is the only open handle. Closing it twice still records a single
    // close.
    EXPECT_EQ(Calls{"job"}, fake.leaked());
    job.value().close();
    job.value().close();
    EXPECT_EQ(Calls{"job"}, fake.close_order());
    expect_each_handle_closed_once(fake);
}

struct JobFailure {
    const char* name;
    const char* call;
    FakePlatform::Step step;
    Calls calls;
};

TEST(CreateJob, FailsWithTheLastErrorAndLeavesNothingOpen) {
    // A NULL and an INVALID_HANDLE_VALUE from CreateJobObjectW are both treated as failure. When
    // configuration fails, the job is closed only after the last error is read.
    const JobFailure rows[] = {
        {"CreateJobObjectW gives NULL", "CreateJobObjectW", FakePlatform::Step::failure(5),
         {"CreateJobObjectW(NULL, NULL)", "GetLastError()"}},
        {"CreateJobObjectW gives INVALID_HANDLE_VALUE", "CreateJobObjectW",
         FakePlatform::Step::invalid_handle(5), {"CreateJobObjectW(NULL, NULL)", "GetLastError()"}},
        {"SetInformationJobObject fails", "SetInformationJobObject",
         FakePlatform::Step::failure(5),
         {"CreateJobObjectW(NULL, NULL)", "SetInformationJobObject(job, 9, ptr, 144)",
          "GetLastError()", "CloseHandle(job)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        fake.script(row.call, row.step);
        const auto job = create_job(fake);
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(IoError::os(5), job.error());
        EXPECT_EQ(row.calls, fake.calls());
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
