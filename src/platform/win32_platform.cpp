// The only file of the launcher that talks to Windows directly. Each method
// converts the seam's types to the system's and back, nothing more.

#include "platform/win32_platform.h"

#include <windows.h>
#include <winternl.h>

#include <cstddef>

namespace bjl {

namespace {

// These checks pin the mirror types to the system's, by size and by offset of the fields named, so
// every reinterpret_cast below hands Windows a pointer whose layout it expects; a change to
// win_types.h that breaks the match stops the build instead of corrupting a call.
static_assert(sizeof(win::OVERLAPPED) == sizeof(::OVERLAPPED));
static_assert(offsetof(win::OVERLAPPED, hEvent) == offsetof(::OVERLAPPED, hEvent));
static_assert(sizeof(win::IO_STATUS_BLOCK) == sizeof(::IO_STATUS_BLOCK));
static_assert(sizeof(win::STARTUPINFOEXW) == sizeof(::STARTUPINFOEXW));
static_assert(offsetof(win::STARTUPINFOW, dwFlags) == offsetof(::STARTUPINFOW, dwFlags));
static_assert(offsetof(win::STARTUPINFOW, hStdInput) == offsetof(::STARTUPINFOW, hStdInput));
static_assert(offsetof(win::STARTUPINFOEXW, lpAttributeList) ==
              offsetof(::STARTUPINFOEXW, lpAttributeList));
static_assert(sizeof(win::PROCESS_INFORMATION) == sizeof(::PROCESS_INFORMATION));
static_assert(sizeof(win::JOBOBJECT_EXTENDED_LIMIT_INFORMATION) ==
              sizeof(::JOBOBJECT_EXTENDED_LIMIT_INFORMATION));
static_assert(offsetof(win::JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags) ==
              offsetof(::JOBOBJECT_BASIC_LIMIT_INFORMATION, LimitFlags));
// Lets char16_t text pass as wchar_t by pointer cast; with a 4-byte wchar_t the build stops here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// Handle and HANDLE carry the same integer, so INVALID_HANDLE, all bits set, becomes (HANDLE)-1
// and NULL_HANDLE a null pointer, and wrap maps both back without loss.
HANDLE raw(Handle handle) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(handle)); }
Handle wrap(HANDLE handle) { return Handle{reinterpret_cast<std::uintptr_t>(handle)}; }
// Two overloads keep const-ness: const for names and paths, mutable for buffers Windows writes
// into, such as the command line and message text.
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
::OVERLAPPED* raw(win::OVERLAPPED* overlapped) {
    return reinterpret_cast<::OVERLAPPED*>(overlapped);
}

extern "C" {
// With C linkage the names are undecorated and link against the system exports of the same name;
// the methods call them as ::bjl::NtWriteFile and ::bjl::RtlNtStatusToDosError because inside the
// class an unqualified name would find the member and call itself.
NTSTATUS NTAPI NtWriteFile(HANDLE, HANDLE, PVOID, PVOID, PIO_STATUS_BLOCK, PVOID, ULONG,
                           PLARGE_INTEGER, PULONG);
ULONG NTAPI RtlNtStatusToDosError(NTSTATUS);
}

// Only one handler is kept: each registration replaces it, and every trampoline Windows holds
// forwards to whichever handler was stored last; nullptr until the first registration.
ExceptionCodeHandler installed_handler = nullptr;

// Windows passes the full exception record; the launcher's handler gets only the code and its
// verdict is returned unchanged. With no handler or no record the search continues to the next
// handler, leaving the exception to Windows' usual handling.
LONG CALLBACK vectored_trampoline(EXCEPTION_POINTERS* info) {
    if (installed_handler == nullptr || info == nullptr || info->ExceptionRecord == nullptr) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    return installed_handler(info->ExceptionRecord->ExceptionCode);
}

class Win32Platform final : public Platform {
public:
    // Windows owns the returned buffer; the pointer stays valid for the life of the process and
    // must not be freed.
    const char16_t* GetCommandLineW() override {
        return reinterpret_cast<const char16_t*>(::GetCommandLineW());
    }
    std::uint32_t GetModuleFileNameW(Handle module, char16_t* buffer,
                                     std::uint32_t size) override {
        // The module travels as a Handle; NULL_HANDLE asks for the path of the running executable.
        return ::GetModuleFileNameW(reinterpret_cast<HMODULE>(raw(module)), wide(buffer), size);
    }
    void SetLastError(std::uint32_t code) override { ::SetLastError(code); }
    std::uint32_t GetLastError() override { return ::GetLastError(); }

    Handle GetStdHandle(std::uint32_t which) override { return wrap(::GetStdHandle(which)); }
    bool GetConsoleMode(Handle console, std::uint32_t* mode) override {
        // value starts at 0, so *mode never receives an uninitialised value; GetConsoleMode fails
        // for a handle that is not a console, such as a file or pipe.
        DWORD value = 0;
        const BOOL ok = ::GetConsoleMode(raw(console), &value);
        *mode = value;
        return ok != FALSE;
    }
    std::uint32_t GetConsoleOutputCP() override { return ::GetConsoleOutputCP(); }
    std::int32_t MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags,
                                     const char* bytes, std::int32_t byte_count, char16_t* units,
                                     std::int32_t unit_capacity) override {
        return ::MultiByteToWideChar(code_page, flags, bytes, byte_count, wide(units),
                                     unit_capacity);
    }
    bool WriteConsoleW(Handle console, const char16_t* units, std::uint32_t count,
                       std::uint32_t* written, void* reserved) override {
        DWORD value = 0;
        // WriteConsoleW takes its buffer as an untyped pointer, so the char16_t units need no
        // cast; count and the written count are in UTF-16 units, not bytes.
        const BOOL ok = ::WriteConsoleW(raw(console), units, count, &value, reserved);
        *written = value;
        return ok != FALSE;
    }
    std::int32_t NtWriteFile(Handle file, Handle event, void* apc_routine, void* apc_context,
                             win::IO_STATUS_BLOCK* io_status, const void* buffer,
                             std::uint32_t length, std::int64_t* byte_offset,
                             std::uint32_t* key) override {
        // The native prototype takes a mutable buffer, hence the const_cast. The NTSTATUS goes
        // back unchanged, so the caller decides how to treat STATUS_PENDING and failures.
        return ::bjl::NtWriteFile(raw(file), raw(event), apc_routine, apc_context,
                                  reinterpret_cast<PIO_STATUS_BLOCK>(io_status),
                                  const_cast<void*>(buffer), length,
                                  reinterpret_cast<PLARGE_INTEGER>(byte_offset),
                                  reinterpret_cast<PULONG>(key));
    }
    std::uint32_t RtlNtStatusToDosError(std::int32_t status) override {
        return ::bjl::RtlNtStatusToDosError(status);
    }
    Handle GetModuleHandleW(const char16_t* module_name) override {
        return wrap(::GetModuleHandleW(wide(module_name)));
    }
    std::uint32_t FormatMessageW(std::uint32_t flags, Handle source, std::uint32_t message_id,
                                 std::uint32_t language_id, char16_t* buffer, std::uint32_t size,
                                 void* arguments) override {
        // The seam hides va_list behind void*; the cast restores it, so callers pass a va_list* or
        // nullptr.
        return ::FormatMessageW(flags, raw(source), message_id, language_id, wide(buffer), size,
                                static_cast<va_list*>(arguments));
    }
    std::uint32_t GetCurrentThreadId() override { return ::GetCurrentThreadId(); }

    [[noreturn]] void ExitProcess(std::uint32_t exit_code) override {
        ::ExitProcess(exit_code);
    }
    [[noreturn]] void fast_fail(std::uint32_t code) override {
        // The fast-fail request: int 0x29 with the code in ecx. Windows ends
        // the process with STATUS_STACK_BUFFER_OVERRUN, running no handler.
        __asm__ volatile("int $0x29" : : "c"(code) : "memory");
        // Tells the compiler control never comes back from the interrupt, as [[noreturn]]
        // requires.
        __builtin_unreachable();
    }
    bool AddVectoredExceptionHandler(std::uint32_t first, ExceptionCodeHandler handler) override {
        // The handler is stored before Windows registers the trampoline, so an exception raised as
        // soon as registration ends already finds it. Only success or failure is passed on; the
        // registration handle Windows returns is discarded.
        installed_handler = handler;
        return ::AddVectoredExceptionHandler(first, vectored_trampoline) != nullptr;
    }
    bool SetThreadStackGuarantee(std::uint32_t* stack_size_in_bytes) override {
        // Windows reads the requested size from value and writes the previous guarantee back into
        // it, so *stack_size_in_bytes ends holding the old size.
        ULONG value = *stack_size_in_bytes;
        const BOOL ok = ::SetThreadStackGuarantee(&value);
        *stack_size_in_bytes = value;
        return ok != FALSE;
    }

    Handle CreateJobObjectW(void* security_attributes, const char16_t* name) override {
        return wrap(::CreateJobObjectW(static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                                       wide(name)));
    }
    bool SetInformationJobObject(Handle job, std::int32_t info_class, void* info,
                                 std::uint32_t info_length) override {
        // info points at a mirror structure such as JOBOBJECT_EXTENDED_LIMIT_INFORMATION, whose
        // size the asserts above check against the system's.
        return ::SetInformationJobObject(raw(job), static_cast<JOBOBJECTINFOCLASS>(info_class),
                                         info, info_length) != FALSE;
    }
    bool AssignProcessToJobObject(Handle job, Handle process) override {
        return ::AssignProcessToJobObject(raw(job), raw(process)) != FALSE;
    }
    // Windows returns a pseudo-handle here that needs no CloseHandle and means the current process
    // only inside this process.
    Handle GetCurrentProcess() override { return wrap(::GetCurrentProcess()); }
    bool DuplicateHandle(Handle source_process, Handle source, Handle target_process,
                         Handle* target, std::uint32_t desired_access, bool inherit,
                         std::uint32_t options) override {
        // target is read as well as written: its current value seeds out, and whatever Windows
        // leaves there is copied back.
        HANDLE out = raw(*target);
        const BOOL ok = ::DuplicateHandle(raw(source_process), raw(source), raw(target_process),
                                          &out, desired_access, inherit ? TRUE : FALSE, options);
        *target = wrap(out);
        return ok != FALSE;
    }
    bool InitializeProcThreadAttributeList(void* list, std::uint32_t attribute_count,
                                           std::uint32_t flags, std::size_t* size) override {
        // With a null list Windows fails with ERROR_INSUFFICIENT_BUFFER and writes the needed size
        // into value; the size is copied back either way, so a sizing call reports it through
        // *size.
        SIZE_T value = *size;
        const BOOL ok = ::InitializeProcThreadAttributeList(
            static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), attribute_count, flags, &value);
        *size = value;
        return ok != FALSE;
    }
    bool UpdateProcThreadAttribute(void* list, std::uint32_t flags, std::uintptr_t attribute,
                                   void* value, std::size_t size, void* previous_value,
                                   std::size_t* return_size) override {
        // attribute is a PROC_THREAD_ATTRIBUTE_* identifier; Windows keeps the value pointer
        // rather than a copy, so the data must outlive the list.
        return ::UpdateProcThreadAttribute(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list), flags,
                                           attribute, value, size, previous_value,
                                           reinterpret_cast<PSIZE_T>(return_size)) != FALSE;
    }
    void DeleteProcThreadAttributeList(void* list) override {
        ::DeleteProcThreadAttributeList(static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list));
    }
    bool CreateProcessW(const char16_t* application_name, char16_t* command_line,
                        void* process_attributes, void* thread_attributes, bool inherit_handles,
                        std::uint32_t creation_flags, void* environment,
                        const char16_t* current_directory, win::STARTUPINFOEXW* startup_info,
                        win::PROCESS_INFORMATION* process_information) override {
        // STARTUPINFOEXW begins with a STARTUPINFOW, so the pointer passes as the smaller type;
        // Windows reads lpAttributeList only when creation_flags contain
        // EXTENDED_STARTUPINFO_PRESENT.
        return ::CreateProcessW(wide(application_name), wide(command_line),
                                static_cast<LPSECURITY_ATTRIBUTES>(process_attributes),
                                static_cast<LPSECURITY_ATTRIBUTES>(thread_attributes),
                                inherit_handles ? TRUE : FALSE, creation_flags, environment,
                                wide(current_directory),
                                reinterpret_cast<LPSTARTUPINFOW>(startup_info),
                                reinterpret_cast<LPPROCESS_INFORMATION>(process_information)) !=
               FALSE;
    }
    // A result of 1 means the thread was suspended once and now runs; (DWORD)-1 means failure.
    std::uint32_t ResumeThread(Handle thread) override { return ::ResumeThread(raw(thread)); }
    std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override {
        return ::WaitForSingleObject(raw(handle), milliseconds);
    }
    bool TerminateProcess(Handle process, std::uint32_t exit_code) override {
        return ::TerminateProcess(raw(process), exit_code) != FALSE;
    }
    bool GetExitCodeProcess(Handle process, std::uint32_t* exit_code) override {
        // value starts from *exit_code so it is never uninitialised; a process still running
        // reports STILL_ACTIVE, 259.
        DWORD value = *exit_code;
        const BOOL ok = ::GetExitCodeProcess(raw(process), &value);
        *exit_code = value;
        return ok != FALSE;
    }
    bool CloseHandle(Handle handle) override { return ::CloseHandle(raw(handle)) != FALSE; }

    Handle CreateFileW(const char16_t* path, std::uint32_t desired_access,
                       std::uint32_t share_mode, void* security_attributes,
                       std::uint32_t creation_disposition, std::uint32_t flags,
                       Handle template_file) override {
        // A failed open returns INVALID_HANDLE_VALUE rather than NULL; wrap turns it into
        // INVALID_HANDLE, which is_valid_handle rejects like NULL.
        return wrap(::CreateFileW(wide(path), desired_access, share_mode,
                                  static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                                  creation_disposition, flags, raw(template_file)));
    }
    Handle CreateEventW(void* security_attributes, bool manual_reset, bool initial_state,
                        const char16_t* name) override {
        // Failure here gives NULL rather than INVALID_HANDLE_VALUE.
        return wrap(::CreateEventW(static_cast<LPSECURITY_ATTRIBUTES>(security_attributes),
                                   manual_reset ? TRUE : FALSE, initial_state ? TRUE : FALSE,
                                   wide(name)));
    }
    bool ResetEvent(Handle event) override { return ::ResetEvent(raw(event)) != FALSE; }
    bool ReadFile(Handle file, void* buffer, std::uint32_t length, std::uint32_t* bytes_read,
                  win::OVERLAPPED* overlapped) override {
        // With an overlapped request still pending the call returns false with ERROR_IO_PENDING,
        // and the byte count comes later from GetOverlappedResult.
        return ::ReadFile(raw(file), buffer, length, reinterpret_cast<LPDWORD>(bytes_read),
                          raw(overlapped)) != FALSE;
    }
    bool WriteFile(Handle file, const void* buffer, std::uint32_t length,
                   std::uint32_t* bytes_written, win::OVERLAPPED* overlapped) override {
        return ::WriteFile(raw(file), buffer, length, reinterpret_cast<LPDWORD>(bytes_written),
                           raw(overlapped)) != FALSE;
    }
    std::uint32_t WaitForMultipleObjects(std::uint32_t count, const Handle* handles,
                                         bool wait_all, std::uint32_t milliseconds) override {
        // The Handle array is reread in place as HANDLE[], which needs equal sizes; the result is
        // WAIT_OBJECT_0 plus the index of the signalled handle, WAIT_TIMEOUT or WAIT_FAILED.
        static_assert(sizeof(Handle) == sizeof(HANDLE));
        return ::WaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles),
                                        wait_all ? TRUE : FALSE, milliseconds);
    }
    bool GetOverlappedResult(Handle file, win::OVERLAPPED* overlapped,
                             std::uint32_t* bytes_transferred, bool wait) override {
        // wait true blocks until the request completes; false returns at once and fails with
        // ERROR_IO_INCOMPLETE while it is pending.
        DWORD value = *bytes_transferred;
        const BOOL ok = ::GetOverlappedResult(raw(file), raw(overlapped), &value,
                                              wait ? TRUE : FALSE);
        *bytes_transferred = value;
        return ok != FALSE;
    }
    bool CancelIoEx(Handle file, win::OVERLAPPED* overlapped) override {
        // Cancels only the request tied to overlapped; that request still completes, with
        // ERROR_OPERATION_ABORTED, so its OVERLAPPED and buffer must stay alive until then.
        return ::CancelIoEx(raw(file), raw(overlapped)) != FALSE;
    }
};

}  // namespace

// A function-local static, built on first call with thread-safe initialisation and returned by
// every later call, so the launcher shares one real platform for the life of the process.
Platform& win32_platform() {
    static Win32Platform platform;
    return platform;
}

}  // namespace bjl
