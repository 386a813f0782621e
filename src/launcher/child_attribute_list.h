#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "launcher/inherited_std_handles.h"
#include "platform/platform.h"
#include "runtime/result.h"

namespace bjl {

/// The process-thread attribute list with one attribute, the handle list
/// that restricts what the child inherits to the three standard duplicates.
///
/// The list refers to the InheritedStdHandles array by address: that object
/// must outlive this list, unchanged, at least until CreateProcessW has
/// returned. This object owns the list's buffer and deletes the list before
/// freeing it.
class ChildAttributeList {
public:
    ChildAttributeList(ChildAttributeList&& other) noexcept;
    ChildAttributeList& operator=(ChildAttributeList&& other) noexcept;
    ChildAttributeList(const ChildAttributeList&) = delete;
    ChildAttributeList& operator=(const ChildAttributeList&) = delete;
    ~ChildAttributeList() { release(); }

    /// The list, as lpAttributeList takes it; null once released.
    void* get() const { return buffer_.get(); }
    /// Deletes the list if it was initialised, then frees the buffer.
    /// Idempotent.
    void release();

private:
    friend Result<ChildAttributeList> build_attribute_list(Platform& platform,
                                                           const InheritedStdHandles& handles);

    ChildAttributeList(Platform& platform, std::size_t words);

    Platform* platform_;
    // 64-bit words give the buffer the 8-byte alignment the system expects.
    std::unique_ptr<std::uint64_t[]> buffer_;
    std::size_t size_;
    bool initialised_ = false;
};

/// Builds the list for one attribute and sets the handle list to the three
/// entries of `handles` (24 bytes). On a failure the partial list is
/// already released. `handles` must outlive the result (see above).
Result<ChildAttributeList> build_attribute_list(Platform& platform,
                                                const InheritedStdHandles& handles);

}  // namespace bjl
