// The body export: meshes one unique body, writes its GLB file and topology document, and
// answers later instances of the same shared shape from the geometry cache.
#pragma once

#include "geometry/colours.h"

#include <Bnd_Box.hxx>
#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CachedGeom {
  // Held so that the shape outlives the run: a freed shape's address could otherwise be taken
  // by a later, different shape and be answered with the wrong geometry.
  Handle(TopoDS_TShape) shape;
  std::string id;  // geometry id, or "" when the shape gave nothing to export
  Bnd_Box box;     // the body's exact box in its own frame, when it has an id
};

// Every shared shape met so far, by the address of its TShape.
extern std::map<const TopoDS_TShape*, CachedGeom> gGeomCache;

// A body as the walk hands it to the export: its location reset, the part whose sub-shape labels
// may colour its faces, and its placement in that part.
struct BodyToExport {
  TopoDS_Shape body;
  TDF_Label part;
  TopLoc_Location inPart;
};

// Everything the export of one body produces, before any of it is recorded in the run.
struct BodyResult {
  bool exported = false;   // false when the body was skipped
  std::string warning;     // why it was skipped
  std::string glb;         // the GLB file
  std::string topo;        // the topology document
  std::string glbId;       // the geometry id the GLB alone gives
  std::string topoDigest;  // SHA-256 of the topology document
  std::string debugLine;   // the diagnostic line, when KESTRO_DEBUG is set
  double volume = 0.0;
  double area = 0.0;
  bool faceColoured = false;
  double faceColour[3] = {0, 0, 0};
  std::uint64_t triangles = 0;
  std::vector<int> holes;  // faces with an area but no triangles, by position in the topology document
  double holesArea = 0.0;  // their area
  Bnd_Box box;  // the body's exact box in its own frame
};

// The own colour of every face of the body, in the order of its face map, from the document: the
// one part of an export that reads the document, so it stays on the walk's thread.
std::vector<FaceColour> coloursOfFaces(const BodyToExport& body);

// Exports body (its location reset) with the given face colours without touching any run-wide
// state, so that it can run on any thread; kernel failures, memory faults included, give a
// skipped result.
BodyResult guardedExport(const TopoDS_Shape& body, const std::vector<FaceColour>& colours);

// Exports body (its own location already reset to the identity) once per shared shape and returns
// its geometry id, or "" when it has no triangle or could not be exported. Faces take their own
// colours from the sub-shape labels of part, where inPart places the body. A body skipped, or
// exported without some of its faces, gets a warning that gives its name and why.
std::string buildGeom(const TopoDS_Shape& body, const TDF_Label& part = TDF_Label(),
                      const TopLoc_Location& inPart = TopLoc_Location(),
                      const std::string& name = "");

// Whether a body of the run was skipped for lack of memory: a model left without bodies that way is
// not an empty model.
bool bodiesLackedMemory();

// Chordal deflection for a body whose bounding box has this diagonal.
double linearDeflection(double diagonal);
