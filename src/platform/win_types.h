#pragma once

// Layout-compatible copies of the few Windows structures the platform seam
// passes by pointer. They are written from the sizes and fields the
// launcher relies on so that the logic builds without Windows headers; the
// Win32 implementation checks them against the system's own at compile time.

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"

namespace bjl::win {

struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    std::uint32_t Offset;
    std::uint32_t OffsetHigh;
    Handle hEvent;
};

struct IO_STATUS_BLOCK {
    union {
        std::int32_t Status;
        void* Pointer;
    };
    std::uintptr_t Information;
};

struct STARTUPINFOW {
    std::uint32_t cb;
    char16_t* lpReserved;
    char16_t* lpDesktop;
    char16_t* lpTitle;
    std::uint32_t dwX;
    std::uint32_t dwY;
    std::uint32_t dwXSize;
    std::uint32_t dwYSize;
    std::uint32_t dwXCountChars;
    std::uint32_t dwYCountChars;
    std::uint32_t dwFillAttribute;
    std::uint32_t dwFlags;
    std::uint16_t wShowWindow;
    std::uint16_t cbReserved2;
    std::uint8_t* lpReserved2;
    Handle hStdInput;
    Handle hStdOutput;
    Handle hStdError;
};

struct STARTUPINFOEXW {
    STARTUPINFOW StartupInfo;
    void* lpAttributeList;
};

struct PROCESS_INFORMATION {
    Handle hProcess;
    Handle hThread;
    std::uint32_t dwProcessId;
    std::uint32_t dwThreadId;
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
    std::int64_t PerProcessUserTimeLimit;
    std::int64_t PerJobUserTimeLimit;
    std::uint32_t LimitFlags;
    std::uintptr_t MinimumWorkingSetSize;
    std::uintptr_t MaximumWorkingSetSize;
    std::uint32_t ActiveProcessLimit;
    std::uintptr_t Affinity;
    std::uint32_t PriorityClass;
    std::uint32_t SchedulingClass;
};

struct IO_COUNTERS {
    std::uint64_t ReadOperationCount;
    std::uint64_t WriteOperationCount;
    std::uint64_t OtherOperationCount;
    std::uint64_t ReadTransferCount;
    std::uint64_t WriteTransferCount;
    std::uint64_t OtherTransferCount;
};

struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    std::uintptr_t ProcessMemoryLimit;
    std::uintptr_t JobMemoryLimit;
    std::uintptr_t PeakProcessMemoryUsed;
    std::uintptr_t PeakJobMemoryUsed;
};

// The launcher is a 64-bit program; these are the sizes it hands to Windows.
static_assert(sizeof(void*) != 8 || sizeof(OVERLAPPED) == 32);
static_assert(sizeof(void*) != 8 || sizeof(IO_STATUS_BLOCK) == 16);
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOW) == 104);
static_assert(sizeof(void*) != 8 || sizeof(STARTUPINFOEXW) == 112);
static_assert(sizeof(void*) != 8 || sizeof(PROCESS_INFORMATION) == 24);
static_assert(sizeof(void*) != 8 || sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144);

}  // namespace bjl::win
