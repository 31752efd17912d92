// The manifest: the package's index, written last by a successful run.
#pragma once

#include <string>
#include <vector>

// Warning texts of the run, in the order they arose; listed in the manifest.
extern std::vector<std::string> gWarnings;
