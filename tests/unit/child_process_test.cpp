/*
 * Tests create_child, assign_to_job, resume_child and release_child against FakePlatform,
 * comparing the recorded platform calls with the expected strings. Prepared builds create_child's
 * inputs through the public operations and then clears their calls. made_child goes on to release
 * the list and close the duplicates, which leaves only a suspended child and an empty record. Most
 * tests end with expect_each_handle_closed_once, which shows that the child's handles and the
 * duplicates are each closed exactly once whether creation succeeds or fails.
 */
#include "launcher/child_process.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/win_constants.h"
#include "resource_checks.h"

namespace bjl {
namespace {

/// What create_child needs, made through the public operations, with the
/// calls that made them cleared from the record.
struct Prepared {
    // The members are set up in declaration order, and handles comes before list because list's
    // initialiser reads handles; value() relies on the fake's default success.
    explicit Prepared(FakePlatform& fake)
        : handles(duplicate_std_handles(fake).value()),
          list(build_attribute_list(fake, handles).value()) {
        fake.clear_calls();
    }
    // The explicit NUL is what the fake checks through command_line_nul_terminated; the recorded
    // command line leaves it out.
    std::u16string command_line = std::u16string(u"prog a b") + u'\0';
    InheritedStdHandles handles;
    ChildAttributeList list;
};

// Inheritance is turned on here, yet the attribute list limits what the child inherits to the
// three duplicates, as the inherited_handles check below shows.
const std::string CREATE = "CreateProcessW(NULL, \"prog a b\", NULL, NULL, TRUE, 0x80404, NULL, "
                           "NULL, ptr, ptr)";

TEST(CreateChild, CreatesSuspendedWithOnlyTheStandardDuplicatesInherited) {
    FakePlatform fake;
    Prepared prepared(fake);
    auto child = create_child(fake, prepared.command_line, prepared.handles, prepared.list);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(Calls{CREATE}, fake.calls());
    // By default the fake's CreateProcessW returns handles named "process" and "thread" and the
    // process id 4242.
    EXPECT_EQ(fake.handle("process"), child.value().process());
    EXPECT_EQ(fake.handle("thread"), child.value().thread());
    EXPECT_EQ(4242u, child.value().pid());

    ASSERT_EQ(1u, fake.process_creations.size());
    const auto& creation = fake.process_creations[0];
    EXPECT_EQ(u"prog a b", creation.command_line);
    EXPECT_TRUE(creation.command_line_nul_terminated);
    const auto& info = creation.startup_info.StartupInfo;
    EXPECT_EQ(112u, info.cb);
    EXPECT_EQ(0x100u, info.dwFlags);
    EXPECT_EQ(fake.handle("dup:stdin"), info.hStdInput);
    EXPECT_EQ(fake.handle("dup:stdout"), info.hStdOutput);
    EXPECT_EQ(fake.handle("dup:stderr"), info.hStdError);
    EXPECT_EQ(prepared.list.get(), creation.startup_info.lpAttributeList);
    // No desktop, title, position, size, fill or show-window request.
    EXPECT_EQ(nullptr, info.lpReserved);
    EXPECT_EQ(nullptr, info.lpDesktop);
    EXPECT_EQ(nullptr, info.lpTitle);
    EXPECT_EQ(0u, info.dwX | info.dwY | info.dwXSize | info.dwYSize | info.dwXCountChars |
                      info.dwYCountChars | info.dwFillAttribute);
    EXPECT_EQ(0u, info.wShowWindow + info.cbReserved2);
    EXPECT_EQ(nullptr, info.lpReserved2);
    // The list still pointed at the three duplicates when the child was made.
    EXPECT_EQ((std::vector<Handle>{fake.handle("dup:stdin"), fake.handle("dup:stdout"),
                                   fake.handle("dup:stderr")}),
              creation.inherited_handles);

    // Releasing the child, the list and the duplicates in turn must close every handle once.
    release_child(fake, std::move(child).value());
    prepared.list.release();
    prepared.handles.close();
    expect_each_handle_closed_once(fake);
}

struct CreateFailure {
    const char* name;
    /// The CreateProcessW outcome, given the fake to make handles with.
    std::function<FakePlatform::Step(FakePlatform&)> step;
    Calls after_create;
};

// A CreateProcessW step that reports success but gives back the handles chosen by the row, so
// create_child has to spot a NULL or INVALID_HANDLE_VALUE result itself.
FakePlatform::Step created_with(Handle process, Handle thread) {
    FakePlatform::Step step;
    step.handle = process;
    step.second_handle = thread;
    step.error = 1816;  // what GetLastError then says
    return step;
}

TEST(CreateChild, FailureLeavesNoHandleOfTheChildOpen) {
    // Both NULL and INVALID_HANDLE_VALUE count as invalid. Whichever of the two handles is valid
    // gets closed after GetLastError is read, and when both are invalid nothing is closed.
    const CreateFailure rows[] = {
        {"CreateProcessW returns zero",
         [](FakePlatform&) { return FakePlatform::Step::failure(1816); }, {"GetLastError()"}},
        {"NULL process handle",
         [](FakePlatform& fake) {
             return created_with(NULL_HANDLE, fake.make_handle("thread", true));
         },
         {"GetLastError()", "CloseHandle(thread)"}},
        {"INVALID_HANDLE_VALUE process handle",
         [](FakePlatform& fake) {
             return created_with(INVALID_HANDLE, fake.make_handle("thread", true));
         },
         {"GetLastError()", "CloseHandle(thread)"}},
        {"NULL thread handle",
         [](FakePlatform& fake) {
             return created_with(fake.make_handle("process", true), NULL_HANDLE);
         },
         {"GetLastError()", "CloseHandle(process)"}},
        {"INVALID_HANDLE_VALUE thread handle",
         [](FakePlatform& fake) {
             return created_with(fake.make_handle("process", true), INVALID_HANDLE);
         },
         {"GetLastError()", "CloseHandle(process)"}},
        {"both handles invalid",
         [](FakePlatform&) { return created_with(NULL_HANDLE, INVALID_HANDLE); },
         {"GetLastError()"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        Prepared prepared(fake);
        // The step is built from this fake so that any handle it makes belongs to the fake that
        // checks closes.
        fake.script("CreateProcessW", row.step(fake));

        const auto child =
            create_child(fake, prepared.command_line, prepared.handles, prepared.list);
        ASSERT_FALSE(child.ok());
        EXPECT_EQ(IoError::os(1816), child.error());
        // Each failure starts with the same CreateProcessW call, followed by the row's own calls.
        Calls expected{CREATE};
        expected.insert(expected.end(), row.after_create.begin(), row.after_create.end());
        EXPECT_EQ(expected, fake.calls());

        prepared.list.release();
        prepared.handles.close();
        expect_each_handle_closed_once(fake);
    }
}

/// A suspended child made through create_child, its creation cleared from
/// the record.
ChildProcess made_child(FakePlatform& fake) {
    Prepared prepared(fake);
    auto child = create_child(fake, prepared.command_line, prepared.handles, prepared.list);
    EXPECT_TRUE(child.ok());
    // The child keeps only its own process and thread handles, so the list and the duplicates can
    // go as soon as it exists.
    prepared.list.release();
    prepared.handles.close();
    fake.clear_calls();
    return std::move(child).value();
}

TEST(AssignToJob, PutsTheChildIntoTheJob) {
    FakePlatform fake;
    auto job = create_job(fake);
    ASSERT_TRUE(job.ok());
    ChildProcess child = made_child(fake);
    EXPECT_TRUE(assign_to_job(fake, job.value(), child).ok());
    // Assignment passes the child's process handle and nothing else.
    EXPECT_EQ(Calls{"AssignProcessToJobObject(job, process)"}, fake.calls());
}

TEST(AssignToJob, FailureLeavesTheChildAsItWas) {
    FakePlatform fake;
    auto job = create_job(fake);
    ASSERT_TRUE(job.ok());
    ChildProcess child = made_child(fake);
    fake.script("AssignProcessToJobObject", FakePlatform::Step::failure(5));
    const Status assigned = assign_to_job(fake, job.value(), child);
    ASSERT_FALSE(assigned.ok());
    EXPECT_EQ(IoError::os(5), assigned.error());
    EXPECT_EQ((Calls{"AssignProcessToJobObject(job, process)", "GetLastError()"}), fake.calls());
    EXPECT_EQ(fake.handle("process"), child.process());
    EXPECT_EQ(fake.handle("thread"), child.thread());
    // After a failed assignment the job and both of the child's handles are still open; the
    // failure closes nothing, and the child still owns its handles.
    EXPECT_EQ((Calls{"job", "process", "thread"}), fake.leaked());
}

struct Resume {
    const char* name;
    FakePlatform::Step step;
    std::optional<IoError> error;
    Calls calls;
};

// Only the failure step counts as an error. A result of 0, 1 or 2, including a thread that is
// still suspended afterwards, is accepted as success.
TEST(ResumeChild, OnlyTheAllOnesResultIsAFailure) {
    const Resume rows[] = {
        {"was suspended once", FakePlatform::Step::returns(1), std::nullopt,
         {"ResumeThread(thread)"}},
        {"was not suspended", FakePlatform::Step::returns(0), std::nullopt,
         {"ResumeThread(thread)"}},
        {"still suspended after", FakePlatform::Step::returns(2), std::nullopt,
         {"ResumeThread(thread)"}},
        {"fails", FakePlatform::Step::failure(6), IoError::os(6),
         {"ResumeThread(thread)", "GetLastError()"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        ChildProcess child = made_child(fake);
        fake.script("ResumeThread", row.step);
        const Status resumed = resume_child(fake, child);
        // A row with no expected error must resume successfully.
        EXPECT_EQ(!row.error, resumed.ok());
        if (row.error) {
            EXPECT_EQ(*row.error, resumed.error());
        }
        EXPECT_EQ(row.calls, fake.calls());
    }
}

struct Release {
    const char* name;
    FakePlatform::Step wait;
    Calls calls;
};

// The zero-timeout wait decides whether the child is terminated; after that the process handle is
// always closed before the thread handle.
const Release RELEASES[] = {
    {"still running (WAIT_TIMEOUT): terminated first", FakePlatform::Step::returns(0x102),
     {"WaitForSingleObject(process, 0)", "TerminateProcess(process, 0x4a4c0003)",
      "CloseHandle(process)", "CloseHandle(thread)"}},
    {"already ended (WAIT_OBJECT_0): nothing terminated", FakePlatform::Step::returns(0),
     {"WaitForSingleObject(process, 0)", "CloseHandle(process)", "CloseHandle(thread)"}},
    {"wait failed (WAIT_FAILED): nothing terminated", FakePlatform::Step::failure(6),
     {"WaitForSingleObject(process, 0)", "CloseHandle(process)", "CloseHandle(thread)"}},
};

TEST(ReleaseChild, TerminatesOnlyARunningChildThenClosesProcessThenThread) {
    for (const auto& row : RELEASES) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        ChildProcess child = made_child(fake);
        fake.script("WaitForSingleObject", row.wait);
        release_child(fake, std::move(child));
        EXPECT_EQ(row.calls, fake.calls());
        expect_each_handle_closed_once(fake);
    }
}

TEST(ReleaseChild, AChildDroppedWithoutReleaseIsReleasedTheSameWay) {
    for (const auto& row : RELEASES) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        {
            ChildProcess child = made_child(fake);
            // The moved-from child makes no calls when it is destroyed; the moved-to child is
            // released at the closing brace, which is why the wait is scripted before the scope
            // ends.
            ChildProcess moved = std::move(child);
            fake.script("WaitForSingleObject", row.wait);
        }
        EXPECT_EQ(row.calls, fake.calls());
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
