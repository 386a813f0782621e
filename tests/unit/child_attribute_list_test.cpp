/*
 * Checks build_attribute_list against FakePlatform, which records each platform call as a string
 * and tracks the handles it hands out. Each test first makes the three standard duplicates with
 * duplicate_std_handles and clears the record, so the expected calls hold only the list's own
 * work. The tests cover how the buffer is sized, how release behaves, and what is undone when
 * initialising or updating fails. The last two tests then close the duplicates themselves and
 * check that every handle was closed exactly once.
 */
#include "launcher/child_attribute_list.h"

#include <gtest/gtest.h>

#include "resource_checks.h"

namespace bjl {
namespace {

// The single update hands the three duplicates to the list, 24 bytes for the three handle values.
const std::string UPDATE =
    "UpdateProcThreadAttribute(ptr, 0x0, 0x20002, [dup:stdin, dup:stdout, dup:stderr], 24, NULL, "
    "NULL)";

struct Sizing {
    std::size_t reported;
    std::size_t buffer;
};

TEST(BuildAttributeList, BufferIsTheReportedSizeRaisedToWholeWordsZeroFilledAndAligned) {
    // The first initialise call passes NULL only to learn the size; the second gets a buffer of
    // that size rounded up to a multiple of eight, so 44 becomes 48, 49 becomes 56 and 1 becomes
    // 8.
    const Sizing rows[] = {{48, 48}, {44, 48}, {49, 56}, {8, 8}, {1, 8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reported);
        FakePlatform fake;
        fake.attribute_list_size = row.reported;
        auto handles = duplicate_std_handles(fake);
        ASSERT_TRUE(handles.ok());
        fake.clear_calls();

        auto list = build_attribute_list(fake, handles.value());
        ASSERT_TRUE(list.ok());
        EXPECT_NE(nullptr, list.value().get());
        EXPECT_EQ((Calls{"InitializeProcThreadAttributeList(NULL, 1, 0x0, size=0)",
                         "InitializeProcThreadAttributeList(ptr, 1, 0x0, size=" +
                             std::to_string(row.buffer) + ")",
                         UPDATE}),
                  fake.calls());
        // The fake notes the buffer's size, its alignment and whether it was zero-filled when the
        // second initialise received it.
        ASSERT_EQ(1u, fake.list_initialisations.size());
        EXPECT_EQ(row.buffer, fake.list_initialisations[0].size);
        EXPECT_TRUE(fake.list_initialisations[0].aligned);
        EXPECT_TRUE(fake.list_initialisations[0].zero_filled);
    }
}

TEST(BuildAttributeList, ReleaseDeletesTheListOnceAndFreesTheBuffer) {
    FakePlatform fake;
    auto handles = duplicate_std_handles(fake);
    ASSERT_TRUE(handles.ok());
    auto built = build_attribute_list(fake, handles.value());
    ASSERT_TRUE(built.ok());
    const void* address = built.value().get();
    fake.clear_calls();

    // Moving the list out of the result must keep the same buffer address.
    ChildAttributeList list = std::move(built).value();
    EXPECT_EQ(address, list.get());
    list.release();
    // A second release finds nothing left to do, so the delete appears once in the record; freeing
    // the buffer is not a recorded platform call.
    list.release();
    EXPECT_EQ(nullptr, list.get());
    EXPECT_EQ(Calls{"DeleteProcThreadAttributeList(ptr)"}, fake.calls());

    // The duplicates belong to the handle set, not to the list, so releasing the list leaves them
    // open.
    handles.value().close();
    expect_each_handle_closed_once(fake);
}

struct ListFailure {
    const char* name;
    const char* call;
    Calls calls;
};

TEST(BuildAttributeList, FailureReleasesThePartialListAndLeavesTheHandlesAlone) {
    // When initialising fails, the buffer was never a list and so is only freed; when updating
    // fails, the list exists and must be deleted. Both cases report the code that GetLastError
    // gives.
    const ListFailure rows[] = {
        {"initialising fails: the buffer is freed, not deleted",
         "InitializeProcThreadAttributeList",
         {"InitializeProcThreadAttributeList(NULL, 1, 0x0, size=0)",
          "InitializeProcThreadAttributeList(ptr, 1, 0x0, size=48)", "GetLastError()"}},
        {"updating fails: the list is deleted", "UpdateProcThreadAttribute",
         {"InitializeProcThreadAttributeList(NULL, 1, 0x0, size=0)",
          "InitializeProcThreadAttributeList(ptr, 1, 0x0, size=48)", UPDATE, "GetLastError()",
          "DeleteProcThreadAttributeList(ptr)"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakePlatform fake;
        auto handles = duplicate_std_handles(fake);
        ASSERT_TRUE(handles.ok());
        fake.clear_calls();
        fake.script(row.call, FakePlatform::Step::failure(87));

        const auto list = build_attribute_list(fake, handles.value());
        ASSERT_FALSE(list.ok());
        EXPECT_EQ(IoError::os(87), list.error());
        EXPECT_EQ(row.calls, fake.calls());
        // An empty close order shows that a failure closes none of the duplicates.
        EXPECT_EQ(Calls{}, fake.close_order());

        handles.value().close();
        expect_each_handle_closed_once(fake);
    }
}

}  // namespace
}  // namespace bjl
