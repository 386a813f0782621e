// The launch through the fake platform: every failure row of the launch,
// with what reaches standard error and the pipe, the order in which handles
// are released, the status, and no handle leaked or closed twice.

#include "launcher/launch_supervisor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/fake_platform.h"
#include "platform/win_constants.h"
#include "runtime/exit_status.h"

namespace bjl {
namespace {

using Step = FakePlatform::Step;
using Lines = std::vector<std::string>;

// Builds options from UTF-16 text through ArgString::from_utf16. verbatim defaults to false, so a
// command is quoted unless a row asks otherwise.
LauncherOptions options_for(std::u16string pipe, std::vector<std::u16string> command,
                            bool verbatim = false) {
    LauncherOptions options;
    options.control_pipe = ArgString::from_utf16(pipe);
    options.verbatim = verbatim;
    for (const auto& element : command) options.command.push_back(ArgString::from_utf16(element));
    return options;
}

// These are the options every row uses unless it supplies its own. The fake's child shows process
// id 4242 in the pipe reports.
LauncherOptions default_options() { return options_for(u"jobs-17", {u"prog", u"a b"}); }

// close_order lists labels in release order and is empty when nothing was opened. status is what
// run_launcher returns. options builds fresh options for each row.
struct Row {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
    std::string stderr_bytes;
    std::string pipe_bytes;
    Lines close_order;
    std::uint32_t status;
    std::function<LauncherOptions()> options = default_options;
};

// Gives each code the rows produce a system text, so lines on standard error read as that text
// rather than the fallback.
void add_messages(FakePlatform& fake) {
    fake.messages[{NULL_HANDLE, 2}] = u"The system cannot find the file specified.\r\n";
    fake.messages[{NULL_HANDLE, 5}] = u"Access is denied.\r\n";
    fake.messages[{NULL_HANDLE, 6}] = u"The handle is invalid.\r\n";
    fake.messages[{NULL_HANDLE, 87}] = u"The parameter is incorrect.\r\n";
    fake.messages[{NULL_HANDLE, 231}] = u"All pipe instances are busy.\r\n";
}

// The spawn's own resources go first, then the report's event, the pipe and
// the job.
const Lines SPAWN_RELEASES = {"dup:stdin", "dup:stdout", "dup:stderr", "event", "pipe", "job"};

// Failures before the pipe is open write "<step>: <text> (os error N)" to standard error, leave
// the pipe empty and give EXIT_SETUP_FAILED. Spawn failures write "spawn-failed N" to the pipe and
// nothing to standard error. A failed duplication releases only the duplicates made before it.
// Once the wait runs, a second event appears and the job is released before the process, thread
// and pipe.
TEST(LaunchSupervisor, EveryFailureRowReportsOnceAndReleasesInOrder) {
    const std::vector<Row> rows = {
        {"creating the job fails",
         [](FakePlatform& f) { f.script("CreateJobObjectW", Step::failure(5)); },
         "CreateJobObject: Access is denied. (os error 5)\n", "", {}, EXIT_SETUP_FAILED},
        {"configuring the job fails",
         [](FakePlatform& f) { f.script("SetInformationJobObject", Step::failure(87)); },
         "CreateJobObject: The parameter is incorrect. (os error 87)\n", "", {"job"},
         EXIT_SETUP_FAILED},
        {"the pipe name holds a NUL", [](FakePlatform&) {},
         "control pipe: The parameter is incorrect. (os error 87)\n", "", {"job"},
         EXIT_SETUP_FAILED,
         [] { return options_for(std::u16string(u"jobs\0-17", 8), {u"prog"}); }},
        {"the pipe is missing",
         [](FakePlatform& f) { f.script("CreateFileW", Step::invalid_handle(2)); },
         "control pipe: The system cannot find the file specified. (os error 2)\n", "", {"job"},
         EXIT_SETUP_FAILED},
        {"the pipe is busy",
         [](FakePlatform& f) { f.script("CreateFileW", Step::invalid_handle(231)); },
         "control pipe: All pipe instances are busy. (os error 231)\n", "", {"job"},
         EXIT_SETUP_FAILED},
        {"no standard error to duplicate", [](FakePlatform& f) { f.std_error = NULL_HANDLE; }, "",
         "spawn-failed 6\n", {"dup:stdin", "dup:stdout", "event", "pipe", "job"}, EXIT_SPAWN_FAILED},
        {"no standard input to duplicate", [](FakePlatform& f) { f.std_input = NULL_HANDLE; }, "",
         "spawn-failed 6\n", {"event", "pipe", "job"}, EXIT_SPAWN_FAILED},
        {"initialising the attribute list fails",
         [](FakePlatform& f) { f.script("InitializeProcThreadAttributeList", Step::failure(8)); },
         "", "spawn-failed 8\n", SPAWN_RELEASES, EXIT_SPAWN_FAILED},
        {"setting the handle list fails",
         [](FakePlatform& f) { f.script("UpdateProcThreadAttribute", Step::failure(87)); }, "",
         "spawn-failed 87\n", SPAWN_RELEASES, EXIT_SPAWN_FAILED},
        {"an argument holds a NUL", [](FakePlatform&) {}, "", "spawn-failed 87\n",
         SPAWN_RELEASES, EXIT_SPAWN_FAILED,
         [] { return options_for(u"jobs-17", {u"prog", std::u16string(u"a\0b", 3)}); }},
        {"the program cannot be found",
         [](FakePlatform& f) { f.script("CreateProcessW", Step::failure(2)); }, "",
         "spawn-failed 2\n", SPAWN_RELEASES, EXIT_SPAWN_FAILED},
        {"the spawn-failed report cannot be written either",
         [](FakePlatform& f) {
             // The spawn fails and writing its report fails too. The pipe receives nothing, yet
             // the status is still EXIT_SPAWN_FAILED.
             f.script("CreateProcessW", Step::failure(2));
             f.script("WriteFile", Step::failure(232));
         },
         "", "", SPAWN_RELEASES,
         EXIT_SPAWN_FAILED},
        {"writing the report fails",
         [](FakePlatform& f) {
             // The "ok" report cannot be written, so the child is never resumed. The zero-time
             // wait is scripted to time out, so the child counts as still running at release and
             // must be terminated.
             f.script("WriteFile", Step::failure(232));
             f.script("WaitForSingleObject", Step::returns(win::WAIT_TIMEOUT));
         },
         "", "", {"dup:stdin", "dup:stdout", "dup:stderr", "event", "process", "thread", "pipe",
                  "job"},
         EXIT_CHILD_KILLED},
        {"resuming the child fails",
         [](FakePlatform& f) {
             // ResumeThread fails after "ok 4242" was already written. The pipe holds the report,
             // yet the status is EXIT_SPAWN_FAILED, and the child is terminated at release.
             f.script("ResumeThread", Step::failure(5));
             f.script("WaitForSingleObject", Step::returns(win::WAIT_TIMEOUT));
         },
         "ResumeThread: Access is denied. (os error 5)\n", "ok 4242\n",
         {"dup:stdin", "dup:stdout", "dup:stderr", "event", "process", "thread", "pipe", "job"},
         EXIT_SPAWN_FAILED},
        {"the wait fails",
         [](FakePlatform& f) { f.script("WaitForMultipleObjects", Step::failure(6)); },
         "wait: The handle is invalid. (os error 6)\n", "ok 4242\n",
         {"dup:stdin", "dup:stdout", "dup:stderr", "event", "event#2", "job", "process", "thread",
          "pipe"},
         EXIT_CHILD_KILLED},
        {"the controller closes its end",
         [](FakePlatform& f) { f.script("ReadFile", Step::failure(win::ERROR_BROKEN_PIPE)); }, "",
         "ok 4242\n",
         {"dup:stdin", "dup:stdout", "dup:stderr", "event", "event#2", "job", "process", "thread",
          "pipe"},
         EXIT_CHILD_KILLED},
        {"the child exits by itself",
         [](FakePlatform& f) { f.script("GetExitCodeProcess", Step::returns(0xC0000005)); }, "",
         "ok 4242\n",
         {"dup:stdin", "dup:stdout", "dup:stderr", "event", "event#2", "job", "process", "thread",
          "pipe"},
         0xC0000005},
        {"assigning to the job fails",
         [](FakePlatform& f) {
             // Assigning to the job fails, but the launch goes on. The pipe gets "degraded 5 4242"
             // in place of "ok", and the status is the child's own exit code, 9.
             f.script("AssignProcessToJobObject", Step::failure(5));
             f.script("GetExitCodeProcess", Step::returns(9));
         },
         "", "degraded 5 4242\n",
         {"dup:stdin", "dup:stdout", "dup:stderr", "event", "event#2", "job", "process", "thread",
          "pipe"},
         9},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        add_messages(fake);
        row.arrange(fake);
        // The handle is saved after the row's setup, because some rows replace it with NULL.
        const Handle std_error = fake.std_error;
        // Rows that script the zero-time wait to time out leave the child
        // running at release, which must end it with the launcher's code.
        const bool child_still_runs = fake.unused_steps("WaitForSingleObject") > 0;
        // row.options() builds a new options value for each row, including the rows that embed a
        // NUL.
        const std::uint32_t status = run_launcher(fake, row.options());
        EXPECT_EQ(child_still_runs ? Lines{"TerminateProcess(process, 0x4a4c0003)"} : Lines{},
                  fake.calls_named("TerminateProcess"));
        EXPECT_EQ(row.status, status);
        // A row that removed standard error gives the launcher nowhere to write, so its text is
        // checked only when a handle exists.
        if (std_error != NULL_HANDLE) {
            EXPECT_EQ(row.stderr_bytes, fake.written(std_error));
        }
        // The pipe's bytes are read only in rows whose release list includes "pipe", since in the
        // other rows the pipe was never opened.
        const bool pipe_opened =
            std::find(row.close_order.begin(), row.close_order.end(), "pipe") !=
            row.close_order.end();
        if (pipe_opened) {
            EXPECT_EQ(row.pipe_bytes, fake.written(fake.handle("pipe")));
        }
        EXPECT_EQ(row.close_order, fake.close_order());
        EXPECT_TRUE(fake.leaked().empty()) << ::testing::PrintToString(fake.leaked());
        EXPECT_TRUE(fake.bad_closes().empty()) << ::testing::PrintToString(fake.bad_closes());
    }
}

/// The index of the first recorded call that starts with `prefix`.
std::size_t index_of(const FakePlatform& fake, std::string_view prefix) {
    // When no call matches, this records a failure and returns calls.size(). That index sorts
    // after every real call, so the ordering checks that use it still run.
    const auto& calls = fake.calls();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].compare(0, prefix.size(), prefix) == 0) return i;
    }
    ADD_FAILURE() << "no call " << prefix;
    return calls.size();
}

// Even when the pipe cannot be opened, the setup line reaches standard error through NtWriteFile
// before the job handle is closed.
TEST(LaunchSupervisor, JobHandleIsClosedAfterTheSetupLine) {
    FakePlatform fake;
    fake.script("CreateFileW", Step::invalid_handle(2));
    (void)run_launcher(fake, default_options());
    EXPECT_LT(index_of(fake, "NtWriteFile"), index_of(fake, "CloseHandle(job)"));
}

// With an untouched fake the launch returns 0. The job is created before the pipe is opened. The
// child is then created, put in the job, and resumed only after GetOverlappedResult shows the
// report was written. The pipe is read only after the resume.
TEST(LaunchSupervisor, ChildRunsOnlyAfterTheWholeReportWasWritten) {
    FakePlatform fake;
    EXPECT_EQ(0u, run_launcher(fake, default_options()));
    const std::size_t created = index_of(fake, "CreateProcessW");
    const std::size_t assigned = index_of(fake, "AssignProcessToJobObject(job, process)");
    const std::size_t written = index_of(fake, "GetOverlappedResult(pipe");
    const std::size_t resumed = index_of(fake, "ResumeThread(thread)");
    const std::size_t watched = index_of(fake, "ReadFile(pipe");
    EXPECT_LT(index_of(fake, "CreateJobObjectW"), index_of(fake, "CreateFileW"));
    EXPECT_LT(created, assigned);
    EXPECT_LT(assigned, written);
    EXPECT_LT(written, resumed);
    EXPECT_LT(resumed, watched);
    EXPECT_EQ("ok 4242\n", fake.written(fake.handle("pipe")));
}

// An element with a space is wrapped in quotes and an empty one becomes "". Inner quotes gain a
// backslash. The child inherits exactly the three duplicated standard handles.
TEST(LaunchSupervisor, ChildGetsTheQuotedCommandLineAndOnlyItsStandardHandles) {
    FakePlatform fake;
    (void)run_launcher(fake, options_for(u"jobs-17", {u"C:\\my tool.exe", u"", u"say \"hi\""}));
    ASSERT_EQ(1u, fake.process_creations.size());
    const auto& creation = fake.process_creations[0];
    EXPECT_EQ(u"\"C:\\my tool.exe\" \"\" \"say \\\"hi\\\"\"", creation.command_line);
    EXPECT_EQ((std::vector<Handle>{fake.handle("dup:stdin"), fake.handle("dup:stdout"),
                                   fake.handle("dup:stderr")}),
              creation.inherited_handles);
}

// In verbatim mode the elements are joined by single spaces without change. The empty element
// therefore leaves two adjacent spaces, and the quotes around "a b" are kept as given.
TEST(LaunchSupervisor, VerbatimModeJoinsTheElements) {
    FakePlatform fake;
    (void)run_launcher(fake, options_for(u"p", {u"prog", u"\"a b\"", u"", u"x"}, true));
    ASSERT_EQ(1u, fake.process_creations.size());
    EXPECT_EQ(u"prog \"a b\"  x", fake.process_creations[0].command_line);
}

// The attribute list is deleted before any duplicate is closed, and every duplicate is closed
// before the child is put in the job.
TEST(LaunchSupervisor, ReleasesWhatTheCreationNeededBeforeTheChildRuns) {
    FakePlatform fake;
    (void)run_launcher(fake, default_options());
    EXPECT_LT(index_of(fake, "DeleteProcThreadAttributeList"), index_of(fake, "CloseHandle(dup:stdin)"));
    EXPECT_LT(index_of(fake, "CloseHandle(dup:stderr)"), index_of(fake, "AssignProcessToJobObject"));
}

}  // namespace
}  // namespace bjl
