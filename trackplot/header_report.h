// SPDX-License-Identifier: GPL-3.0-or-later
// The header report the plotting programs print before their first picture.
#pragma once

#include "analysis/header.h"

namespace veska {

// Prints the report: the title, the instrument, comments and format, the fourth line, then the
// frames and durations. A sample rate of 0 becomes defaultRateHz first (the rate the pictures then
// use). emptyLineAfter ends the report with an empty line.
void reportPlotHeader(AnalysisHeader &header, const char *title, const HeaderLine &fourthLine, float defaultRateHz,
                      bool emptyLineAfter);
// The report of trackview and trackchart: "header data read in", and the sample rate fourth.
void reportPlotHeader(AnalysisHeader &header, float defaultRateHz, bool emptyLineAfter);

}  // namespace veska
