// The body export: meshes one unique body, writes its GLB file and topology document, and
// answers later instances of the same shared shape from the geometry cache.
#pragma once

#include <Bnd_Box.hxx>
#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>

#include <map>
#include <string>

struct CachedGeom {
  // Held so that the shape outlives the run: a freed shape's address could otherwise be taken
  // by a later, different shape and be answered with the wrong geometry.
  Handle(TopoDS_TShape) shape;
  std::string id;  // geometry id, or "" when the shape gave nothing to export
  Bnd_Box box;     // the body's exact box in its own frame, when it has an id
};

// Every shared shape met so far, by the address of its TShape.
extern std::map<const TopoDS_TShape*, CachedGeom> gGeomCache;

// Exports body (its own location already reset to the identity) once per shared shape and returns
// its geometry id, or "" when it has no triangle or could not be exported (with a warning). Faces
// take their own colours from the sub-shape labels of part, where inPart places the body.
std::string buildGeom(const TopoDS_Shape& body, const TDF_Label& part = TDF_Label(),
                      const TopLoc_Location& inPart = TopLoc_Location());

// Chordal deflection for a body whose bounding box has this diagonal.
double linearDeflection(double diagonal);
