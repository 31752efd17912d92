// The run's warnings: texts for the user, listed in the manifest, and what the converter knows of
// their causes, so that a host can tell a model that may be incomplete from notes about it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Warning texts of the run, in the order they arose.
extern std::vector<std::string> gWarnings;

// What a warning means for the model: parts of it may be missing, or nothing is lost and the
// warning is only worth knowing.
enum class Severity { kIncomplete, kNote };

// A warning whose cause the converter can name.
struct Cause {
  size_t warning = 0;              // its index in gWarnings
  std::string kind;                // "code-page", "damaged-file", "missing-files" or "scopes"
  Severity severity = Severity::kIncomplete;
  std::vector<std::string> files;  // missing-files: the files, as the model names them
  int unreadLines = 0;             // damaged-file: lines the reader could not read
  int unresolvedReferences = 0;    // damaged-file: references to entities the file lacks
};

// The causes of the run's warnings, in the order they arose; most warnings have none here.
extern std::vector<Cause> gCauses;

// Adds text to gWarnings and cause, pointed at it, to gCauses.
void addWarning(const std::string& text, Cause cause);
