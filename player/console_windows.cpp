#include <windows.h>

#include "player/console.h"

namespace velmora {

void writeStdoutChar(char c) {
    // The handle is fetched for every character, and errors are ignored.
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD written = 0;
    // WriteConsoleA reaches only a console; redirected output still gets
    // the text, as on other systems.
    if (!WriteConsoleA(out, &c, 1, &written, nullptr)) WriteFile(out, &c, 1, &written, nullptr);
}

} // namespace velmora
