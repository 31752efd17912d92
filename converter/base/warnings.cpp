/*
 * Appends each warning's text and cause, linked by the index the text is about to get.
 */
#include "base/warnings.h"

std::vector<std::string> gWarnings;
std::vector<Cause> gCauses;

void addWarning(const std::string& text, Cause cause)
{
  cause.warning = gWarnings.size();
  gWarnings.push_back(text);
  gCauses.push_back(std::move(cause));
}
