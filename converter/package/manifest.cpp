/*
 * Assembles manifest.json as a single line of JSON from a ModelSummary and the globals gChunks,
 * gWarnings and gCauses, and puts it in the output directory. The text is a snapshot of those
 * globals, so it has to be built after the last package file and the last warning are recorded.
 * writeManifest passes it to writeWhole and not to writeFile, so the manifest gets no chunk and
 * does not list itself.
 */
#include "package/manifest.h"

#include "package/files.h"
#include "package/json.h"

#include <algorithm>
#include <filesystem>

namespace {

// Through u8path like every other path of the run: on Windows a narrow path would be taken in the
// system code page, which cannot spell most output folders.
std::filesystem::path outputPath(const std::string& fileName)
{
  return std::filesystem::u8path(gOut + "/" + fileName);
}

}  // namespace

std::string sourceFileName(const std::string& inputPath)
{
  // Both separators are looked for whatever the platform: "in\sub/part.stp" gives "part.stp", and
  // a path ending in a separator gives an empty name.
  size_t cut = inputPath.find_last_of("/\\");
  return cut == std::string::npos ? inputPath : inputPath.substr(cut + 1);
}

std::string causeMembers(const Cause& c)
{
  std::string s = "\"kind\":\"" + c.kind + "\",\"severity\":\"" +
                  (c.severity == Severity::kNote ? "note" : "incomplete") + "\"";
  if (c.kind == "missing-files") {
    s += ",\"files\":[";
    // validUtf8 comes before esc because esc lets bytes from 0x80 up through, and a stray one
    // would make the JSON invalid.
    for (size_t i = 0; i < c.files.size(); ++i)
      s += (i ? ",\"" : "\"") + esc(validUtf8(c.files[i])) + "\"";
    s += "]";
  }
  if (c.kind == "damaged-file")
    s += ",\"unreadLines\":" + std::to_string(c.unreadLines) +
         ",\"unresolvedReferences\":" + std::to_string(c.unresolvedReferences);
  return s;
}

std::string manifestText(const std::string& inputPath, const std::string& sourceUnits,
                         const ModelSummary& model)
{
  double box[6] = {0, 0, 0, 0, 0, 0};
  // Get raises an exception on a void box, so a model without placed bodies keeps the six zeros.
  if (!model.box.IsVoid())
    model.box.Get(box[0], box[1], box[2], box[3], box[4], box[5]);

  std::string s = "{\"formatVersion\":1,\"converter\":\"kestro-convert 0.3.0\",\"source\":{\"file\":\"" +
                  esc(validUtf8(sourceFileName(inputPath))) + "\",\"format\":\"STEP\",\"units\":\"" + sourceUnits +
                  "\"},\"units\":\"mm\",\"bbox\":[";
  for (int i = 0; i < 6; ++i)
    s += (i ? "," : "") + num(box[i]);
  // uniqueBodies is derived from the chunks: those with a role other than "pmi" are halved,
  // rounding down. Two geometry, two topology and one tree chunk make 5, which gives 2.
  s += "],\"counts\":{\"components\":" + std::to_string(model.componentCount) +
       ",\"bodies\":" + std::to_string(model.bodyCount) +
       ",\"uniqueBodies\":" + std::to_string(static_cast<std::uint64_t>(
           (gChunks.size() - std::count_if(gChunks.begin(), gChunks.end(),
                                           [](const Chunk& c) { return c.role == "pmi"; })) / 2)) +
       ",\"triangles\":" + std::to_string(model.triangles) + "},\"chunks\":[";
  for (size_t i = 0; i < gChunks.size(); ++i) {
    const Chunk& c = gChunks[i];
    s += (i ? ",{\"name\":\"" : "{\"name\":\"") + c.fileName + "\",\"sha256\":\"" + c.digest +
         "\",\"bytes\":" + std::to_string(c.bytes) + ",\"role\":\"" + c.role + "\"}";
  }
  s += "],\"warnings\":[";
  for (size_t i = 0; i < gWarnings.size(); ++i)
    s += (i ? ",\"" : "\"") + esc(gWarnings[i]) + "\"";
  s += "]";
  if (!gCauses.empty()) {
    s += ",\"causes\":[";
    // The "warning" number is a zero-based position in the warnings array above, so both must be
    // written from the same unchanged gWarnings.
    for (size_t i = 0; i < gCauses.size(); ++i)
      s += std::string(i ? "," : "") + "{\"warning\":" + std::to_string(gCauses[i].warning) + "," +
           causeMembers(gCauses[i]) + "}";
    s += "]";
  }
  s += "}";
  return s;
}

bool dropManifest()
{
  // A link or any other non-directory entry under the name goes too, so that after a failed run
  // nothing called manifest.json is left to be taken for the result.
  return removeEntry(outputPath("manifest.json"));
}

bool writeManifest(const std::string& inputPath, const std::string& sourceUnits,
                   const ModelSummary& model)
{
  return writeWhole(gOut + "/manifest.json", manifestText(inputPath, sourceUnits, model));
}
