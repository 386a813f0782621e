#include "platform/win32_platform.h"

int wmain(int, wchar_t**) {
    bjl::win32_platform().ExitProcess(2);
    return 2;
}
