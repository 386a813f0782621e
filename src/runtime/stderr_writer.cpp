#include "runtime/stderr_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/win_constants.h"
#include "platform/win_types.h"

namespace bjl {

namespace {

/// The most UTF-8 bytes converted for one console write, and so also the
/// most UTF-16 units they can become.
constexpr std::size_t CONSOLE_CHUNK = 4096;
constexpr std::uint32_t MAX_WRITE_LENGTH = 0xFFFFFFFF;

constexpr std::string_view STILL_PENDING_MESSAGE =
    "fatal runtime error: I/O error: operation failed to complete synchronously, aborting\n";

/// What a write does when its handle's write has still not completed after
/// the wait: end the process, or, while that very message is being written,
/// give up on the write so that it cannot recurse.
enum class OnStillPending { Abort, GiveUp };

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool is_low_surrogate(char16_t unit) { return (unit & 0xFC00) == 0xDC00; }

/// The UTF-8 length of the units a console took. A low surrogate counts one
/// byte and its high surrogate three, so a whole pair counts the four of its
/// character while a console that stops between the two still lands on a
/// count the caller can advance by once the low half is written too.
std::size_t utf8_length(const char16_t* units, std::size_t count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (is_low_surrogate(unit)) {
            bytes += 1;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

Result<std::size_t> write_once(Platform& platform, std::string_view piece, OnStillPending policy);

void write_all_ignoring_failures(Platform& platform, std::string_view text,
                                 OnStillPending policy) {
    while (!text.empty()) {
        const Result<std::size_t> taken = write_once(platform, text, policy);
        if (!taken.ok() || taken.value() == 0) return;
        text.remove_prefix(std::min(taken.value(), text.size()));
    }
}

[[noreturn]] void abort_still_pending(Platform& platform) {
    write_all_ignoring_failures(platform, STILL_PENDING_MESSAGE, OnStillPending::GiveUp);
    platform.fast_fail(win::FAST_FAIL_FATAL_APP_EXIT);
    std::abort();  // the call above never returns; the compiler cannot see that
}

/// Files, pipes, other devices and UTF-8 consoles: the bytes as they are.
Result<std::size_t> write_file(Platform& platform, Handle file, std::string_view piece,
                               OnStillPending policy) {
    win::IO_STATUS_BLOCK io_status{};
    io_status.Status = win::STATUS_PENDING;
    io_status.Information = 0;
    const auto length =
        static_cast<std::uint32_t>(std::min<std::size_t>(piece.size(), MAX_WRITE_LENGTH));
    std::int32_t status = platform.NtWriteFile(file, NULL_HANDLE, nullptr, nullptr, &io_status,
                                               piece.data(), length, nullptr, nullptr);
    if (status == win::STATUS_PENDING) {
        // Standard error was opened for overlapped I/O; the write goes on in
        // the background and signals the handle when done. The wait's own
        // result adds nothing: the block tells whether the write completed.
        (void)platform.WaitForSingleObject(file, win::INFINITE);
        status = io_status.Status;
        if (status == win::STATUS_PENDING) {
            if (policy == OnStillPending::Abort) abort_still_pending(platform);
            return IoError::os_dword(win::ERROR_IO_PENDING);
        }
    }
    if (status < 0) return IoError::os_dword(platform.RtlNtStatusToDosError(status));
    return static_cast<std::size_t>(io_status.Information);
}

Result<std::size_t> write_once(Platform& platform, std::string_view piece,
                               OnStillPending policy) {
    // Fetched on every write: a handle replaced with SetStdHandle counts
    // from the next write on.
    const Handle handle = platform.GetStdHandle(win::STD_ERROR_HANDLE);
    if (handle == NULL_HANDLE) return IoError::os_dword(win::ERROR_INVALID_HANDLE);
    if (handle == INVALID_HANDLE) return IoError::os_dword(platform.GetLastError());

    std::uint32_t mode = 0;
    if (platform.GetConsoleMode(handle, &mode) && platform.GetConsoleOutputCP() != win::CP_UTF8) {
        return write_console(platform, handle, piece);
    }
    return write_file(platform, handle, piece, policy);
}

}  // namespace

Status write_stderr(Platform& platform, std::string_view piece) {
    while (!piece.empty()) {
        const Result<std::size_t> taken = write_stderr_once(platform, piece);
        if (!taken.ok()) {
            // No standard error, or one that was closed: diagnostics have
            // nowhere to go and are dropped rather than treated as a failure.
            if (taken.error() == IoError::os_dword(win::ERROR_INVALID_HANDLE)) return {};
            return taken.error();
        }
        if (taken.value() == 0) return IoError::write_zero(FAILED_TO_WRITE_WHOLE_BUFFER);
        piece.remove_prefix(std::min(taken.value(), piece.size()));
    }
    return {};
}

Result<std::size_t> write_stderr_once(Platform& platform, std::string_view piece) {
    return write_once(platform, piece, OnStillPending::Abort);
}

Result<std::size_t> write_console(Platform& platform, Handle console, std::string_view piece) {
    std::string_view prefix = piece;
    if (prefix.size() > CONSOLE_CHUNK) {
        // Back off to the start of the character that straddles the limit;
        // it leads the next write instead.
        std::size_t cut = CONSOLE_CHUNK;
        while (cut > 0 && is_continuation_byte(piece[cut])) --cut;
        prefix = piece.substr(0, cut);
    }

    char16_t units[CONSOLE_CHUNK];
    const std::int32_t converted = platform.MultiByteToWideChar(
        win::CP_UTF8, win::MB_ERR_INVALID_CHARS, prefix.data(),
        static_cast<std::int32_t>(prefix.size()), units, static_cast<std::int32_t>(CONSOLE_CHUNK));
    // Only text that is not UTF-8 fails to convert, and the writer is never
    // given any; should it happen, the conversion's error is the result.
    if (converted <= 0) return IoError::os_dword(platform.GetLastError());
    const auto count = static_cast<std::uint32_t>(converted);

    std::uint32_t written = 0;
    if (!platform.WriteConsoleW(console, units, count, &written, nullptr)) {
        return IoError::os_dword(platform.GetLastError());
    }
    if (written >= count) return prefix.size();

    std::size_t taken = written;
    if (is_low_surrogate(units[taken])) {
        // The console stopped inside a surrogate pair. Its low half cannot be
        // expressed as a UTF-8 byte count of its own, so it goes out alone
        // now, whatever that write does.
        std::uint32_t ignored = 0;
        (void)platform.WriteConsoleW(console, &units[taken], 1, &ignored, nullptr);
        ++taken;
    }
    return utf8_length(units, taken);
}

void write_stderr_ignoring_failures(Platform& platform, std::string_view text) {
    write_all_ignoring_failures(platform, text, OnStillPending::Abort);
}

}  // namespace bjl
