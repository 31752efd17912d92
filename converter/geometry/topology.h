// The topology document of one body: a record per face and per edge, naming the triangles and
// segments each contributed to the body's GLB, plus the vertex points and the body properties.
#pragma once

#include <BRepAdaptor_Surface.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>

#include <TopTools_IndexedMapOfShape.hxx>

#include <cstdint>
#include <string>
#include <vector>

// The area of every face of the map, in map order, measured in parallel.
std::vector<double> faceAreas(const TopTools_IndexedMapOfShape& faces);

// {"s":..,"c":..,"area":..,"t":..,...} for a face whose unrestricted adaptor is surface, ending in
// "color":[r,g,b] when the face has a colour of its own (color, three sRGB components).
std::string faceRecord(const TopoDS_Face& face, const BRepAdaptor_Surface& surface, bool reversed,
                       std::uint32_t first, std::uint32_t count, double area,
                       const double* color = nullptr);

// {"s":..,"c":..,"len":..,"p0":..,"p1":..,"t":..,...} for an edge that is not degenerated.
std::string edgeRecord(const TopoDS_Edge& edge, std::uint32_t first, std::uint32_t count);

// The vertex points of the body, comma-separated, without brackets.
std::string vertexList(const TopoDS_Shape& body);

// The whole document from its ready-made parts.
std::string topologyDocument(const std::string& props, const std::string& faces,
                             const std::string& edges, const std::string& vertices);
