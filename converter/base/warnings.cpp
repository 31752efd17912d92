/*
 * Defines the single warning list, empty at start, without any locking.
 */
#include "base/warnings.h"

std::vector<std::string> gWarnings;
