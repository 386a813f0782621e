// The least a program can do to start a child and outlive it: create it
// from the rest of its own command line with the same standard handles,
// wait for it, and exit with its status. The launch benchmark times it
// beside the launcher, as the floor that any starter in between pays for
// the second process.

#include <windows.h>

#include <string>

namespace {

/// The command line after this program's own name, as the launcher's
/// splitting reads the first element: quotes toggle, nothing is escaped.
std::wstring rest_of_command_line() {
    const wchar_t* text = GetCommandLineW();
    bool quoted = false;
    for (; *text != L'\0'; ++text) {
        if (*text == L'"') quoted = !quoted;
        if (!quoted && (*text == L' ' || *text == L'\t')) break;
    }
    while (*text == L' ' || *text == L'\t') ++text;
    return text;
}

}  // namespace

int wmain() {
    std::wstring command_line = rest_of_command_line();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // The standard handles the bench gives are inheritable, and nothing else is.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &child)) {
        return 1;
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}
