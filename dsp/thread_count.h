// SPDX-License-Identifier: GPL-3.0-or-later
// How many threads the analysers spread their frames over.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace veska {

// The count VESKA_THREADS asks for (a whole number from 1 to 256), else the machine's cores, at
// most 8.
int analysisThreadCount();

// Starts a thread, or says that the system refused one (a limit on processes or memory): the
// analysers then go on with the threads they have, the calling one at least.
template <class... Args>
bool tryStartThread(std::thread &thread, Args &&...args)
{
    try {
        thread = std::thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error &) {
        return false;
    }
}

}  // namespace veska
