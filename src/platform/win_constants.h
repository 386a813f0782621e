/*
 * Windows numbers as typed constants in bjl::win, so the launcher logic can pass and compare them
 * without the system headers. Each constant takes the integer type of the place it is used: mostly
 * 32-bit unsigned like DWORD, signed 32-bit for the two success-style statuses, the job class and
 * the exception filter result, and pointer width for the attribute key. Nothing here runs; the
 * values are only read.
 */
#pragma once

// The Windows values the launcher passes and tests for, written from their
// documented numbers. Never include this beside <windows.h>: the system
// header defines most of these names as macros.

#include <cstdint>

namespace bjl::win {

// Standard handles, as the DWORD GetStdHandle takes.
inline constexpr std::uint32_t STD_INPUT_HANDLE = static_cast<std::uint32_t>(-10);
// The cast wraps each negative number into the unsigned DWORD range, for example -11 becomes
// 0xFFFFFFF5, which is what GetStdHandle receives.
inline constexpr std::uint32_t STD_OUTPUT_HANDLE = static_cast<std::uint32_t>(-11);
inline constexpr std::uint32_t STD_ERROR_HANDLE = static_cast<std::uint32_t>(-12);

// Error codes.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_BROKEN_PIPE = 109;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_PIPE_BUSY = 231;
inline constexpr std::uint32_t ERROR_NO_DATA = 232;
inline constexpr std::uint32_t ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr std::uint32_t ERROR_IO_PENDING = 997;

// NTSTATUS values.
inline constexpr std::int32_t STATUS_SUCCESS = 0;
inline constexpr std::int32_t STATUS_PENDING = 0x103;
// Unsigned, unlike the two statuses above: their high bit is set, so an int32_t status must be
// cast before it is compared with these.
inline constexpr std::uint32_t STATUS_STACK_OVERFLOW = 0xC00000FD;
inline constexpr std::uint32_t STATUS_STACK_BUFFER_OVERRUN = 0xC0000409;

// Waits.
inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x102;
// Same bits as INFINITE, but one is a timeout passed in and the other a result coming back, so the
// two are never compared with each other.
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;

// Console and text.
inline constexpr std::uint32_t CP_UTF8 = 65001;
inline constexpr std::uint32_t MB_ERR_INVALID_CHARS = 0x8;
inline constexpr std::uint32_t FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_HMODULE = 0x800;
inline constexpr std::uint32_t FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;
inline constexpr std::uint32_t FACILITY_NT_BIT = 0x10000000;

// Jobs.
inline constexpr std::int32_t JobObjectExtendedLimitInformation = 9;
inline constexpr std::uint32_t JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x2000;

// Handles and processes.
inline constexpr std::uint32_t DUPLICATE_SAME_ACCESS = 2;
// Pointer width rather than 32 bits, since this value is an attribute key and those keys are
// pointer-sized.
inline constexpr std::uintptr_t PROC_THREAD_ATTRIBUTE_HANDLE_LIST = 0x20002;
inline constexpr std::uint32_t STARTF_USESTDHANDLES = 0x100;
inline constexpr std::uint32_t CREATE_SUSPENDED = 0x4;
inline constexpr std::uint32_t CREATE_UNICODE_ENVIRONMENT = 0x400;
inline constexpr std::uint32_t EXTENDED_STARTUPINFO_PRESENT = 0x80000;
// ResumeThread returns this on failure; any other return is the thread's previous suspend count.
inline constexpr std::uint32_t RESUME_THREAD_FAILED = 0xFFFFFFFF;

// Files and pipes.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
// Same bits as GENERIC_WRITE; the two are passed in different parameters of CreateFileW, so they
// never mix.
inline constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr std::uint32_t SECURITY_SQOS_PRESENT = 0x00100000;
inline constexpr std::uint32_t SECURITY_IDENTIFICATION = 0x00010000;

// Exceptions and fast fail.
inline constexpr std::int32_t EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr std::uint32_t FAST_FAIL_FATAL_APP_EXIT = 7;

}  // namespace bjl::win
