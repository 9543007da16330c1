#include <unistd.h>

#include "player/console.h"

namespace velmora {

void writeStdoutChar(char c) {
    // Errors are ignored, like every console write.
    ssize_t ignored = ::write(1, &c, 1);
    (void)ignored;
}

} // namespace velmora
