// The exact bounding box of a body, which sets its meshing deflection and is reported with its
// properties.
#pragma once

#include <Bnd_Box.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Shape.hxx>

// The box BRepBndLib::AddOptimal (no triangulation, no tolerance) gives for body, whose distinct
// faces are given; the faces are measured in parallel, which matters for freeform bodies.
Bnd_Box exactBox(const TopoDS_Shape& body, const TopTools_IndexedMapOfShape& faces);
