// Body instances: each solid, free shell or free-face compound met by the walk at one placement.
#pragma once

#include <Bnd_Box.hxx>
#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>

#include <string>
#include <vector>

// Union of the exact boxes of all placed body instances, once settleModelBox has run.
extern Bnd_Box gBox;

// One body instance that got a geometry id: the body as the walk met it, its placement, and the
// exact box of the exported body in its own frame.
struct PlacedBody {
  TopoDS_Shape body;
  TopLoc_Location location;
  Bnd_Box bodyBox;
};

// Instances placed since the last settleModelBox.
extern std::vector<PlacedBody> gPlaced;

// Exports the body (once per shared shape) and appends its body node under parent, with its path id
// (a position in gPathIds), names and part id (Node), placement, colour and material; records the
// instance in gPlaced and grows the ancestors' body counts. Appends nothing when the body has no
// triangle.
void addBody(const TopoDS_Shape& body, const TopLoc_Location& location, const TDF_Label& part,
             const TDF_Label& instance, int id, const std::string& name, const std::string& label,
             const std::string& partId, int parent);

// The exact box of one placed instance.
Bnd_Box instanceBox(const PlacedBody& placed);

// Grows gBox by every instance in gPlaced, measuring exactly only the instances (and, in rows, the
// faces) that could reach past the others, and empties gPlaced. Gives the same box, bit for bit, as
// adding every instanceBox.
void settleModelBox();
