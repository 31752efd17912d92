/*
 * Builds one JSON object per event as a string and hands it to progressObject; without gProgress
 * nothing is built. A body's line joins the node in gNodes, the file entries found by name in
 * gChunks and the box passed in. A body's chunks must therefore be in gChunks before announceBody
 * runs, or its files are missing from the line.
 */
#include "tree/announce.h"

#include "base/progress.h"
#include "package/files.h"
#include "package/json.h"
#include "tree/document.h"
#include "tree/walk.h"

#include <string>
#include <unordered_map>

namespace {

// The last chunk written under each file name, and how many of gChunks are counted in it: a file
// written twice holds its second writing.
std::unordered_map<std::string, size_t> lastChunk;
size_t chunksSeen = 0;

const Chunk* chunkNamed(const std::string& name)
{
  // Takes in only the chunks added since the last call, so repeated calls pass over gChunks once.
  // A later position replaces an earlier one: for a name at 2 and 5, 5 is kept. This relies on
  // gChunks only growing at its end.
  for (; chunksSeen < gChunks.size(); ++chunksSeen)
    lastChunk[gChunks[chunksSeen].fileName] = chunksSeen;
  const auto found = lastChunk.find(name);
  return found == lastChunk.end() ? nullptr : &gChunks[found->second];
}

std::string fileJson(const std::string& name)
{
  const Chunk* c = chunkNamed(name);
  if (!c)
    return "";
  return "{\"name\":\"" + esc(c->fileName) + "\",\"bytes\":" + std::to_string(c->bytes) +
         ",\"sha256\":\"" + c->digest + "\"}";
}

std::string boxJson(const Bnd_Box& box)
{
  // Get throws on a void box, so that case is answered first.
  if (box.IsVoid())
    return "null";
  double b[6];
  // The three minima come first, then the three maxima, each widened by the box's gap.
  box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
  std::string s = "[";
  for (int i = 0; i < 6; ++i)
    s += (i ? "," : "") + num(b[i]);
  return s + "]";
}

// Leaves the two outer objects open, so that a caller can add members after the node before
// closing them with "}}".
std::string nodeLine(const char* kind, int index)
{
  return std::string("{\"") + kind + "\":{\"index\":" + std::to_string(index) +
         ",\"node\":" + nodeJson(gNodes[index]);
}

std::string outlineJson(const OutlineNode& n)
{
  std::string s = "{\"id\":\"" + esc(n.id) + "\",\"parent\":" + std::to_string(n.parent) +
                  ",\"kind\":\"" + n.kind + "\",\"name\":\"" + esc(n.name) + "\"";
  // A line without a label means that it is empty or equal to the name.
  if (!n.label.empty() && n.label != n.name)
    s += ",\"label\":\"" + esc(n.label) + "\"";
  return s + "}";
}

}  // namespace

void announceStructure(const TDF_LabelSequence& roots)
{
  if (!gProgress)
    return;
  std::string line = "{\"structure\":{\"nodes\":[";
  bool first = true;
  for (const OutlineNode& n : outlineOf(roots)) {
    line += (first ? "" : ",") + outlineJson(n);
    first = false;
  }
  progressObject(line + "]}}");
}

void announceComponent(int index)
{
  if (gProgress)
    progressObject(nodeLine("component", index) + "}}");
}

void announceBody(int index, const Bnd_Box& box)
{
  if (!gProgress)
    return;
  const std::string& geom = gNodes[index].geom;
  std::string files;
  for (const std::string& name : {"geom-" + geom + ".glb", "topo-" + geom + ".json"}) {
    const std::string f = fileJson(name);
    // The comma depends on what is already written, not on the position, so a skipped first file
    // leaves no stray comma.
    if (!f.empty())
      files += (files.empty() ? "" : ",") + f;
  }
  progressObject(nodeLine("body", index) + ",\"files\":[" + files + "],\"box\":" + boxJson(box) +
                 "}}");
}
