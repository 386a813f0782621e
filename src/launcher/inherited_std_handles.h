#pragma once

#include <array>
#include <memory>

#include "platform/handle.h"
#include "platform/platform.h"
#include "runtime/result.h"

namespace bjl {

/// Inheritable duplicates of the launcher's standard input, output and
/// error, in that order: the only handles the child inherits.
///
/// The three handles live in one heap array whose address never changes,
/// moves included, because the child's attribute list points at it.
class InheritedStdHandles {
public:
    InheritedStdHandles(InheritedStdHandles&&) noexcept = default;
    InheritedStdHandles& operator=(InheritedStdHandles&& other) noexcept;
    InheritedStdHandles(const InheritedStdHandles&) = delete;
    InheritedStdHandles& operator=(const InheritedStdHandles&) = delete;
    ~InheritedStdHandles() { close(); }

    /// The array of three handles: input, output, error. Stays at this
    /// address for the life of the object.
    const Handle* data() const { return handles_ ? handles_->data() : nullptr; }
    Handle input() const { return at(0); }
    Handle output() const { return at(1); }
    Handle error() const { return at(2); }

    /// Closes each filled entry in index order. Idempotent.
    void close();

private:
    friend Result<InheritedStdHandles> duplicate_std_handles(Platform& platform);

    explicit InheritedStdHandles(Platform& platform);

    Handle at(std::size_t index) const { return handles_ ? (*handles_)[index] : NULL_HANDLE; }

    Platform* platform_;
    std::unique_ptr<std::array<Handle, 3>> handles_;
};

/// Duplicates the three standard handles, in order, as inheritable handles
/// with the same access. On the first failure the duplicates already made
/// are closed, in index order, after the error has been read.
Result<InheritedStdHandles> duplicate_std_handles(Platform& platform);

}  // namespace bjl
