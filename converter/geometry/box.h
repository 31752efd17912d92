// The exact bounding box of a body, which sets its meshing deflection and is reported with its
// properties.
#pragma once

#include <Bnd_Box.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <vector>

// The box BRepBndLib::AddOptimal (no triangulation, no tolerance) gives for body, whose distinct
// faces are given; the faces are measured in parallel, which matters for freeform bodies.
Bnd_Box exactBox(const TopoDS_Shape& body, const TopTools_IndexedMapOfShape& faces);

// Whether the kernel finds each coordinate of the face's exact box from that coordinate of the
// face's points alone, so that two copies of the face moved alike along an axis get the same bits
// there.
bool boxedAxisByAxis(const TopoDS_Face& face);

// The exact box of each of the given faces, measured in parallel, the costliest first.
std::vector<Bnd_Box> faceBoxes(const TopTools_IndexedMapOfShape& faces);

// exactBox from the exact boxes of the body's distinct faces.
Bnd_Box exactBoxFrom(const TopoDS_Shape& body, const std::vector<Bnd_Box>& faceBoxes);

// The box of a face's edges that the kernel narrows a face not boxed axis by axis to, side by side;
// false when an edge has no curve in space, which kernel versions treat differently.
bool edgesBox(const TopoDS_Face& face, Bnd_Box& box);
