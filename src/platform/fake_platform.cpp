/*
 * A scripted fake of the Windows calls the launcher makes, used to drive it without touching the
 * real system. Each fake call first appends a formatted line to the call log. It then takes the
 * next Step that script() queued under that call's name, which can force a failure, an error code,
 * a returned value or a handle; with no step queued, the call has a fixed default behaviour.
 * Handles are plain integers with readable labels and close counts, so leaked(), bad_closes_ and
 * close_order_ can show how handles were used. Overlapped reads and writes register a request that
 * GetOverlappedResult later collects, which ties the pipe calls together.
 */
#include "platform/fake_platform.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win_constants.h"

namespace bjl {

namespace {

// Formats as lowercase hex with a 0x prefix, e.g. 255 gives "0xff"; 24 chars hold the 18 of the
// largest 64-bit value plus the NUL.
std::string hex(std::uint64_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string dec(std::int64_t value) { return std::to_string(value); }

// Pointers are logged only as NULL or "ptr", so call lines do not change from run to run whatever
// the addresses are.
std::string pointer(const void* p) { return p == nullptr ? "NULL" : "ptr"; }

// Builds one call-log line, e.g. join("CloseHandle", {"job"}) gives "CloseHandle(job)", and
// arguments are separated by ", ".
std::string join(std::string_view name, std::initializer_list<std::string> args) {
    std::string line(name);
    line += '(';
    bool first = true;
    for (const auto& arg : args) {
        if (!first) line += ", ";
        line += arg;
        first = false;
    }
    line += ')';
    return line;
}

// Tests a UTF-16 unit for a leading (D800–DBFF) or trailing (DC00–DFFF) surrogate by masking off
// its low ten bits.
bool is_high(char16_t u) { return (u & 0xFC00) == 0xD800; }
bool is_low(char16_t u) { return (u & 0xFC00) == 0xDC00; }

// Encodes one code point as 1 to 4 UTF-8 bytes by its range, e.g. 0xE9 gives 0xC3 0xA9 (0xC0 | 3,
// then 0x80 | 0x29).
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Escapes quote, backslash and common whitespace C-style, other control characters and DEL as \xNN
// (ESC gives "\x1b"), and passes everything else through as UTF-8, so a log line stays printable
// and a quote inside an argument cannot end its quoted field.
void append_escaped(std::string& out, char32_t cp) {
    switch (cp) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
        out += buffer;
    } else {
        append_utf8(out, cp);
    }
}

// Strict UTF-8 decoding, as MultiByteToWideChar with MB_ERR_INVALID_CHARS.
bool decode_utf8(std::string_view bytes, std::u16string& out) {
    // Appends to `out`, so after a false result it may hold units decoded before the bad sequence;
    // the caller here starts from an empty string and drops it on false.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        char32_t cp;
        std::size_t len;
        if (b0 < 0x80) {
            cp = b0;
            len = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            len = 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut short by the end of the input is invalid rather than read past the end.
        if (i + len > bytes.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, code points above 0x10FFFF and encoded
        // surrogates, e.g. ED A0 80 decodes to 0xD800 and fails.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        // Code points past 0xFFFF become a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose
        // top ten bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return true;
}

// Counts units up to the terminating NUL; the pointer must be non-null, which text() checks before
// calling.
std::size_t length16(const char16_t* units) {
    std::size_t n = 0;
    while (units[n] != 0) ++n;
    return n;
}

}  // namespace

std::string quoted_utf16(std::u16string_view units) {
    std::string out = "\"";
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
            append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) +
                                 (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else if (is_high(u) || is_low(u)) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(u));
            out += buffer;
        } else {
            append_escaped(out, u);
        }
    }
    return out + "\"";
}

// Bytes 0x80 and up are always shown as \xNN rather than decoded (C3 A9 becomes "\xc3\xa9"), so
// the log shows exactly which bytes the code under test passed.
std::string quoted_bytes(std::string_view bytes) {
    std::string out = "\"";
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
            out += buffer;
        } else {
            append_escaped(out, b);
        }
    }
    return out + "\"";
}

// The fixed handles the fake answers with are made before any call, labelled stdin, stdout,
// stderr, ntdll and self, taking the first handle values in that order.
FakePlatform::FakePlatform() {
    std_input = make_handle("stdin");
    std_output = make_handle("stdout");
    std_error = make_handle("stderr");
    ntdll = make_handle("ntdll");
    current_process_ = make_handle("self");
}

// Queues a step at the back of that call's own FIFO; steps for one call name never affect another,
// and a call with no queue or an empty one uses its default behaviour.
void FakePlatform::script(std::string_view call, Step step) {
    auto it = steps_.find(call);
    if (it == steps_.end()) it = steps_.emplace(std::string(call), std::deque<Step>{}).first;
    it->second.push_back(std::move(step));
}

// Lets a test check that every step it scripted for a call was consumed.
std::size_t FakePlatform::unused_steps(std::string_view call) const {
    auto it = steps_.find(call);
    return it == steps_.end() ? 0 : it->second.size();
}

// Each step is taken once, by one call. The last error is set here at pop time, before the calling
// fake method looks at the step.
std::optional<FakePlatform::Step> FakePlatform::next_step(std::string_view call) {
    auto it = steps_.find(call);
    if (it == steps_.end() || it->second.empty()) return std::nullopt;
    Step step = std::move(it->second.front());
    it->second.pop_front();
    // `error` without `fail` is the last error a successful call leaves.
    if (!step.fail && step.error != 0) last_error_ = step.error;
    return step;
}

// Every fake call records its line before doing anything else, so failing calls appear in the log
// too.
void FakePlatform::record(std::string line) { calls_.push_back(std::move(line)); }

// Handle values rise by 4 per handle, so each new handle gets a value none before it had; its
// record starts with zero closes.
Handle FakePlatform::make_handle(std::string_view label, bool owned) {
    const Handle handle{next_handle_value_};
    next_handle_value_ += 4;
    handles_[handle] = HandleRecord{std::string(label), owned, 0};
    return handle;
}

// Repeated labels get a count suffix: the first "job" is "job", the second "job#2", the third
// "job#3", so labels stay unique for handle() and leaked().
Handle FakePlatform::new_handle(std::string_view base) {
    const int n = ++label_counts_[std::string(base)];
    std::string label(base);
    if (n > 1) label += "#" + std::to_string(n);
    return make_handle(label, true);
}

// Used by handle-returning calls on a failing step: the scripted `handle`, say NULL or
// INVALID_HANDLE_VALUE, is returned together with the scripted error.
Handle FakePlatform::fail_handle(const Step& step) {
    last_error_ = step.error;
    return step.handle;
}

// Values the fake never issued are shown as "unknown:" plus their hex value instead of failing, so
// a wild handle still gives a readable call line.
std::string FakePlatform::label(Handle handle) const {
    if (handle == NULL_HANDLE) return "NULL";
    if (handle == INVALID_HANDLE) return "INVALID_HANDLE_VALUE";
    auto it = handles_.find(handle);
    if (it == handles_.end()) return "unknown:" + hex(static_cast<std::uintptr_t>(handle));
    return it->second.label;
}

// Test helper that finds a handle by its label; a missing label is a mistake in the test, so it
// prints the label and aborts instead of returning anything.
Handle FakePlatform::handle(std::string_view label) const {
    for (const auto& [handle, record] : handles_) {
        if (record.label == label) return handle;
    }
    std::fprintf(stderr, "fake platform: no handle labelled %.*s\n",
                 static_cast<int>(label.size()), label.data());
    std::abort();
}

// Lists owned handles never closed; a handle closed twice is not listed here but is recorded in
// bad_closes_.
std::vector<std::string> FakePlatform::leaked() const {
    std::vector<std::string> labels;
    for (const auto& [handle, record] : handles_) {
        if (record.owned && record.closes == 0) labels.push_back(record.label);
    }
    return labels;
}

// Matches the name only when "(" follows it, so asking for "ReadFile" does not pick up a line
// beginning "ReadFileEx(".
std::vector<std::string> FakePlatform::calls_named(std::string_view name) const {
    std::vector<std::string> lines;
    for (const auto& line : calls_) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == '(') {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string FakePlatform::written(Handle handle) const {
    auto it = written_.find(handle);
    return it == written_.end() ? std::string() : it->second;
}

std::u16string FakePlatform::console_text(Handle console) const {
    auto it = console_text_.find(console);
    return it == console_text_.end() ? std::u16string() : it->second;
}

// Used for optional text arguments: a null pointer is logged as NULL without quotes, which keeps
// it apart from an empty string logged as "".
std::string FakePlatform::text(const char16_t* units) const {
    return units == nullptr ? "NULL" : quoted_utf16(std::u16string_view(units, length16(units)));
}

// ---- Command line and last error -------------------------------------------

const char16_t* FakePlatform::GetCommandLineW() {
    record("GetCommandLineW()");
    // null_command_line lets a test make this call return a null pointer.
    return null_command_line ? nullptr : command_line_text.c_str();
}

// Step: fail → returns 0 with `error`; otherwise the module path is copied
// and cut as Windows cuts it (size - 1 units, NUL, result size, error 122).
// A step without `fail` makes a cut path leave `error` instead of 122.
std::uint32_t FakePlatform::GetModuleFileNameW(Handle module, char16_t* buffer,
                                               std::uint32_t size) {
    record(join("GetModuleFileNameW", {label(module), pointer(buffer), dec(size)}));
    const auto step = next_step("GetModuleFileNameW");
    if (step && step->fail) {
        last_error_ = step->error;
        return 0;
    }
    // A zero size writes nothing to the buffer, since there is no room even for a NUL.
    if (size == 0) {
        last_error_ = win::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    // A path fits only when there is room for its NUL as well. With a 10-unit path, size 11 copies
    // all ten units, writes the NUL and returns 10. Size 10 copies nine units, puts the NUL in the
    // last slot and returns 10 with error 122. A cut result therefore always equals `size`.
    if (module_file_name.size() < size) {
        std::memcpy(buffer, module_file_name.data(), module_file_name.size() * 2);
        buffer[module_file_name.size()] = 0;
        return static_cast<std::uint32_t>(module_file_name.size());
    }
    std::memcpy(buffer, module_file_name.data(), (size - 1) * 2);
    buffer[size - 1] = 0;
    last_error_ = step ? step->error : win::ERROR_INSUFFICIENT_BUFFER;
    return size;
}

void FakePlatform::SetLastError(std::uint32_t code) {
    record(join("SetLastError", {dec(code)}));
    last_error_ = code;
}

std::uint32_t FakePlatform::GetLastError() {
    record("GetLastError()");
    return last_error_;
}

// ---- Standard error --------------------------------------------------------

// Step: value → the handle value to give (use with Handle casts); fail → the
// scripted `handle` with `error`.
Handle FakePlatform::GetStdHandle(std::uint32_t which) {
    record(join("GetStdHandle", {dec(static_cast<std::int32_t>(which))}));
    // A step with neither `fail` nor `value` falls through to the default handles, but it is still
    // consumed.
    if (auto step = next_step("GetStdHandle")) {
        if (step->fail) return fail_handle(*step);
        if (step->value) return Handle{static_cast<std::uintptr_t>(*step->value)};
    }
    switch (which) {
        case win::STD_INPUT_HANDLE: return std_input;
        case win::STD_OUTPUT_HANDLE: return std_output;
        case win::STD_ERROR_HANDLE: return std_error;
        // Any other selector fails with INVALID_HANDLE_VALUE and ERROR_INVALID_PARAMETER.
        default: last_error_ = win::ERROR_INVALID_PARAMETER; return INVALID_HANDLE;
    }
}

bool FakePlatform::GetConsoleMode(Handle console, std::uint32_t* mode) {
    record(join("GetConsoleMode", {label(console), pointer(mode)}));
    // Only handles a test put in `consoles` count as consoles; any other handle, stderr included,
    // fails with ERROR_INVALID_HANDLE.
    if (consoles.count(console) == 0) {
        last_error_ = win::ERROR_INVALID_HANDLE;
        return false;
    }
    *mode = 3;
    return true;
}

std::uint32_t FakePlatform::GetConsoleOutputCP() {
    record("GetConsoleOutputCP()");
    return console_output_code_page;
}

// Converts for real; fails (0, error 1113) on invalid UTF-8 and (0, 122)
// when the result does not fit.
std::int32_t FakePlatform::MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags,
                                               const char* bytes, std::int32_t byte_count,
                                               char16_t* units, std::int32_t unit_capacity) {
    record(join("MultiByteToWideChar",
                {dec(code_page), hex(flags),
                 quoted_bytes(std::string_view(bytes, static_cast<std::size_t>(byte_count))),
                 dec(byte_count), pointer(units), dec(unit_capacity)}));
    // Every input is kept in converted_bytes before it is checked, so a test sees inputs that
    // failed to convert as well.
    converted_bytes.emplace_back(bytes, static_cast<std::size_t>(byte_count));
    std::u16string converted;
    if (!decode_utf8(std::string_view(bytes, static_cast<std::size_t>(byte_count)), converted)) {
        last_error_ = 1113;  // ERROR_NO_UNICODE_TRANSLATION
        return 0;
    }
    // No NUL is written or counted. Empty input returns 0 without setting any last error.
    if (converted.size() > static_cast<std::size_t>(unit_capacity)) {
        last_error_ = win::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(units, converted.data(), converted.size() * 2);
    return static_cast<std::int32_t>(converted.size());
}

// Step: fail → FALSE with `error`; value → only that many units are written
// (never more than `count`, as a console never takes more than it is given).
bool FakePlatform::WriteConsoleW(Handle console, const char16_t* units, std::uint32_t count,
                                 std::uint32_t* written, void* reserved) {
    // The text is logged from exactly `count` units, so the units need no NUL.
    record(join("WriteConsoleW", {label(console), quoted_utf16(std::u16string_view(units, count)),
                                  dec(count), pointer(written), pointer(reserved)}));
    std::uint32_t taken = count;
    if (auto step = next_step("WriteConsoleW")) {
        if (step->fail) {
            last_error_ = step->error;
            return false;
        }
        if (step->value) {
            // E.g. step value 3 with count 5: the console keeps the first three units and *written
            // is 3, leaving the caller to send the remaining two.
            taken = static_cast<std::uint32_t>(std::min<std::uint64_t>(*step->value, count));
        }
    }
    // console_text_ gathers every unit taken for a handle, across all calls.
    console_text_[console].append(units, taken);
    *written = taken;
    return true;
}

// Step: value → the NTSTATUS returned (say STATUS_PENDING); final_status →
// the block's status (default: success after pending, else the returned
// one); count → the bytes taken (default: all, none on a failing status).
std::int32_t FakePlatform::NtWriteFile(Handle file, Handle event, void* apc_routine,
                                       void* apc_context, win::IO_STATUS_BLOCK* io_status,
                                       const void* buffer, std::uint32_t length,
                                       std::int64_t* byte_offset, std::uint32_t* key) {
    const std::string_view bytes(static_cast<const char*>(buffer), length);
    // The status block is logged as the caller left it before the call, so a test can see how it
    // was initialised.
    record(join("NtWriteFile",
                {label(file), label(event), pointer(apc_routine), pointer(apc_context),
                 "status=" + hex(static_cast<std::uint32_t>(io_status->Status)) +
                     " information=" + dec(static_cast<std::int64_t>(io_status->Information)),
                 quoted_bytes(bytes), dec(length), pointer(byte_offset), pointer(key)}));
    std::int32_t returned = win::STATUS_SUCCESS;
    std::int32_t final_status = win::STATUS_SUCCESS;
    std::uint64_t taken = length;
    if (auto step = next_step("NtWriteFile")) {
        if (step->value) returned = static_cast<std::int32_t>(*step->value);
        // Examples: value STATUS_PENDING alone returns pending with a success block and all bytes
        // taken. A failing status alone returns that status, puts it in the block and takes zero
        // bytes. A final_status can make a pending write end in failure.
        final_status = step->final_status.value_or(returned == win::STATUS_PENDING
                                                       ? win::STATUS_SUCCESS
                                                       : returned);
        if (step->count) taken = *step->count;
    }
    // Any failing final status (a negative NTSTATUS) forces zero bytes, even over a scripted
    // `count`.
    if (final_status < 0) taken = 0;
    // substr clips a scripted count larger than the buffer to the buffer's length.
    written_[file].append(bytes.substr(0, static_cast<std::size_t>(taken)));
    io_status->Status = final_status;
    io_status->Information = static_cast<std::uintptr_t>(taken);
    return returned;
}

std::uint32_t FakePlatform::RtlNtStatusToDosError(std::int32_t status) {
    record(join("RtlNtStatusToDosError", {hex(static_cast<std::uint32_t>(status))}));
    // Unmapped statuses give ERROR_MR_MID_NOT_FOUND; tests fill nt_status_errors with the ones
    // they need.
    auto it = nt_status_errors.find(status);
    return it == nt_status_errors.end() ? win::ERROR_MR_MID_NOT_FOUND : it->second;
}

Handle FakePlatform::GetModuleHandleW(const char16_t* module_name) {
    record(join("GetModuleHandleW", {text(module_name)}));
    if (auto step = next_step("GetModuleHandleW"); step && step->fail) return fail_handle(*step);
    // The name must match exactly, case included, so u"ntdll.dll" gets NULL, and no last error is
    // set for that NULL.
    return std::u16string_view(module_name) == u"NTDLL.DLL" ? ntdll : NULL_HANDLE;
}

// Looks the text up in `messages` by (source, code) and copies it with its
// NUL; 0 with 317 when there is none, 0 with 122 when it does not fit.
// Step: fail → 0 with `error`; text → that text is the message.
std::uint32_t FakePlatform::FormatMessageW(std::uint32_t flags, Handle source,
                                           std::uint32_t message_id, std::uint32_t language_id,
                                           char16_t* buffer, std::uint32_t size,
                                           void* arguments) {
    record(join("FormatMessageW", {hex(flags), label(source), dec(message_id), dec(language_id),
                                   pointer(buffer), dec(size), pointer(arguments)}));
    // A scripted step replaces the `messages` lookup entirely, even when a matching entry exists.
    std::optional<std::u16string> message;
    if (auto step = next_step("FormatMessageW")) {
        if (step->fail) {
            last_error_ = step->error;
            return 0;
        }
        message = step->text;
    } else if (auto it = messages.find({source, message_id}); it != messages.end()) {
        message = it->second;
    }
    if (!message) {
        last_error_ = win::ERROR_MR_MID_NOT_FOUND;
        return 0;
    }
    // Room is needed for the NUL too, so a 5-unit message needs size 6 or more; the count returned
    // leaves the NUL out.
    if (message->size() + 1 > size) {
        last_error_ = win::ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(buffer, message->data(), message->size() * 2);
    buffer[message->size()] = 0;
    return static_cast<std::uint32_t>(message->size());
}

std::uint32_t FakePlatform::GetCurrentThreadId() {
    record("GetCurrentThreadId()");
    return thread_id;
}

void FakePlatform::ExitProcess(std::uint32_t exit_code) {
    record(join("ExitProcess", {hex(exit_code)}));
    // Throws instead of returning, so the code under test stops where a real exit would, and the
    // test catches FakeProcessEnded with the code.
    throw FakeProcessEnded{exit_code, false};
}

void FakePlatform::fast_fail(std::uint32_t code) {
    record(join("fast_fail", {dec(code)}));
    // The given code appears only in the log; the thrown value carries STATUS_STACK_BUFFER_OVERRUN
    // and true as its second member, which keeps it apart from ExitProcess's throw.
    throw FakeProcessEnded{win::STATUS_STACK_BUFFER_OVERRUN, true};
}

bool FakePlatform::AddVectoredExceptionHandler(std::uint32_t first, ExceptionCodeHandler handler) {
    record(join("AddVectoredExceptionHandler", {dec(first), handler ? "handler" : "NULL"}));
    // A failing step returns false, stores no handler and sets no last error.
    if (auto step = next_step("AddVectoredExceptionHandler"); step && step->fail) return false;
    vectored_handler = handler;
    return true;
}

bool FakePlatform::SetThreadStackGuarantee(std::uint32_t* stack_size_in_bytes) {
    // The requested size is read for the log before the call overwrites it with the previous
    // guarantee.
    record(join("SetThreadStackGuarantee", {hex(*stack_size_in_bytes)}));
    if (auto step = next_step("SetThreadStackGuarantee"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    *stack_size_in_bytes = 0;  // the previous guarantee
    return true;
}

// ---- Jobs, handles and processes -------------------------------------------

Handle FakePlatform::CreateJobObjectW(void* security_attributes, const char16_t* name) {
    record(join("CreateJobObjectW", {pointer(security_attributes), text(name)}));
    if (auto step = next_step("CreateJobObjectW"); step && step->fail) return fail_handle(*step);
    // Each job is a fresh owned handle ("job", "job#2", ...), so leaked() reports any job that is
    // never closed.
    return new_handle("job");
}

bool FakePlatform::SetInformationJobObject(Handle job, std::int32_t info_class, void* info,
                                           std::uint32_t info_length) {
    record(join("SetInformationJobObject",
                {label(job), dec(info_class), pointer(info), dec(info_length)}));
    // A byte copy of the information block is kept on every call, failed or not, so a test can
    // inspect exactly what was passed.
    job_information.emplace_back(static_cast<const char*>(info), info_length);
    if (auto step = next_step("SetInformationJobObject"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    return true;
}

bool FakePlatform::AssignProcessToJobObject(Handle job, Handle process) {
    record(join("AssignProcessToJobObject", {label(job), label(process)}));
    if (auto step = next_step("AssignProcessToJobObject"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    return true;
}

Handle FakePlatform::GetCurrentProcess() {
    record("GetCurrentProcess()");
    // Returns the same "self" handle made at construction every time.
    return current_process_;
}

// Fails with 6 when the source is NULL or INVALID_HANDLE_VALUE. Step: fail →
// FALSE with `error`; `handle` set → TRUE with that handle stored.
bool FakePlatform::DuplicateHandle(Handle source_process, Handle source, Handle target_process,
                                   Handle* target, std::uint32_t desired_access, bool inherit,
                                   std::uint32_t options) {
    // The target is read for the log before it is written, which shows what the caller put there.
    record(join("DuplicateHandle",
                {label(source_process), label(source), label(target_process),
                 "out=" + label(*target), hex(desired_access), inherit ? "TRUE" : "FALSE",
                 hex(options)}));
    // A non-failing step stores its `handle`, even NULL, without checking the source.
    if (auto step = next_step("DuplicateHandle")) {
        if (step->fail) {
            last_error_ = step->error;
            return false;
        }
        *target = step->handle;
        return true;
    }
    if (!is_valid_handle(source)) {
        last_error_ = win::ERROR_INVALID_HANDLE;
        return false;
    }
    *target = new_handle("dup:" + label(source));
    return true;
}

// The sizing call (no list) stores attribute_list_size and fails with 122.
// Step (non-sizing call): fail → FALSE with `error`.
bool FakePlatform::InitializeProcThreadAttributeList(void* list, std::uint32_t attribute_count,
                                                     std::uint32_t flags, std::size_t* size) {
    record(join("InitializeProcThreadAttributeList",
                {pointer(list), dec(attribute_count), hex(flags), "size=" + dec(*size)}));
    // The sizing call: a null list gives back the needed size with error 122 and consumes no step.
    if (list == nullptr) {
        *size = attribute_list_size;
        last_error_ = win::ERROR_INSUFFICIENT_BUFFER;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(list);
    bool zero = true;
    // Before any step is looked at, each call with a list records its size, whether its address is
    // 8-byte aligned and whether all *size bytes are zero.
    for (std::size_t i = 0; i < *size; ++i) zero = zero && bytes[i] == 0;
    list_initialisations.push_back(
        {*size, reinterpret_cast<std::uintptr_t>(list) % 8 == 0, zero});
    if (auto step = next_step("InitializeProcThreadAttributeList"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    // Only lists set up successfully are tracked, so deleting a list whose set-up failed is
    // reported in bad_closes_.
    attribute_lists_[list] = *size;
    return true;
}

bool FakePlatform::UpdateProcThreadAttribute(void* list, std::uint32_t flags,
                                             std::uintptr_t attribute, void* value,
                                             std::size_t size, void* previous_value,
                                             std::size_t* return_size) {
    std::string handles = "[";
    // Only the handle-list attribute has its array labelled; the count is size over the handle
    // size, e.g. with 8-byte handles a size of 24 lists three.
    if (attribute == win::PROC_THREAD_ATTRIBUTE_HANDLE_LIST && value != nullptr) {
        const auto* array = static_cast<const Handle*>(value);
        for (std::size_t i = 0; i < size / sizeof(Handle); ++i) {
            handles += (i ? ", " : "") + label(array[i]);
        }
    }
    handles += "]";
    record(join("UpdateProcThreadAttribute", {pointer(list), hex(flags), hex(attribute), handles,
                                              dec(static_cast<std::int64_t>(size)),
                                              pointer(previous_value), pointer(return_size)}));
    if (auto step = next_step("UpdateProcThreadAttribute"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    // Only the pointer is kept, not the handles. CreateProcessW reads through it later, so the
    // caller's array must still hold its handles when the process is created.
    handle_lists_[list] = static_cast<const Handle*>(value);
    return true;
}

void FakePlatform::DeleteProcThreadAttributeList(void* list) {
    record(join("DeleteProcThreadAttributeList", {pointer(list)}));
    // Deleting a list that was never set up, or was already deleted, is recorded as misuse; its
    // handle list is forgotten either way.
    if (attribute_lists_.erase(list) == 0) bad_closes_.push_back("attribute list not initialised");
    handle_lists_.erase(list);
}

// Gives "process" and "thread" handles and next_process_id. Step: fail →
// FALSE with `error`; `handle` / `second_handle` → the process and thread
// handles stored with a TRUE result (to script invalid ones), `error` then
// is the last error left behind.
bool FakePlatform::CreateProcessW(const char16_t* application_name, char16_t* command_line,
                                  void* process_attributes, void* thread_attributes,
                                  bool inherit_handles, std::uint32_t creation_flags,
                                  void* environment, const char16_t* current_directory,
                                  win::STARTUPINFOEXW* startup_info,
                                  win::PROCESS_INFORMATION* process_information) {
    record(join("CreateProcessW",
                {text(application_name), text(command_line), pointer(process_attributes),
                 pointer(thread_attributes), inherit_handles ? "TRUE" : "FALSE",
                 hex(creation_flags), pointer(environment), text(current_directory),
                 pointer(startup_info), pointer(process_information)}));
    ProcessCreation creation;
    // A null command line is kept as empty with command_line_nul_terminated false, so a test can
    // tell it from an empty text.
    creation.command_line = command_line ? std::u16string(command_line) : std::u16string();
    creation.command_line_nul_terminated = command_line != nullptr;
    creation.startup_info = *startup_info;
    if (auto it = handle_lists_.find(startup_info->lpAttributeList); it != handle_lists_.end()) {
        // Copies the first three entries of the handle list set on the attribute list passed in
        // the startup info.
        creation.inherited_handles.assign(it->second, it->second + 3);
    }
    // Recorded before any step is looked at, so failed creations are in process_creations too.
    process_creations.push_back(creation);
    if (auto step = next_step("CreateProcessW")) {
        if (step->fail) {
            last_error_ = step->error;
            return false;
        }
        // With a step, no `handle` and no `second_handle` give a fresh process handle; otherwise
        // the scripted handle is used as it is, NULL included.
        process_information->hProcess =
            step->handle == NULL_HANDLE && !step->second_handle ? new_handle("process")
                                                                 : step->handle;
        // Not value_or: that would make (and leak) a thread handle regardless.
        process_information->hThread =
            step->second_handle ? *step->second_handle : new_handle("thread");
        process_information->dwProcessId = next_process_id;
        last_error_ = step->error;
        return true;
    }
    process_information->hProcess = new_handle("process");
    process_information->hThread = new_handle("thread");
    process_information->dwProcessId = next_process_id;
    // The thread id is the process id plus 4.
    process_information->dwThreadId = next_process_id + 4;
    return true;
}

// Step: fail → 0xFFFFFFFF with `error`; value → that suspend count.
std::uint32_t FakePlatform::ResumeThread(Handle thread) {
    record(join("ResumeThread", {label(thread)}));
    if (auto step = next_step("ResumeThread")) {
        if (step->fail) {
            last_error_ = step->error;
            return win::RESUME_THREAD_FAILED;
        }
        if (step->value) return static_cast<std::uint32_t>(*step->value);
    }
    // Default 1: the thread had been suspended once, as in a process created suspended, so this
    // resume lets it run.
    return 1;
}

// Default WAIT_OBJECT_0. Step: value → that result; fail → WAIT_FAILED.
std::uint32_t FakePlatform::WaitForSingleObject(Handle handle, std::uint32_t milliseconds) {
    record(join("WaitForSingleObject", {label(handle), milliseconds == win::INFINITE
                                                           ? std::string("INFINITE")
                                                           : dec(milliseconds)}));
    if (auto step = next_step("WaitForSingleObject")) {
        if (step->fail) {
            last_error_ = step->error;
            return win::WAIT_FAILED;
        }
        if (step->value) return static_cast<std::uint32_t>(*step->value);
    }
    // By default every wait returns at once, as if the object were signalled.
    return win::WAIT_OBJECT_0;
}

bool FakePlatform::TerminateProcess(Handle process, std::uint32_t exit_code) {
    record(join("TerminateProcess", {label(process), hex(exit_code)}));
    if (auto step = next_step("TerminateProcess"); step && step->fail) {
        last_error_ = step->error;
        return false;
    }
    return true;
}

// Default: TRUE with 0. Step: fail → FALSE with `error`; value → the code.
bool FakePlatform::GetExitCodeProcess(Handle process, std::uint32_t* exit_code) {
    // The code is logged as the caller left it before the call.
    record(join("GetExitCodeProcess", {label(process), "code=" + dec(*exit_code)}));
    if (auto step = next_step("GetExitCodeProcess")) {
        if (step->fail) {
            last_error_ = step->error;
            return false;
        }
        // A non-failing step without `value` returns true and leaves *exit_code as the caller set
        // it.
        if (step->value) *exit_code = static_cast<std::uint32_t>(*step->value);
        return true;
    }
    *exit_code = 0;
    return true;
}

bool FakePlatform::CloseHandle(Handle handle) {
    record(join("CloseHandle", {label(handle)}));
    auto it = handles_.find(handle);
    // A close fails for a value the fake never issued, an unowned handle or one already closed.
    // Each case is logged in bad_closes_, and the close count still rises, so a repeated close
    // stays visible.
    if (it == handles_.end() || !it->second.owned || it->second.closes > 0) {
        bad_closes_.push_back(label(handle));
        if (it != handles_.end()) ++it->second.closes;
        last_error_ = win::ERROR_INVALID_HANDLE;
        return false;
    }
    ++it->second.closes;
    close_order_.push_back(it->second.label);
    // Closing an event while an overlapped request using it is still registered is reported as
    // misuse.
    for (const auto& [overlapped, request] : requests_) {
        if (overlapped->hEvent == handle) bad_closes_.push_back("event closed with a request in flight");
    }
    return true;
}

// ---- Overlapped pipe I/O ---------------------------------------------------

Handle FakePlatform::CreateFileW(const char16_t* path, std::uint32_t desired_access,
                                 std::uint32_t share_mode, void* security_attributes,
                                 std::uint32_t creation_disposition, std::uint32_t flags,
                                 Handle template_file) {
    record(join("CreateFileW", {text(path), hex(desired_access), dec(share_mode),
                                pointer(security_attributes), dec(creation_disposition),
                                hex(flags), label(template_file)}));
    if (auto step = next_step("CreateFileW"); step && step->fail) return fail_handle(*step);
    // Every open gives a fresh owned handle labelled "pipe", whatever the path.
    return new_handle("pipe");
}

Handle FakePlatform::CreateEventW(void* security_attributes, bool manual_reset,
                                  bool initial_state, const char16_t* name) {
    record(join("CreateEventW", {pointer(security_attributes), manual_reset ? "TRUE" : "FALSE",
                                 initial_state ? "TRUE" : "FALSE", text(name)}));
    if (auto step = next_step("CreateEventW"); step && step->fail) return fail_handle(*step);
    return new_handle("event");
}

bool FakePlatform::ResetEvent(Handle event) {
    record(join("ResetEvent", {label(event)}));
    // Events hold no state in this fake; waits are decided by steps alone.
    return true;
}

// Default: pending (FALSE, 997). Step: fail with error 997 → pending;
// fail with another error → failure; otherwise TRUE, the byte 'x' stored.
bool FakePlatform::ReadFile(Handle file, void* buffer, std::uint32_t length,
                            std::uint32_t* bytes_read, win::OVERLAPPED* overlapped) {
    record(join("ReadFile", {label(file), pointer(buffer), dec(length), pointer(bytes_read),
                             overlapped ? "ov(event=" + label(overlapped->hEvent) + ")" : "NULL"}));
    // Each request is keyed by its OVERLAPPED address, replacing any earlier one at that address,
    // and stays until GetOverlappedResult collects it or the call fails outright.
    requests_[overlapped] = Request{length, false};
    if (auto step = next_step("ReadFile")) {
        if (step->fail) {
            last_error_ = step->error;
            // A pending failure (997) keeps the request for GetOverlappedResult; any other error
            // drops it, since nothing is in flight.
            if (step->error != win::ERROR_IO_PENDING) requests_.erase(overlapped);
            return false;
        }
        // An immediate success delivers the single byte 'x' but leaves *bytes_read unset, and the
        // request stays registered.
        if (length > 0) *static_cast<char*>(buffer) = 'x';
        return true;
    }
    last_error_ = win::ERROR_IO_PENDING;
    return false;
}

// Default: TRUE, every byte delivered. Step: fail with 997 → pending;
// fail with another error → failure.
bool FakePlatform::WriteFile(Handle file, const void* buffer, std::uint32_t length,
                             std::uint32_t* bytes_written, win::OVERLAPPED* overlapped) {
    const std::string_view bytes(static_cast<const char*>(buffer), length);
    record(join("WriteFile", {label(file), quoted_bytes(bytes), dec(length), pointer(bytes_written),
                              overlapped ? "ov(event=" + label(overlapped->hEvent) + ")" : "NULL"}));
    requests_[overlapped] = Request{length, true};
    if (auto step = next_step("WriteFile"); step && step->fail) {
        last_error_ = step->error;
        if (step->error != win::ERROR_IO_PENDING) requests_.erase(overlapped);
        return false;
    }
    // Only a non-failing call appends to written_; a pending write (a failing step with 997)
    // appends nothing here.
    written_[file].append(bytes);
    return true;
}

// Default 0, the first handle. Step: value → that index; fail → WAIT_FAILED
// with `error`.
std::uint32_t FakePlatform::WaitForMultipleObjects(std::uint32_t count, const Handle* handles,
                                                   bool wait_all, std::uint32_t milliseconds) {
    std::string list = "[";
    for (std::uint32_t i = 0; i < count; ++i) list += (i ? ", " : "") + label(handles[i]);
    list += "]";
    record(join("WaitForMultipleObjects",
                {dec(count), list, wait_all ? "TRUE" : "FALSE",
                 milliseconds == win::INFINITE ? std::string("INFINITE") : dec(milliseconds)}));
    if (auto step = next_step("WaitForMultipleObjects")) {
        if (step->fail) {
            last_error_ = step->error;
            return win::WAIT_FAILED;
        }
        // A value of 1, say, reports the second handle in the array as signalled.
        if (step->value) return static_cast<std::uint32_t>(*step->value);
    }
    return win::WAIT_OBJECT_0;
}

// Default: TRUE with the request's whole length. Step: fail → FALSE with
// `error`; value → that count.
bool FakePlatform::GetOverlappedResult(Handle file, win::OVERLAPPED* overlapped,
                                       std::uint32_t* bytes_transferred, bool wait) {
    record(join("GetOverlappedResult", {label(file), overlapped ? "ov" : "NULL",
                                        "count=" + dec(*bytes_transferred),
                                        wait ? "TRUE" : "FALSE"}));
    // Collecting a request removes it. A call with no registered request is reported in
    // bad_closes_ and defaults to a count of zero.
    auto request = requests_.find(overlapped);
    const std::uint32_t length = request == requests_.end() ? 0 : request->second.length;
    if (request == requests_.end()) bad_closes_.push_back("GetOverlappedResult without a request");
    requests_.erase(overlapped);
    // The request is already gone at this point, even when the step makes the call fail.
    if (auto step = next_step("GetOverlappedResult")) {
        if (step->fail) {
            last_error_ = step->error;
            return false;
        }
        if (step->value) {
            *bytes_transferred = static_cast<std::uint32_t>(*step->value);
            return true;
        }
    }
    *bytes_transferred = length;
    return true;
}

bool FakePlatform::CancelIoEx(Handle file, win::OVERLAPPED* overlapped) {
    record(join("CancelIoEx", {label(file), overlapped ? "ov" : "NULL"}));
    // Cancels nothing: the request stays registered until GetOverlappedResult collects it.
    return true;
}

}  // namespace bjl
