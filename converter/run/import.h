// STEP import: reads the file into an XCAF document in the code page its bytes suggest, detects the
// declared length unit and publishes the document's shape, colour and material tools
// (base/model.h).
#pragma once

#include "base/model.h"

#include <string>

enum ImportOutcome { kImportDone, kImportNotRead, kImportTransferFailed };

// Reads and transfers path; anything but a regular file (or a link to one) counts as not read. On kImportDone the document stays alive for the rest of the process,
// the three tools are set and sourceUnits is one of "mm", "cm", "m", "in", "ft".
// Kernel faults (including memory faults the kernel turns into exceptions) never leave this
// function: a fault while reading counts as not read, one in the transfer as transfer failed,
// after the fallbacks described in import.cpp.
ImportOutcome importStep(const std::string& path, std::string& sourceUnits);

// The package's name for a declared length unit such as "millimetre", "INCH" or "FOOT".
std::string sourceUnitOf(const std::string& lengthUnitName);
