#pragma once

#include <cstdint>

#include "platform/handle.h"
#include "platform/platform.h"
#include "platform/unique_handle.h"
#include "platform/win_types.h"
#include "runtime/result.h"

namespace bjl {

/// Creates the unnamed manual-reset event, not signalled, that one
/// overlapped request completes into.
Result<UniqueHandle> create_io_event(Platform& platform);

/// One overlapped request at a time on a borrowed pipe, completing into an
/// owned event.
///
/// A request is in flight from the moment ReadFile or WriteFile started it
/// until collect() has returned. Meanwhile the system may still write into
/// the request's buffer and into the OVERLAPPED record held here, so this
/// object never moves, and the buffer of a request must outlive it.
/// Releasing it (the destructor does) cancels a request still in flight
/// and waits for the cancellation to complete before closing the event.
class OverlappedIo {
public:
    OverlappedIo(Platform& platform, Handle pipe, UniqueHandle event);
    OverlappedIo(const OverlappedIo&) = delete;
    OverlappedIo& operator=(const OverlappedIo&) = delete;
    ~OverlappedIo() { release(); }

    Handle event() const { return event_.get(); }

    /// ResetEvent; its result is of no use and is ignored.
    void reset_event();
    /// Starts reading `length` bytes into `buffer`. Succeeds when the read
    /// completed at once or is pending (either way it is in flight);
    /// otherwise gives the error and nothing is in flight.
    Status start_read(void* buffer, std::uint32_t length);
    /// Starts writing `length` bytes; results as for start_read.
    Status start_write(const void* bytes, std::uint32_t length);
    /// Waits, without limit, until the request in flight has completed and
    /// gives its byte count, or the error. Nothing is in flight afterwards.
    Result<std::uint32_t> collect();

    /// Cancels and drains a request still in flight, then closes the event.
    /// Idempotent.
    void release();

private:
    Status started(bool completed);

    Platform& platform_;
    Handle pipe_;
    UniqueHandle event_;
    win::OVERLAPPED overlapped_;
    bool in_flight_ = false;
};

}  // namespace bjl
