// The manifest: the package's index, written last by a successful run.
#pragma once

#include "base/warnings.h"

#include <Bnd_Box.hxx>

#include <cstdint>
#include <string>

// What the run made of the model, for the manifest's box and counts.
struct ModelSummary {
  int componentCount = 0;
  int bodyCount = 0;
  Bnd_Box box;  // of every placed body instance; void when there is none
  std::uint64_t triangles = 0;
};

// The last component of a path, after whichever of '/' and '\\' comes last; the whole path when it
// has neither.
std::string sourceFileName(const std::string& inputPath);

// The members of a warning's cause in JSON, without braces: kind, severity ("incomplete" or
// "note") and the members of its kind. The manifest puts the warning's index before them, the
// cause lines on standard error its text.
std::string causeMembers(const Cause& cause);

// The whole of manifest.json, one line: source (the file name with bytes that are not UTF-8 as
// '?'), units, the model's box and counts, every recorded chunk and every warning; then the causes
// of warnings, only where the run knows any, so that other manifests stay as they were.
std::string manifestText(const std::string& inputPath, const std::string& sourceUnits,
                         const ModelSummary& model);

// Removes whatever entry called manifest.json an earlier run or anyone else left in the output
// directory, before this run reads its input, so that a manifest present always describes the files
// written with it and a failed run leaves none. False when such an entry cannot be removed.
bool dropManifest();

// Writes manifest.json through writeWhole: complete or not at all. False when that fails.
bool writeManifest(const std::string& inputPath, const std::string& sourceUnits,
                   const ModelSummary& model);
