// SPDX-License-Identifier: GPL-3.0-or-later
// harmpack's work on one file: load a "simple" or "compressed" analysis and replace the file by
// its "compact" form.
#pragma once

#include <string>

#include "analysis/harmonic_loader.h"

enum class PackLoad { Loaded, NotAvailable, AlreadyCompact, NotConvertible, CannotProcess, BadHeader, WrongKind };

struct PackLoadResult {
    PackLoad load = PackLoad::Loaded;
    veska::HarmonicLoadResult detail;  // the header's failure, short phases, the frame cut short
};

// Loads every harmonic (column 0 holds the record's pair only when the file has no harmonics)
// without printing or exiting, for loadForPacking and for fuzzing.
PackLoadResult readForPacking(const std::string &path, veska::HarmonicData &data);

// The same, printing the loader's messages on standard output; a header that cannot be read prints
// its message and ends the process with status 1 (BadHeader is never returned).
PackLoad loadForPacking(const std::string &path, veska::HarmonicData &data);

// Prints the message of a failed load (nothing for Loaded). A file shorter than its header says is
// CannotProcess.
void reportPackLoad(PackLoad result, const std::string &path, const veska::AnalysisHeader &header);

// The number of harmonics written: the count asked, at most what lies below half the sample rate
// and at most what the file holds; a negative count keeps none.
int harmonicsToKeep(const veska::AnalysisHeader &header, int requestedCount);

// Writes the "compact" form beside the file and renames it into place, so a failure at any point
// leaves the original as it was. Prints its progress and failures; false when the file was not
// replaced.
bool writeCompactFile(const std::string &path, const veska::HarmonicData &data, int requestedCount);
