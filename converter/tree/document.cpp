#include "tree/document.h"

#include "geometry/props.h"
#include "package/files.h"
#include "package/json.h"
#include "tree/names.h"
#include "tree/walk.h"

#include <vector>

void finaliseTree()
{
  const int n = static_cast<int>(gNodes.size());
  std::vector<int> childCount(n, 0), lastChild(n, -1);
  for (int j = 0; j < n; ++j)
    if (gNodes[j].parent >= 0) {
      ++childCount[gNodes[j].parent];
      lastChild[gNodes[j].parent] = j;
    }

  // Removing a node changes the merge test of its parent alone, and a parent always precedes its
  // children, so one pass in list order that lets each node swallow its chain of needless only
  // children gives what restarting from the top after every removal would.
  std::vector<int> absorbedBy(n, -1);
  for (int i = 0; i < n; ++i) {
    if (absorbedBy[i] >= 0 || gNodes[i].kind != "component")
      continue;
    while (childCount[i] == 1) {
      int k = lastChild[i];
      if (gNodes[k].kind != "component" || !genericName(gNodes[k].name, gNodes[i].name))
        break;
      absorbedBy[k] = i;
      childCount[i] = childCount[k];
      lastChild[i] = lastChild[k];
    }
  }

  // A node that absorbs others is never absorbed itself, so one lookup finds a child's new parent.
  std::vector<int> newIndex(n, -1);
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    if (absorbedBy[i] >= 0)
      continue;
    newIndex[i] = kept;
    Node& node = gNodes[i];
    if (node.parent >= 0) {
      int p = absorbedBy[node.parent] >= 0 ? absorbedBy[node.parent] : node.parent;
      node.parent = newIndex[p];
    }
    if (kept != i)
      gNodes[kept] = std::move(node);
    ++kept;
  }
  gNodes.resize(kept);
}

namespace {

// tree.json goes out in pieces of about this size: the ids of a deep assembly make it far larger
// than the nodes it describes.
const size_t kPieceBytes = size_t(1) << 20;

void appendBody(std::string& s, const Node& n)
{
  const GeomInfo& info = gGeomInfo[n.geom];
  s += ",\"geom\":\"" + n.geom + "\",\"color\":[";
  for (int c = 0; c < 3; ++c)
    s += (c ? "," : "") + num(n.color[c]);
  s += "],\"matrix\":[";
  for (int m = 0; m < 16; ++m)
    s += (m ? "," : "") + num(n.matrix[m]);
  s += "],\"volume\":" + num(info.volume) + ",\"area\":" + num(info.area);
  if (!n.material.empty() || n.density > 0)
    s += ",\"material\":{\"name\":\"" + esc(n.material) + "\",\"density\":" + num(n.density) + "}";
}

void appendNode(std::string& s, const Node& n)
{
  s += "{\"id\":\"";
  s += esc(pathText(n.id));
  s += "\",\"parent\":" + std::to_string(n.parent) + ",\"kind\":\"" + n.kind + "\",\"name\":\"" +
       esc(n.name) + "\"";
  // Hosts read name; the whole name goes beside it only where it says more.
  if (!n.label.empty() && n.label != n.name)
    s += ",\"label\":\"" + esc(n.label) + "\"";
  // Files often repeat the name as the id; an id of its own, a part number, goes beside them.
  if (!n.partId.empty() && n.partId != n.name && n.partId != n.label)
    s += ",\"partId\":\"" + esc(n.partId) + "\"";
  if (n.kind == "body")
    appendBody(s, n);
  else
    s += ",\"bodies\":" + std::to_string(n.bodies);
  s += '}';
}

}  // namespace

std::string nodeJson(const Node& n)
{
  std::string s;
  appendNode(s, n);
  return s;
}

void writeTree()
{
  PieceFile file;
  if (!startFile(file, "tree.json"))
    return;
  std::string s = "{\"formatVersion\":1,\"nodes\":[";
  for (size_t i = 0; i < gNodes.size(); ++i) {
    if (i)
      s += ',';
    appendNode(s, gNodes[i]);
    if (s.size() >= kPieceBytes) {
      addPiece(file, s);
      s.clear();
    }
  }
  s += "]}";
  addPiece(file, s);
  finishFile(file, "tree");
}
