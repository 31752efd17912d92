// The run's warnings: texts for the user, listed in the manifest.
#pragma once

#include <string>
#include <vector>

// Warning texts of the run, in the order they arose.
extern std::vector<std::string> gWarnings;
