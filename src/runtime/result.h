#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/io_error.h"

namespace bjl {

/// A value or the IoError that stopped it being made. Deliberately has no
/// conversion to bool: callers say `ok()` or `has_value()`.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(IoError error) : state_(std::in_place_index<1>, error) {}

    bool has_value() const { return state_.index() == 0; }
    bool ok() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }

    const IoError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, IoError> state_;
};

/// The result of an operation that gives nothing back on success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(IoError error) : error_(error), failed_(true) {}

    bool has_value() const { return !failed_; }
    bool ok() const { return !failed_; }
    const IoError& error() const { return error_; }

private:
    IoError error_{IoError::os(0)};
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace bjl
