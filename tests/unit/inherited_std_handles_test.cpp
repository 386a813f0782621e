/*
 * Drives duplicate_std_handles through the fake for standard input, output and error, in that
 * order. Each duplication is expected as four calls: GetCurrentProcess, GetStdHandle,
 * GetCurrentProcess, then an inheritable DuplicateHandle. The result is an InheritedStdHandles
 * whose data() array keeps its address across a move and whose close() releases the three
 * duplicates once, in index order. The failure rows script DuplicateHandle so that one index
 * fails. They then expect GetLastError followed by closes of only the earlier duplicates. Every
 * test ends with expect_each_handle_closed_once.
 */
#include "launcher/inherited_std_handles.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/win_constants.h"
#include "resource_checks.h"

namespace bjl {
namespace {

// These are the fake's labels for the standard handles, in index order. A duplicate is labelled
// "dup:" plus its source's label.
const char* const STD_LABELS[] = {"stdin", "stdout", "stderr"};
// The arguments GetStdHandle receives for the same indexes, as the fake prints them.
const char* const STD_NUMBERS[] = {"-10", "-11", "-12"};

/// The four calls that duplicate the standard handle `index`, whose value
/// the fake shows as `source`.
void add_duplication(Calls& calls, int index, const std::string& source) {
    calls.push_back("GetCurrentProcess()");
    calls.push_back(std::string("GetStdHandle(") + STD_NUMBERS[index] + ")");
    calls.push_back("GetCurrentProcess()");
    // `source` is the label of the handle GetStdHandle returned, or "NULL" when there is none, so
    // a failing row can show what it tried to duplicate.
    calls.push_back("DuplicateHandle(self, " + source + ", self, out=NULL, 0x0, TRUE, 0x2)");
}

TEST(DuplicateStdHandles, MakesThreeInheritableDuplicatesInOrder) {
    FakePlatform fake;
    auto handles = duplicate_std_handles(fake);
    ASSERT_TRUE(handles.ok());

    Calls expected;
    for (int i = 0; i < 3; ++i) add_duplication(expected, i, STD_LABELS[i]);
    EXPECT_EQ(expected, fake.calls());

    const InheritedStdHandles& set = handles.value();
    EXPECT_EQ(fake.handle("dup:stdin"), set.input());
    EXPECT_EQ(fake.handle("dup:stdout"), set.output());
    EXPECT_EQ(fake.handle("dup:stderr"), set.error());
    ASSERT_NE(nullptr, set.data());
    EXPECT_EQ(set.input(), set.data()[0]);
    EXPECT_EQ(set.output(), set.data()[1]);
    EXPECT_EQ(set.error(), set.data()[2]);
}

// The address of data() is taken before the value is moved out of the result and compared
// afterwards. The array must not move with its owner.
TEST(DuplicateStdHandles, ArrayKeepsItsAddressWhenMovedAndClosesInIndexOrder) {
    FakePlatform fake;
    auto handles = duplicate_std_handles(fake);
    ASSERT_TRUE(handles.ok());
    const Handle* array = handles.value().data();

    InheritedStdHandles moved = std::move(handles).value();
    EXPECT_EQ(array, moved.data());
    EXPECT_EQ(fake.handle("dup:stdout"), moved.data()[1]);

    moved.close();
    // A second close() releases nothing more, so close_order still names each duplicate once.
    moved.close();
    EXPECT_EQ((Calls{"dup:stdin", "dup:stdout", "dup:stderr"}), fake.close_order());
    expect_each_handle_closed_once(fake);
}

// With std_error aliased to std_output, the fake labels the second duplicate of the same source
// "dup:stdout#2". The output and error slots therefore hold different handles, each closed on its
// own.
TEST(DuplicateStdHandles, SameStandardHandleTwiceGivesDistinctDuplicates) {
    FakePlatform fake;
    fake.std_error = fake.std_output;
    auto handles = duplicate_std_handles(fake);
    ASSERT_TRUE(handles.ok());
    EXPECT_EQ("dup:stdout", fake.label(handles.value().output()));
    EXPECT_EQ("dup:stdout#2", fake.label(handles.value().error()));
    handles.value().close();
    expect_each_handle_closed_once(fake);
}

struct DuplicationFailure {
    const char* name;
    int failing;  // index of the standard handle whose duplication fails
    /// Scripts the failure (and the successes before it) into the fake.
    std::function<void(FakePlatform&)> script;
    // This is "NULL" when the fake has no standard handle at that index, and otherwise the
    // handle's label.
    std::string failing_source;  // as the DuplicateHandle call shows it
    std::int32_t error;
};

// A DuplicateHandle step whose only effect is the handle it writes out; the error is left at its
// default.
FakePlatform::Step duplicated_to(Handle handle) {
    FakePlatform::Step step;
    step.handle = handle;
    return step;
}

// A step that writes out a handle and also leaves a last error. It lets a row model a call that
// reports TRUE yet yields NULL or INVALID_HANDLE_VALUE.
FakePlatform::Step duplicate_leaves(Handle handle, std::uint32_t error) {
    FakePlatform::Step step = duplicated_to(handle);
    step.error = error;
    return step;
}

/// Scripts successful duplications, as the fake's own would be, for the
/// first `count` standard handles.
void succeed_first(FakePlatform& fake, int count) {
    // One step is queued per earlier index, so the failure scripted next lands on the duplication
    // at index `count`.
    for (int i = 0; i < count; ++i) {
        fake.script("DuplicateHandle",
                    duplicated_to(fake.make_handle(std::string("dup:") + STD_LABELS[i], true)));
    }
}

TEST(DuplicateStdHandles, FailureClosesTheEarlierDuplicatesInIndexOrder) {
    // The first row scripts no DuplicateHandle step: the source is NULL and the fake's own call
    // fails with 6. The last two rows count a returned NULL or INVALID_HANDLE_VALUE as failure,
    // with 1450 taken from the last error.
    const DuplicationFailure rows[] = {
        {"no standard input (NULL)", 0,
         [](FakePlatform& fake) { fake.std_input = NULL_HANDLE; }, "NULL", 6},
        {"standard output fails", 1,
         [](FakePlatform& fake) {
             succeed_first(fake, 1);
             fake.script("DuplicateHandle", FakePlatform::Step::failure(8));
         },
         "stdout", 8},
        {"standard error fails", 2,
         [](FakePlatform& fake) {
             succeed_first(fake, 2);
             fake.script("DuplicateHandle", FakePlatform::Step::failure(5));
         },
         "stderr", 5},
        {"TRUE with a NULL duplicate for standard error", 2,
         [](FakePlatform& fake) {
             succeed_first(fake, 2);
             fake.script("DuplicateHandle", duplicate_leaves(NULL_HANDLE, 1450));
         },
         "stderr", 1450},
        {"TRUE with INVALID_HANDLE_VALUE for standard input", 0,
         [](FakePlatform& fake) {
             fake.script("DuplicateHandle", duplicate_leaves(INVALID_HANDLE, 1450));
         },
         "stdin", 1450},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        row.script(fake);

        const auto handles = duplicate_std_handles(fake);
        ASSERT_FALSE(handles.ok());
        EXPECT_EQ(IoError::os(row.error), handles.error());

        Calls expected;
        // For each earlier index there is a full four-call group, then the failing group with its
        // source. GetLastError comes next, then one CloseHandle per earlier duplicate in index
        // order.
        for (int i = 0; i < row.failing; ++i) add_duplication(expected, i, STD_LABELS[i]);
        add_duplication(expected, row.failing, row.failing_source);
        expected.push_back("GetLastError()");
        Calls closed;
        for (int i = 0; i < row.failing; ++i) {
            expected.push_back(std::string("CloseHandle(dup:") + STD_LABELS[i] + ")");
            closed.push_back(std::string("dup:") + STD_LABELS[i]);
        }
        EXPECT_EQ(expected, fake.calls());
        EXPECT_EQ(closed, fake.close_order());
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
