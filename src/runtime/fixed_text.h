#pragma once

#include <cstddef>
#include <string_view>

namespace bjl {

/// A short text composed in place, for the reports that must not allocate
/// (memory ran out, or the stack overflowed). Text beyond the capacity is
/// cut off rather than overflowing.
template <std::size_t Capacity>
class FixedText {
public:
    FixedText& append(std::string_view text) {
        for (char c : text) {
            if (length_ == Capacity) break;
            bytes_[length_++] = c;
        }
        return *this;
    }

    std::string_view view() const { return std::string_view(bytes_, length_); }

private:
    char bytes_[Capacity];
    std::size_t length_ = 0;
};

}  // namespace bjl
