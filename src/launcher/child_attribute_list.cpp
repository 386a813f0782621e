#include "launcher/child_attribute_list.h"

#include <utility>

#include "platform/win_constants.h"

namespace bjl {

namespace {

constexpr std::size_t WORD = sizeof(std::uint64_t);

}  // namespace

// make_unique value-initialises, so the buffer starts zero-filled; a word
// count too large for memory fails in the allocation, before size_ is set.
ChildAttributeList::ChildAttributeList(Platform& platform, std::size_t words)
    : platform_(&platform),
      buffer_(std::make_unique<std::uint64_t[]>(words)),
      size_(words * WORD) {}

ChildAttributeList::ChildAttributeList(ChildAttributeList&& other) noexcept
    : platform_(other.platform_),
      buffer_(std::move(other.buffer_)),
      size_(std::exchange(other.size_, 0)),
      initialised_(std::exchange(other.initialised_, false)) {}

ChildAttributeList& ChildAttributeList::operator=(ChildAttributeList&& other) noexcept {
    if (this != &other) {
        release();
        platform_ = other.platform_;
        buffer_ = std::move(other.buffer_);
        size_ = std::exchange(other.size_, 0);
        initialised_ = std::exchange(other.initialised_, false);
    }
    return *this;
}

void ChildAttributeList::release() {
    if (initialised_) {
        platform_->DeleteProcThreadAttributeList(buffer_.get());
        initialised_ = false;
    }
    buffer_.reset();
    size_ = 0;
}

Result<ChildAttributeList> build_attribute_list(Platform& platform,
                                                const InheritedStdHandles& handles) {
    std::size_t needed = 0;
    // The sizing call always fails (insufficient buffer); only the size counts.
    (void)platform.InitializeProcThreadAttributeList(nullptr, 1, 0, &needed);

    // Raised to whole words; written this way it cannot overflow.
    ChildAttributeList list(platform, needed / WORD + (needed % WORD != 0 ? 1 : 0));
    std::size_t size = list.size_;
    if (!platform.InitializeProcThreadAttributeList(list.get(), 1, 0, &size)) {
        // Never initialised, so releasing only frees the buffer.
        const IoError error = IoError::os_dword(platform.GetLastError());
        list.release();
        return error;
    }
    list.initialised_ = true;

    // The system only reads the array; the pointer is non-const in its signature.
    void* handle_array = const_cast<Handle*>(handles.data());
    if (!platform.UpdateProcThreadAttribute(list.get(), 0, win::PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            handle_array, 3 * sizeof(Handle), nullptr,
                                            nullptr)) {
        const IoError error = IoError::os_dword(platform.GetLastError());
        list.release();
        return error;
    }
    return list;
}

}  // namespace bjl
