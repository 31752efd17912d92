// The assembly walk: turns the document's assembly structure into the flat node list gNodes.
#pragma once

#include "geometry/export.h"

#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>

#include <string>
#include <vector>

struct Node {
  std::string id;        // instance path of labels, unique in a run
  std::string kind;      // "component" or "body"
  std::string name;      // 7-bit display name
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

// Appends a node with default fields; returns its index.
int addNode(const std::string& id, const std::string& kind, const std::string& name, int parent);

// Walks label (a free shape, an assembly, a placed instance or a part) placed at location: appends a
// component node per assembly, splits a part into bodies (solids, free shells, one compound of free
// faces) and hands each to addBody. New nodes hang under parent, with ids below parentId.
void visit(const TDF_Label& label, const TopLoc_Location& location, int parent,
           const std::string& parentId);

// The distinct bodies that a walk of roots from a fresh geometry cache exports, in
// the order it exports them: every shared shape once, a part's loose faces at every visit.
std::vector<BodyToExport> bodiesToExport(const TDF_LabelSequence& roots);
