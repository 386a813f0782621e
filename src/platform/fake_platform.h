#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace bjl {

/// Thrown by the fake's ExitProcess and fast_fail so that a test regains
/// control where the real process would have ended.
struct FakeProcessEnded {
    std::uint32_t status;  // the ExitProcess status, or 0xC0000409 after a fast fail
    bool fast_fail;
};

/// A scripted, recording Platform for tests.
///
/// Every call is recorded as one line, `Name(arg, arg, ...)`, in calls().
/// Handles appear by label ("job", "event#2", "stderr", "NULL",
/// "INVALID_HANDLE_VALUE"), UTF-16 text and byte buffers as quoted strings,
/// flags and access masks in hex ("0xc0000000"), other numbers in decimal,
/// other pointers as "ptr" or "NULL".
///
/// A call does what a healthy system would do unless a test has queued a
/// Step for it with script(); each queued step is used by one call, in
/// order. Every handle the fake gives out is tracked, so a test can ask
/// which were closed, in which order, and which leaked or were closed twice.
class FakePlatform final : public Platform {
public:
    /// What one scripted call does. Which fields a call reads is listed
    /// beside each method in fake_platform.cpp; in short:
    /// - `fail`: the call fails; `error` becomes the last error.
    /// - `error` without `fail`: the last error after a successful call.
    /// - `value`: the number the call returns or stores (a count, an index,
    ///   an exit code, a code page, a size, a returned NTSTATUS).
    /// - `handle`: for a failing handle-returning call, NULL (the default)
    ///   or INVALID_HANDLE; for CreateProcessW, the process handle to store.
    struct Step {
        bool fail = false;
        std::uint32_t error = 0;
        std::optional<std::uint64_t> value;
        /// NtWriteFile: the IO_STATUS_BLOCK status after completion.
        std::optional<std::int32_t> final_status;
        /// NtWriteFile: the bytes taken (the block's Information).
        std::optional<std::uint64_t> count;
        Handle handle = NULL_HANDLE;
        std::optional<Handle> second_handle;
        std::u16string text;

        static Step failure(std::uint32_t error) {
            Step step;
            step.fail = true;
            step.error = error;
            return step;
        }
        static Step returns(std::uint64_t value) {
            Step step;
            step.value = value;
            return step;
        }
        static Step invalid_handle(std::uint32_t error) {
            Step step = failure(error);
            step.handle = INVALID_HANDLE;
            return step;
        }
    };

    FakePlatform();

    // ---- Scripting --------------------------------------------------------

    /// Queues `step` for the next call of `call` (a method name).
    void script(std::string_view call, Step step);
    /// Number of steps of `call` still unused.
    std::size_t unused_steps(std::string_view call) const;

    /// Command line text GetCommandLineW gives; null_command_line gives NULL.
    std::u16string command_line_text;
    bool null_command_line = false;
    /// The path GetModuleFileNameW reports (cut at the buffer as Windows does).
    std::u16string module_file_name = u"C:\\bin\\brevant-job-launcher.exe";
    /// Handles GetStdHandle gives for input, output and error.
    Handle std_input, std_output, std_error;
    /// Handles that GetConsoleMode accepts as consoles.
    std::set<Handle> consoles;
    std::uint32_t console_output_code_page = 437;
    /// Message texts FormatMessageW finds, by (source module, code).
    std::map<std::pair<Handle, std::uint32_t>, std::u16string> messages;
    /// What RtlNtStatusToDosError gives, by NTSTATUS; others give 317.
    std::map<std::int32_t, std::uint32_t> nt_status_errors;
    /// The module GetModuleHandleW(u"NTDLL.DLL") gives.
    Handle ntdll;
    std::uint32_t thread_id = 1234;
    std::uint32_t next_process_id = 4242;

    // ---- Handles ----------------------------------------------------------

    /// A handle the test made for the code under test to use; tracked like
    /// the fake's own when `owned` (the code is expected to close it).
    Handle make_handle(std::string_view label, bool owned = false);
    std::string label(Handle handle) const;
    /// The handle with this label; fails the test process if there is none.
    Handle handle(std::string_view label) const;

    /// Labels of owned handles in the order they were closed.
    std::vector<std::string> close_order() const { return close_order_; }
    /// Owned handles never closed.
    std::vector<std::string> leaked() const;
    /// Handles closed that were not open: closed twice, unknown or borrowed.
    std::vector<std::string> bad_closes() const { return bad_closes_; }

    // ---- Observing --------------------------------------------------------

    const std::vector<std::string>& calls() const { return calls_; }
    /// Only the calls of one name, with their arguments.
    std::vector<std::string> calls_named(std::string_view name) const;
    void clear_calls() { calls_.clear(); }
    /// Bytes NtWriteFile and WriteFile delivered to `handle`.
    std::string written(Handle handle) const;
    /// UTF-16 units WriteConsoleW delivered to `console`.
    std::u16string console_text(Handle console) const;
    /// The bytes of each MultiByteToWideChar call, in call order.
    std::vector<std::string> converted_bytes;

    /// What CreateProcessW was given, copied during the call.
    struct ProcessCreation {
        std::u16string command_line;  // up to, not including, the NUL
        bool command_line_nul_terminated = false;
        win::STARTUPINFOEXW startup_info{};
        /// The handle list the attribute list pointed at, read during the call.
        std::vector<Handle> inherited_handles;
    };
    std::vector<ProcessCreation> process_creations;
    /// The bytes of every SetInformationJobObject structure.
    std::vector<std::string> job_information;
    /// The size each non-sizing InitializeProcThreadAttributeList was given,
    /// and whether the list was 8-byte aligned and zero-filled.
    struct ListInitialisation {
        std::size_t size;
        bool aligned;
        bool zero_filled;
    };
    std::vector<ListInitialisation> list_initialisations;
    /// The size a sizing call reports (Windows says 48 for one attribute).
    std::size_t attribute_list_size = 48;
    /// The last vectored handler registered.
    ExceptionCodeHandler vectored_handler = nullptr;

    // ---- Platform ---------------------------------------------------------

    const char16_t* GetCommandLineW() override;
    std::uint32_t GetModuleFileNameW(Handle module, char16_t* buffer, std::uint32_t size) override;
    void SetLastError(std::uint32_t code) override;
    std::uint32_t GetLastError() override;
    Handle GetStdHandle(std::uint32_t which) override;
    bool GetConsoleMode(Handle console, std::uint32_t* mode) override;
    std::uint32_t GetConsoleOutputCP() override;
    std::int32_t MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags,
                                     const char* bytes, std::int32_t byte_count, char16_t* units,
                                     std::int32_t unit_capacity) override;
    bool WriteConsoleW(Handle console, const char16_t* units, std::uint32_t count,
                       std::uint32_t* written, void* reserved) override;
    std::int32_t NtWriteFile(Handle file, Handle event, void* apc_routine, void* apc_context,
                             win::IO_STATUS_BLOCK* io_status, const void* buffer,
                             std::uint32_t length, std::int64_t* byte_offset,
                             std::uint32_t* key) override;
    std::uint32_t RtlNtStatusToDosError(std::int32_t status) override;
    Handle GetModuleHandleW(const char16_t* module_name) override;
    std::uint32_t FormatMessageW(std::uint32_t flags, Handle source, std::uint32_t message_id,
                                 std::uint32_t language_id, char16_t* buffer, std::uint32_t size,
                                 void* arguments) override;
    std::uint32_t GetCurrentThreadId() override;
    [[noreturn]] void ExitProcess(std::uint32_t exit_code) override;
    [[noreturn]] void fast_fail(std::uint32_t code) override;
    bool AddVectoredExceptionHandler(std::uint32_t first, ExceptionCodeHandler handler) override;
    bool SetThreadStackGuarantee(std::uint32_t* stack_size_in_bytes) override;
    Handle CreateJobObjectW(void* security_attributes, const char16_t* name) override;
    bool SetInformationJobObject(Handle job, std::int32_t info_class, void* info,
                                 std::uint32_t info_length) override;
    bool AssignProcessToJobObject(Handle job, Handle process) override;
    Handle GetCurrentProcess() override;
    bool DuplicateHandle(Handle source_process, Handle source, Handle target_process,
                         Handle* target, std::uint32_t desired_access, bool inherit,
                         std::uint32_t options) override;
    bool InitializeProcThreadAttributeList(void* list, std::uint32_t attribute_count,
                                           std::uint32_t flags, std::size_t* size) override;
    bool UpdateProcThreadAttribute(void* list, std::uint32_t flags, std::uintptr_t attribute,
                                   void* value, std::size_t size, void* previous_value,
                                   std::size_t* return_size) override;
    void DeleteProcThreadAttributeList(void* list) override;
    bool CreateProcessW(const char16_t* application_name, char16_t* command_line,
                        void* process_attributes, void* thread_attributes, bool inherit_handles,
                        std::uint32_t creation_flags, void* environment,
                        const char16_t* current_directory, win::STARTUPINFOEXW* startup_info,
                        win::PROCESS_INFORMATION* process_information) override;
    std::uint32_t ResumeThread(Handle thread) override;
    std::uint32_t WaitForSingleObject(Handle handle, std::uint32_t milliseconds) override;
    bool TerminateProcess(Handle process, std::uint32_t exit_code) override;
    bool GetExitCodeProcess(Handle process, std::uint32_t* exit_code) override;
    bool CloseHandle(Handle handle) override;
    Handle CreateFileW(const char16_t* path, std::uint32_t desired_access,
                       std::uint32_t share_mode, void* security_attributes,
                       std::uint32_t creation_disposition, std::uint32_t flags,
                       Handle template_file) override;
    Handle CreateEventW(void* security_attributes, bool manual_reset, bool initial_state,
                        const char16_t* name) override;
    bool ResetEvent(Handle event) override;
    bool ReadFile(Handle file, void* buffer, std::uint32_t length, std::uint32_t* bytes_read,
                  win::OVERLAPPED* overlapped) override;
    bool WriteFile(Handle file, const void* buffer, std::uint32_t length,
                   std::uint32_t* bytes_written, win::OVERLAPPED* overlapped) override;
    std::uint32_t WaitForMultipleObjects(std::uint32_t count, const Handle* handles,
                                         bool wait_all, std::uint32_t milliseconds) override;
    bool GetOverlappedResult(Handle file, win::OVERLAPPED* overlapped,
                             std::uint32_t* bytes_transferred, bool wait) override;
    bool CancelIoEx(Handle file, win::OVERLAPPED* overlapped) override;

private:
    struct HandleRecord {
        std::string label;
        bool owned = false;
        int closes = 0;
    };
    struct Request {
        std::uint32_t length = 0;
        bool is_write = false;
    };

    std::optional<Step> next_step(std::string_view call);
    void record(std::string line);
    Handle new_handle(std::string_view base);
    Handle fail_handle(const Step& step);
    std::string text(const char16_t* units) const;

    std::vector<std::string> calls_;
    std::map<std::string, std::deque<Step>, std::less<>> steps_;
    std::map<Handle, HandleRecord> handles_;
    std::map<std::string, int, std::less<>> label_counts_;
    std::uintptr_t next_handle_value_ = 0x100;
    std::vector<std::string> close_order_;
    std::vector<std::string> bad_closes_;
    std::map<Handle, std::string> written_;
    std::map<Handle, std::u16string> console_text_;
    std::map<const win::OVERLAPPED*, Request> requests_;
    std::map<const void*, std::size_t> attribute_lists_;
    std::map<const void*, const Handle*> handle_lists_;
    std::uint32_t last_error_ = 0;
    Handle current_process_;
};

/// Quoted, escaped rendering of UTF-16 text as the fake records it;
/// lone surrogates show as \uXXXX.
std::string quoted_utf16(std::u16string_view units);
/// Quoted, escaped rendering of bytes as the fake records them.
std::string quoted_bytes(std::string_view bytes);

}  // namespace bjl
