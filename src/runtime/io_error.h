#pragma once

#include <cstdint>
#include <string_view>

namespace bjl {

/// The one error value of the launcher: a Windows error code read right
/// after the failing call, or a fixed-message error of kind WriteZero.
class IoError {
public:
    enum class Kind { Os, WriteZero };

    /// A Windows error code; the DWORD from GetLastError taken as signed.
    static constexpr IoError os(std::int32_t code) { return IoError(Kind::Os, code, {}); }
    static constexpr IoError os_dword(std::uint32_t code) {
        return os(static_cast<std::int32_t>(code));
    }
    /// A short write. `message` must be a string with static storage.
    static constexpr IoError write_zero(std::string_view message) {
        return IoError(Kind::WriteZero, 0, message);
    }

    constexpr Kind kind() const { return kind_; }
    constexpr bool is_os() const { return kind_ == Kind::Os; }
    /// The Windows error code; meaningful only for Kind::Os.
    constexpr std::int32_t code() const { return code_; }
    /// The fixed message; meaningful only for Kind::WriteZero.
    constexpr std::string_view message() const { return message_; }

    /// The code a report line carries: the Windows code, or 0 for an error
    /// that has none.
    constexpr std::int32_t report_code() const { return is_os() ? code_ : 0; }

    friend constexpr bool operator==(const IoError& a, const IoError& b) {
        return a.kind_ == b.kind_ && a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    constexpr IoError(Kind kind, std::int32_t code, std::string_view message)
        : kind_(kind), code_(code), message_(message) {}

    Kind kind_;
    std::int32_t code_;
    std::string_view message_;
};

inline constexpr std::string_view INCOMPLETE_CONTROL_REPORT = "incomplete control report";
inline constexpr std::string_view FAILED_TO_WRITE_WHOLE_BUFFER = "failed to write whole buffer";

}  // namespace bjl
