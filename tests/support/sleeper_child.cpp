// A child for the Windows tests. It runs its arguments as a script of
// actions, left to right, and leaves what it sees in files, never on a pipe:
//
//   touch PATH          create an empty file at PATH
//   pid PATH            write its own process id to PATH
//   handle VALUE PATH   write "valid" or "invalid" to PATH: whether VALUE
//                       (decimal) is a handle of this process
//   std PATH            write its three standard handle values (decimal)
//                       and what standard input holds to PATH, then write
//                       "to-out" to standard output and "to-err" to error
//   sleep MS            sleep MS milliseconds
//   spawn ARGS...       start another copy of itself running ARGS (it
//                       inherits nothing) and go on without waiting
//   exit CODE           end with CODE (decimal)
//
// Each file is written under a temporary name and then renamed, so that a
// test polling for it never reads it half written.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void write_file(const std::wstring& path, const std::string& content) {
    const std::wstring temporary = path + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(90);
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) ExitProcess(91);
}

std::string read_some(HANDLE file) {
    char buffer[64];
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return "";
    return std::string(buffer, read);
}

void write_to(HANDLE file, const std::string& text) {
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string handle_value(HANDLE handle) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

void spawn(int argc, wchar_t** argv, int first) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command_line = L"\"" + std::wstring(self) + L"\"";
    for (int i = first; i < argc; ++i) command_line += L" \"" + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        ExitProcess(92);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring action = argv[i];
        auto next = [&]() -> std::wstring {
            if (i + 1 >= argc) ExitProcess(93);
            return argv[++i];
        };
        if (action == L"touch") {
            write_file(next(), "");
        } else if (action == L"pid") {
            write_file(next(), std::to_string(GetCurrentProcessId()));
        } else if (action == L"handle") {
            const auto value = std::wcstoull(next().c_str(), nullptr, 10);
            HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
            DWORD flags = 0;
            const bool valid = GetHandleInformation(handle, &flags) != FALSE;
            write_file(next(), valid ? "valid" : "invalid");
        } else if (action == L"std") {
            const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
            const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
            write_file(next(), handle_value(in) + " " + handle_value(out) + " " +
                                   handle_value(err) + " " + read_some(in));
            write_to(out, "to-out");
            write_to(err, "to-err");
        } else if (action == L"sleep") {
            Sleep(static_cast<DWORD>(std::wcstoul(next().c_str(), nullptr, 10)));
        } else if (action == L"spawn") {
            spawn(argc, argv, i + 1);
            break;
        } else if (action == L"exit") {
            ExitProcess(static_cast<UINT>(std::wcstoul(next().c_str(), nullptr, 10)));
        } else {
            ExitProcess(94);
        }
    }
    return 0;
}
