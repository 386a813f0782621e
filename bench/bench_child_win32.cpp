// The child the launch benchmark starts, directly or through the launcher:
// it exits at once with status 0, or first sleeps for the milliseconds given
// as its one argument. It does nothing else, so that what is measured is the
// cost of starting and ending it.

#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc > 1) Sleep(static_cast<DWORD>(std::wcstoul(argv[1], nullptr, 10)));
    return 0;
}
