// The manifest: the package's index, written last by a successful run.
#pragma once

#include <string>
#include <vector>

// Warning texts of the run, in the order they arose; listed in the manifest.
extern std::vector<std::string> gWarnings;

// The last component of a path, after whichever of '/' and '\\' comes last; the whole path when it
// has neither.
std::string sourceFileName(const std::string& inputPath);

// The whole of manifest.json, one line: source, units, model box (gBox), counts, every recorded
// chunk and every warning.
std::string manifestText(const std::string& inputPath, const std::string& sourceUnits,
                         int componentCount, int bodyCount);

// Removes a manifest.json left in the output directory by an earlier run, before this run writes
// any file, so that a manifest present always describes the files written with it.
void dropManifest();

// Writes manifest.json so that it appears complete or not at all: through a temporary file in the
// output directory, renamed into place. False, with the temporary file removed, when either step
// fails.
bool writeManifest(const std::string& inputPath, const std::string& sourceUnits, int componentCount,
                   int bodyCount);
