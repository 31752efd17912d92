#include "package/manifest.h"

std::vector<std::string> gWarnings;
