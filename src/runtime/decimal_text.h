#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace bjl {

/// The decimal digits of one integer, held in place: making one never
/// allocates, so the last-resort reports can use it when memory ran out.
class DecimalText {
public:
    /// No leading zeros; a leading "-" for a negative value.
    static DecimalText of_signed(std::int64_t value) { return DecimalText(value); }
    static DecimalText of_unsigned(std::uint64_t value) { return DecimalText(value); }

    std::string_view view() const { return std::string_view(digits_, length_); }

private:
    template <typename Integer>
    explicit DecimalText(Integer value) {
        // 20 digits and a sign always fit, so to_chars cannot fail.
        const auto result = std::to_chars(digits_, digits_ + sizeof digits_, value);
        length_ = static_cast<std::size_t>(result.ptr - digits_);
    }

    char digits_[24];
    std::size_t length_ = 0;
};

}  // namespace bjl
