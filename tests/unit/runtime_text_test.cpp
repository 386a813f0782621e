// The small text helpers the reports are built from.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "runtime/code_location.h"
#include "runtime/decimal_text.h"
#include "runtime/fixed_text.h"

namespace bjl {
namespace {

TEST(DecimalText, SignedAndUnsigned) {
    EXPECT_EQ("0", DecimalText::of_signed(0).view());
    EXPECT_EQ("-1", DecimalText::of_signed(-1).view());
    // The minimum of each signed width has no positive counterpart in its own type, yet it is
    // printed in full.
    EXPECT_EQ("-2147483648",
              DecimalText::of_signed(std::numeric_limits<std::int32_t>::min()).view());
    EXPECT_EQ("-9223372036854775808",
              DecimalText::of_signed(std::numeric_limits<std::int64_t>::min()).view());
    EXPECT_EQ("4294967295", DecimalText::of_unsigned(0xFFFFFFFFu).view());
    // The largest unsigned 64-bit value needs 20 digits.
    EXPECT_EQ("18446744073709551615",
              DecimalText::of_unsigned(std::numeric_limits<std::uint64_t>::max()).view());
}

TEST(FixedText, CutsAtItsCapacity) {
    FixedText<8> text;
    // append returns the text itself, which allows chaining. "memory " fills 7 of the 8 places, so
    // only the 'a' of "allocation" fits and the rest is dropped without error.
    text.append("memory ").append("allocation");
    EXPECT_EQ("memory a", text.view());
}

TEST(CodeLocation, KeepsThePathFromTheSourceFolderOn) {
    // project_path keeps the path from the last src folder onward, with either kind of separator.
    // "srcs" does not match, and a path with no src folder is returned whole.
    const std::vector<std::pair<std::string_view, std::string_view>> rows = {
        {"/work/tree/src/runtime/diagnostics.cpp", "src/runtime/diagnostics.cpp"},
        {"C:\\build\\src\\runtime\\diagnostics.cpp", "src\\runtime\\diagnostics.cpp"},
        {"/home/src/tree/src/runtime/diagnostics.cpp", "src/runtime/diagnostics.cpp"},
        {"src/runtime/diagnostics.cpp", "src/runtime/diagnostics.cpp"},
        {"/work/tree/srcs/diagnostics.cpp", "/work/tree/srcs/diagnostics.cpp"},
        {"diagnostics.cpp", "diagnostics.cpp"},
    };
    for (const auto& [path, shown] : rows) {
        EXPECT_EQ(shown, CodeLocation::project_path(path)) << path;
    }
}

}  // namespace
}  // namespace bjl
