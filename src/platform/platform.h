/*
 * Declares the seam between the launcher and Windows: one abstract class whose pure virtual
 * methods mirror system calls one for one, plus the callback type for exception handling. Code
 * above the seam holds a Platform reference and needs no system header, because handles travel as
 * the Handle enum and structures as the win mirror types. Tests pass a FakePlatform, which records
 * each call and replays scripted results, while win32_platform() hands out the real object. Owning
 * wrappers such as UniqueHandle keep a pointer to the Platform they were built with and close
 * through it.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/handle.h"
#include "platform/win_types.h"

namespace bjl {

/// The launcher's own stand-in for a vectored exception handler: it gets the
/// exception code and answers EXCEPTION_CONTINUE_SEARCH or another verdict.
using ExceptionCodeHandler = std::int32_t (*)(std::uint32_t exception_code);

/// Every Windows call the launcher makes, and nothing else. Each method has
/// the platform's name and argument order; integers are the platform's
/// DWORD/BOOL/NTSTATUS widths and text is UTF-16 code units. The real
/// implementation passes each call straight to Windows; the fake records it.
class Platform {
public:
    // Virtual so an implementation can be destroyed through a Platform pointer.
    virtual ~Platform() = default;

    // Command line and last error.
    virtual const char16_t* GetCommandLineW() = 0;
    // Returns the number of units copied, not counting the NUL; when the path does not fit,
    // Windows cuts it at size and returns size, which the fake imitates.
    virtual std::uint32_t GetModuleFileNameW(Handle module, char16_t* buffer,
                                             std::uint32_t size) = 0;
    // The pair lets the fake keep its own last error, so the error of a scripted failure is what
    // the caller reads back.
    virtual void SetLastError(std::uint32_t code) = 0;
    virtual std::uint32_t GetLastError() = 0;

    // Standard error, consoles and message text.
    virtual Handle GetStdHandle(std::uint32_t which) = 0;
    // A true result marks `console` as a console; the fake gives true only for handles in its
    // consoles set.
    virtual bool GetConsoleMode(Handle console, std::uint32_t* mode) = 0;
    virtual std::uint32_t GetConsoleOutputCP() = 0;
    // With unit_capacity 0 Windows only returns the number of units needed; a result of 0 means
    // failure.
    virtual std::int32_t MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags,
                                             const char* bytes, std::int32_t byte_count,
                                             char16_t* units, std::int32_t unit_capacity) = 0;
    virtual bool WriteConsoleW(Handle console, const char16_t* units, std::uint32_t count,
                               std::uint32_t* written, void* reserved) = 0;
    // Returns an NTSTATUS rather than a BOOL; on completion io_status holds the final status and
    // the bytes taken, which the fake scripts through final_status and count.
    virtual std::int32_t NtWriteFile(Handle file, Handle event, void* apc_routine,
                                     void* apc_context, win::IO_STATUS_BLOCK* io_status,
                                     const void* buffer, std::uint32_t length,
                                     std::int64_t* byte_offset, std::uint32_t* key) = 0;
    // The fake answers 317 for any status missing from its nt_status_errors table.
    virtual std::uint32_t RtlNtStatusToDosError(std::int32_t status) = 0;
    virtual Handle GetModuleHandleW(const char16_t* module_name) = 0;
    virtual std::uint32_t FormatMessageW(std::uint32_t flags, Handle source,
                                         std::uint32_t message_id, std::uint32_t language_id,
                                         char16_t* buffer, std::uint32_t size,
                                         void* arguments) = 0;
    virtual std::uint32_t GetCurrentThreadId() = 0;

    // Ending the process and start-up.
    [[noreturn]] virtual void ExitProcess(std::uint32_t exit_code) = 0;
    /// The processor's fast-fail request; Windows ends the process with
    /// STATUS_STACK_BUFFER_OVERRUN and runs no handler of the process.
    [[noreturn]] virtual void fast_fail(std::uint32_t code) = 0;
    /// Registers `handler`; gives false when Windows refused it.
    virtual bool AddVectoredExceptionHandler(std::uint32_t first,
                                             ExceptionCodeHandler handler) = 0;
    // In-out: the requested size goes in and Windows writes back the previous guarantee.
    virtual bool SetThreadStackGuarantee(std::uint32_t* stack_size_in_bytes) = 0;

    // Jobs, handles and processes.
    virtual Handle CreateJobObjectW(void* security_attributes, const char16_t* name) = 0;
    // info_class selects which structure info points at; the fake copies info_length bytes of each
    // into job_information.
    virtual bool SetInformationJobObject(Handle job, std::int32_t info_class, void* info,
                                         std::uint32_t info_length) = 0;
    virtual bool AssignProcessToJobObject(Handle job, Handle process) = 0;
    virtual Handle GetCurrentProcess() = 0;
    // target is an in-out pointer; the new handle is stored there on success.
    virtual bool DuplicateHandle(Handle source_process, Handle source, Handle target_process,
                                 Handle* target, std::uint32_t desired_access, bool inherit,
                                 std::uint32_t options) = 0;
    // A sizing call with a null list fails by design and reports the needed bytes in *size; a
    // second call with a buffer of that size initialises it.
    virtual bool InitializeProcThreadAttributeList(void* list, std::uint32_t attribute_count,
                                                   std::uint32_t flags, std::size_t* size) = 0;
    virtual bool UpdateProcThreadAttribute(void* list, std::uint32_t flags,
                                           std::uintptr_t attribute, void* value,
                                           std::size_t size, void* previous_value,
                                           std::size_t* return_size) = 0;
    // Must follow a successful initialisation of the same list and come before its memory is
    // freed.
    virtual void DeleteProcThreadAttributeList(void* list) = 0;
    // command_line is mutable because Windows may modify it in place; process_information receives
    // the process and thread handles, which the caller then owns.
    virtual bool CreateProcessW(const char16_t* application_name, char16_t* command_line,
                                void* process_attributes, void* thread_attributes,
                                bool inherit_handles, std::uint32_t creation_flags,
                                void* environment, const char16_t* current_directory,
                                win::STARTUPINFOEXW* startup_info,
                                win::PROCESS_INFORMATION* process_information) = 0;
    // Returns the previous suspend count, or (DWORD)-1 on failure.
    virtual std::uint32_t ResumeThread(Handle thread) = 0;
    // Returns WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED as Windows does.
    virtual std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) = 0;
    virtual bool TerminateProcess(Handle process, std::uint32_t exit_code) = 0;
    virtual bool GetExitCodeProcess(Handle process, std::uint32_t* exit_code) = 0;
    // UniqueHandle ignores this result.
    virtual bool CloseHandle(Handle handle) = 0;

    // Overlapped pipe I/O.
    virtual Handle CreateFileW(const char16_t* path, std::uint32_t desired_access,
                               std::uint32_t share_mode, void* security_attributes,
                               std::uint32_t creation_disposition, std::uint32_t flags,
                               Handle template_file) = 0;
    virtual Handle CreateEventW(void* security_attributes, bool manual_reset,
                                bool initial_state, const char16_t* name) = 0;
    virtual bool ResetEvent(Handle event) = 0;
    virtual bool ReadFile(Handle file, void* buffer, std::uint32_t length,
                          std::uint32_t* bytes_read, win::OVERLAPPED* overlapped) = 0;
    virtual bool WriteFile(Handle file, const void* buffer, std::uint32_t length,
                           std::uint32_t* bytes_written, win::OVERLAPPED* overlapped) = 0;
    // handles must point at count contiguous Handle values; the real implementation passes them on
    // as a HANDLE array.
    virtual std::uint32_t WaitForMultipleObjects(std::uint32_t count, const Handle* handles,
                                                 bool wait_all, std::uint32_t milliseconds) = 0;
    virtual bool GetOverlappedResult(Handle file, win::OVERLAPPED* overlapped,
                                     std::uint32_t* bytes_transferred, bool wait) = 0;
    virtual bool CancelIoEx(Handle file, win::OVERLAPPED* overlapped) = 0;
};

}  // namespace bjl
