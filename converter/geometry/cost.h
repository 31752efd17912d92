// What the export of a face or a body costs, as estimates to order work by: the costliest work
// starts first, so that no core is left alone with it at the end. Nothing made depends on the
// order, only when it is done.
#pragma once

#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <vector>

// The points of a face's surface the kernel's evaluation combines: 1 for a surface in closed form,
// the poles of one patch of a B-spline or Bezier surface, those of its basis for a surface built
// on another surface or on a curve.
double evaluationCost(const TopoDS_Face& face);

// What measuring the face costs, its exact box or its area: both walk its edges and search or
// integrate its surface patch by patch, each step evaluating the surface.
double faceCost(const TopoDS_Face& face);

// What exporting the body costs: measuring each distinct face, and meshing it, where the mesher
// recovers each boundary link against the others, about the square of the face's edges.
double bodyCost(const TopoDS_Shape& body);

// The costs of the given faces, by their position in the map.
std::vector<double> faceCosts(const TopTools_IndexedMapOfShape& faces);

// The numbers 1 to costs.size() with the largest cost first; equal costs keep their order.
std::vector<int> largestFirst(const std::vector<double>& costs);
