// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/thread_count.h"

#include <cstdlib>
#include <thread>

namespace veska {

// Takes the thread count from the environment when it is usable, else from the hardware.
int analysisThreadCount()
{
    if (const char *text = std::getenv("VESKA_THREADS")) {
        char *end = nullptr;
        const long asked = std::strtol(text, &end, 10);
        // Text without digits or with a tail, such as "8x", falls through to the core count.
        if (end != text && *end == '\0' && asked >= 1 && asked <= 256) return int(asked);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    if (cores == 0) return 1;
    return cores < 8 ? int(cores) : 8;
}

}  // namespace veska
