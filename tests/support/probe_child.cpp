// The child the end-to-end tests start through the launcher. It tells what
// it received and does what its environment asks, so that its command line
// stays exactly what the launcher built:
//   BJL_PROBE_REPORT   file to write the report to (written whole, then renamed)
//   BJL_PROBE_SPAWN    "1": start a grandchild (this program, sleeping) first
//   BJL_PROBE_SLEEP_MS sleep this long before exiting
//   BJL_PROBE_EXIT     exit code, decimal or 0x-hex
//   BJL_PROBE_ROLE     "grandchild": only sleep, for a minute
// The report has one line each: pid, grandchild pid (or 0), the command
// line as hex UTF-16 code units, and each C runtime argv element likewise.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring env(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n == 0 || n >= 32768 ? std::wstring() : std::wstring(buffer, n);
}

std::string hex_units(const wchar_t* text) {
    std::string out;
    char digits[8];
    for (; *text != 0; ++text) {
        std::snprintf(digits, sizeof digits, "%04x", static_cast<unsigned>(*text));
        out += digits;
    }
    return out;
}

DWORD start_grandchild() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"BJL_PROBE_ROLE", L"grandchild");
    std::wstring command_line = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return 0;
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

void write_report(const std::wstring& path, const std::string& text) {
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (env(L"BJL_PROBE_ROLE") == L"grandchild") {
        Sleep(60000);
        return 0;
    }
    const DWORD grandchild = env(L"BJL_PROBE_SPAWN") == L"1" ? start_grandchild() : 0;

    std::string report = "pid=" + std::to_string(GetCurrentProcessId()) + "\n";
    report += "grandchild=" + std::to_string(grandchild) + "\n";
    report += "cmdline=" + hex_units(GetCommandLineW()) + "\n";
    for (int i = 0; i < argc; ++i) report += "argv=" + hex_units(argv[i]) + "\n";
    if (const std::wstring path = env(L"BJL_PROBE_REPORT"); !path.empty()) write_report(path, report);

    if (const std::wstring sleep = env(L"BJL_PROBE_SLEEP_MS"); !sleep.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(sleep.c_str(), nullptr, 10)));
    }
    const std::wstring code = env(L"BJL_PROBE_EXIT");
    ExitProcess(code.empty() ? 0 : static_cast<UINT>(std::wcstoul(code.c_str(), nullptr, 0)));
}
