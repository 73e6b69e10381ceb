// The header report trackview and trackchart print before their first picture.
#pragma once

#include "analysis/header.h"

// Prints the report; a sample rate of 0 becomes defaultRateHz (the rate the pictures then use).
// trackview ends the report with an empty line, trackchart does not.
void reportPlotHeader(AnalysisHeader &header, float defaultRateHz, bool emptyLineAfter);
