// The assembly walk: turns the document's assembly structure into the flat node list gNodes.
#pragma once

#include "geometry/export.h"

#include <NCollection_DataMap.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_OrientedShapeMapHasher.hxx>
#include <TopoDS_Shape.hxx>

#include <string>
#include <vector>

// Node ids are instance paths of labels: every id but a root's is the id of the node the walk
// stood in plus one more step, so the ids of a deep assembly repeat long beginnings. Each id is
// kept once, as the id it extends and the text it adds.
struct PathId {
  int base = -1;     // position in gPathIds of the id this one extends, -1 for none
  std::string tail;  // the text it adds
};

// Every id made in the run; only grows, so an id outlives a node the tidy-up removes.
extern std::vector<PathId> gPathIds;

// Appends the id made of base's text (nothing for -1) followed by tail; returns its position.
int extendPath(int base, const std::string& tail);

// The whole text of the id at position id.
std::string pathText(int id);

struct Node {
  int id = -1;           // position in gPathIds of the instance path, unique in a run
  std::string kind;      // "component" or "body"
  std::string name;      // 7-bit display name
  std::string label;     // the whole name in UTF-8 (empty for a made-up name); written where it differs
  std::string partId;    // the file's own id of the part or assembly; written where it says more than the names
  std::string geom;      // geometry id (bodies)
  std::string material;  // material name (bodies)
  int parent = -1;       // index in gNodes, -1 for a root
  double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // row-major placement
  double color[3] = {0.72, 0.76, 0.81};
  int bodies = 0;         // body nodes anywhere below
  double density = 0.0;  // material density (bodies)
};

// Every node, parents before their children.
extern std::vector<Node> gNodes;

// The bodies of every part shape met in the run. The compound of a part's loose faces is thus made
// once, and every instance of the part shares it like a solid: its geometry is exported once.
extern NCollection_DataMap<TopoDS_Shape, std::vector<TopoDS_Shape>, TopTools_OrientedShapeMapHasher>
    gPartBodies;

// Appends a node with default fields; returns its index.
int addNode(int id, const std::string& kind, const std::string& name, int parent);

// Walks label (a free shape, an assembly, a placed instance or a part) placed at location: appends a
// component node per assembly, splits a part into bodies (solids, free shells, one compound of free
// faces) and hands each to addBody. New nodes hang under parent, with ids that extend parentId (a
// position in gPathIds, -1 at a free shape).
void visit(const TDF_Label& label, const TopLoc_Location& location, int parent, int parentId);

// The distinct bodies that a walk of roots from a fresh geometry cache exports, in
// the order it exports them: every shared shape once, the compound of a part's loose faces too.
std::vector<BodyToExport> bodiesToExport(const TDF_LabelSequence& roots);

// A node as the walk will make it, known before any body is exported: the walk leaves out the
// bodies that get no triangle, and an unnamed component after them is numbered by the nodes made.
struct OutlineNode {
  std::string id;     // the instance path, as tree.json writes it
  int parent = -1;    // index in the outline, -1 for a root
  const char* kind;   // "component" or "body"
  std::string name;   // as Node
  std::string label;  // as Node
};

// The nodes a walk of roots makes, in its order, from the labels alone.
std::vector<OutlineNode> outlineOf(const TDF_LabelSequence& roots);
