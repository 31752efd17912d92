// Body properties: volume, area and centre of mass of one exported body, its record in
// gGeomInfo, the "props" object of its topology document and its diagnostic line.
#pragma once

#include <TopoDS_Shape.hxx>
#include <gp_XYZ.hxx>

#include <map>
#include <string>

struct GeomInfo {
  std::string part;   // reserved, always empty
  std::string shape;  // reserved, always empty
  double volume = 0.0;
  double area = 0.0;
};

// What is known of every exported geometry, by geometry id.
extern std::map<std::string, GeomInfo> gGeomInfo;

struct BodyProps {
  double volume = 0.0;
  double area = 0.0;
  gp_XYZ centroid;
  double box[6] = {0, 0, 0, 0, 0, 0};  // xmin, ymin, zmin, xmax, ymax, zmax
};

// Volume and centre of mass of the body; area and box are the caller's, who has them already.
BodyProps bodyProps(const TopoDS_Shape& body, double area, const double box[6]);

// The "props" object of the topology document.
std::string propsJson(const BodyProps& p);

// "body faces=<n> V=<volume> bbox <dx> x <dy> x <dz>" and a line feed.
std::string debugLine(std::size_t faceCount, const BodyProps& p);
