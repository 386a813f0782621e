// Stands in for a launcher that rejects its command line: it writes one
// usage line to standard error and exits 2 without connecting, so the
// controller library can be shown not to hang on such a launcher.

#include <windows.h>

int wmain() {
    static const char line[] =
        "missing --control: brevant-job-launcher --control <pipe> [--verbatim] -- <program> "
        "<args...>\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof line - 1, &written, nullptr);
    ExitProcess(2);
}
