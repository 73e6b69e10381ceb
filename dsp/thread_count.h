// SPDX-License-Identifier: GPL-3.0-or-later
// How many threads the analysers spread their frames over.
#pragma once

namespace veska {

// The count VESKA_THREADS asks for (a whole number from 1 to 256), else the machine's cores, at
// most 8.
int analysisThreadCount();

}  // namespace veska
