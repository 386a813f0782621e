// The child resources against real Windows (run under Wine): the job, what
// the child inherits, the suspended start and the release.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_harness.h"
#include "launcher/kill_on_close_job.h"

namespace bjl::test {
namespace {

// The exit code the release table expects from a child ended while still suspended or running. A
// child that already exited keeps its own code instead.
constexpr DWORD CHILD_KILLED = 0x4A4C0003;
// Long enough to count as "still running" in every test; the job or
// release_child always ends it long before.
const std::wstring FOREVER = L"60000";

TEST_F(ChildTest, ClosingTheJobKillsAGrandchildTheExitedChildLeftRunning) {
    auto job = create_job(platform_);
    ASSERT_TRUE(job.ok());
    const std::wstring pid_file = dir_.file(L"grandchild.pid");
    // Arguments ask the child to start a grandchild, write its pid to pid_file and sleep. The test
    // relies on the child itself exiting soon while the grandchild stays.
    auto child = start_suspended(
        platform_, command_line({sleeper_child(), L"spawn", L"pid", pid_file, L"sleep", FOREVER}));
    ASSERT_TRUE(child.ok()) << child.error().code();
    ASSERT_TRUE(assign_to_job(platform_, job.value(), child.value()).ok());
    ASSERT_TRUE(resume_child(platform_, child.value()).ok());
    // Waiting for the child to end first shows that closing the job reaches a process whose parent
    // is already gone.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(raw(child.value().process()), 10000));

    const auto pid = wait_for_file(pid_file);
    ASSERT_TRUE(pid.has_value());
    // std::stoul parses the decimal pid from the file. SYNCHRONIZE allows the waits, and
    // PROCESS_TERMINATE allows the cleanup kill below.
    HANDLE grandchild = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, std::stoul(*pid));
    ASSERT_NE(nullptr, grandchild);
    // A zero-timeout wait that times out proves the grandchild is alive before the job closes, so
    // its later end comes from the close.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(grandchild, 0));

    job.value().close();
    const DWORD ended = WaitForSingleObject(grandchild, 10000);
    EXPECT_EQ(WAIT_OBJECT_0, ended);
    if (ended != WAIT_OBJECT_0) TerminateProcess(grandchild, 1);  // don't outlive a failure
    CloseHandle(grandchild);
    // The child already exited. release_child takes the ChildProcess by move, so it is not used
    // after this.
    release_child(platform_, std::move(child).value());
}

TEST_F(ChildTest, ChildInheritsItsThreeStandardHandlesAndNothingElse) {
    // An inheritable handle of the launcher, which the handle list must keep
    // from the child.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE other = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, other);

    // The fixture made output and error one file handle, so these duplicates are the only handles
    // the child should get.
    auto handles = duplicate_std_handles(platform_);
    ASSERT_TRUE(handles.ok());
    // Output and error are one handle here, yet their duplicates are two.
    EXPECT_NE(handles.value().output(), handles.value().error());
    // CreateProcess passes only inheritable handles, even those named in a handle list, so each
    // duplicate must carry HANDLE_FLAG_INHERIT.
    for (int i = 0; i < 3; ++i) {
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(raw(handles.value().data()[i]), &flags));
        EXPECT_EQ(static_cast<DWORD>(HANDLE_FLAG_INHERIT), flags & HANDLE_FLAG_INHERIT);
    }
    auto list = build_attribute_list(platform_, handles.value());
    ASSERT_TRUE(list.ok());

    const std::wstring handle_file = dir_.file(L"handle.txt");
    const std::wstring std_file = dir_.file(L"std.txt");
    // The child gets the event's value as a decimal number and two files to write. handle.txt is
    // expected to read "invalid" because the list kept the event out.
    std::u16string command = command_line(
        {sleeper_child(), L"handle", decimal(other), handle_file, L"std", std_file});
    auto child = create_child(platform_, command, handles.value(), list.value());
    ASSERT_TRUE(child.ok()) << child.error().code();
    // Inherited handles keep their numeric values in the child, so the child should report the
    // launcher's duplicate values followed by what it read from input.
    const std::string expected_std =
        std::to_string(static_cast<std::uintptr_t>(handles.value().input())) + " " +
        std::to_string(static_cast<std::uintptr_t>(handles.value().output())) + " " +
        std::to_string(static_cast<std::uintptr_t>(handles.value().error())) + " from-stdin";
    // Released before resuming: the child received its inherited copies at creation, so it can
    // still use them after the launcher's duplicates are closed.
    list.value().release();
    handles.value().close();

    ASSERT_TRUE(resume_child(platform_, child.value()).ok());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(raw(child.value().process()), 10000));
    DWORD exit_code = 1;
    GetExitCodeProcess(raw(child.value().process()), &exit_code);
    EXPECT_EQ(0u, exit_code);
    EXPECT_EQ("invalid", read_file(handle_file).value_or("missing"));
    EXPECT_EQ(expected_std, read_file(std_file).value_or("missing"));
    // Both writes land in one file because output and error duplicate the same file handle, and
    // the second write follows the first.
    EXPECT_EQ("to-outto-err", read_file(dir_.file(L"output.txt")).value_or("missing"));

    // The launcher's own standard handles are untouched.
    EXPECT_EQ(input_, GetStdHandle(STD_INPUT_HANDLE));
    EXPECT_EQ(output_, GetStdHandle(STD_ERROR_HANDLE));
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(output_, &flags));
    // Only the duplicates were made inheritable. The fixture's original handle must still lack the
    // flag.
    EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);

    release_child(platform_, std::move(child).value());
    CloseHandle(other);
}

// Without a handle list the same probe does see an inheritable handle, so
// the "invalid" above is the list's doing.
TEST_F(ChildTest, ProbeSeesAHandleInheritedWithoutAList) {
    // Same probe, but launched directly with bInheritHandles TRUE and no attribute list, so every
    // inheritable handle, including the event, is passed on.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE other = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, other);
    const std::wstring handle_file = dir_.file(L"handle.txt");
    std::u16string command =
        command_line({sleeper_child(), L"handle", decimal(other), handle_file});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into its command-line buffer, so it receives the writable,
    // NUL-terminated u16string data.
    ASSERT_TRUE(CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(command.data()), nullptr,
                               nullptr, TRUE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(info.hProcess, 10000));
    EXPECT_EQ("valid", read_file(handle_file).value_or("missing"));
    // Both handles in PROCESS_INFORMATION belong to the caller and must be closed.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(other);
}

TEST_F(ChildTest, SuspendedChildRunsNothingBeforeItIsResumed) {
    const std::wstring started = dir_.file(L"started");
    auto child = start_suspended(platform_, command_line({sleeper_child(), L"touch", started}));
    ASSERT_TRUE(child.ok()) << child.error().code();

    // Left running it would have made the file and exited well within this.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT),
              WaitForSingleObject(raw(child.value().process()), 200));
    // No file means no instruction of the child ran during the 200 ms.
    EXPECT_FALSE(file_exists(started));

    ASSERT_TRUE(resume_child(platform_, child.value()).ok());
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(raw(child.value().process()), 10000));
    // After resuming, the same command does create the file, which rules out a broken command as
    // the reason it was absent.
    EXPECT_TRUE(file_exists(started));
    release_child(platform_, std::move(child).value());
}

// One release scenario: the arguments appended after the program, whether to resume it, whether to
// wait for it to exit first, and the exit code the watcher must see.
struct ReleaseCase {
    const char* name;
    std::vector<std::wstring> actions;
    bool resume;
    bool wait_for_exit;
    DWORD exit_code;
};

TEST_F(ChildTest, ReleaseTerminatesOnlyAChildThatStillRuns) {
    // "already exited" keeps its own code 7. The other two are expected to end with CHILD_KILLED,
    // including the suspended one whose "exit 7" never ran.
    const ReleaseCase rows[] = {
        {"suspended", {L"exit", L"7"}, false, false, CHILD_KILLED},
        {"running", {L"sleep", FOREVER}, true, false, CHILD_KILLED},
        {"already exited", {L"exit", L"7"}, true, true, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Only the program path is quoted here. The actions are appended as plain words.
        std::wstring line = L"\"" + sleeper_child() + L"\"";
        for (const auto& action : row.actions) line += L" " + action;
        auto child = start_suspended(platform_, to_u16(line) + u'\0');
        ASSERT_TRUE(child.ok()) << child.error().code();
        if (row.resume) {
            ASSERT_TRUE(resume_child(platform_, child.value()).ok());
        }
        if (row.wait_for_exit) {
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(raw(child.value().process()), 10000));
        }
        // A handle of our own, to see the child's end after release closed its.
        HANDLE watcher = nullptr;
        // DUPLICATE_SAME_ACCESS gives the watcher the child handle's rights, which the wait and
        // GetExitCodeProcess below need.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), raw(child.value().process()),
                                    GetCurrentProcess(), &watcher, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));

        release_child(platform_, std::move(child).value());
        // Whatever state the child was in, it must be gone within 10 s of the release.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watcher, 10000));
        DWORD exit_code = 0;
        EXPECT_TRUE(GetExitCodeProcess(watcher, &exit_code));
        EXPECT_EQ(row.exit_code, exit_code);
        CloseHandle(watcher);
    }
}

}  // namespace
}  // namespace bjl::test
