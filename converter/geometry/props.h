// Body properties: volume, area and centre of mass of one exported body, its record in
// gGeomInfo, the "props" object of its topology document and its diagnostic line.
#pragma once

#include <GProp_GProps.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_XYZ.hxx>

#include <future>
#include <map>
#include <string>

struct GeomInfo {
  std::string part;   // reserved, always empty
  std::string shape;  // reserved, always empty
  double volume = 0.0;
  double area = 0.0;
  // The colour covering the largest area among the faces with a colour of their own, if any.
  bool faceColoured = false;
  double faceColour[3] = {0, 0, 0};
};

// What is known of every exported geometry, by geometry id.
extern std::map<std::string, GeomInfo> gGeomInfo;

struct BodyProps {
  double volume = 0.0;
  double area = 0.0;
  gp_XYZ centroid;
  double box[6] = {0, 0, 0, 0, 0, 0};  // xmin, ymin, zmin, xmax, ymax, zmax
};

// Computes the body's volume properties, on a thread of its own (std::launch::async) so that they
// overlap the rest of the export, or when the result is first waited for (std::launch::deferred);
// the body must not change until then. A kernel failure, memory faults included, comes out of the
// future's get().
std::future<GProp_GProps> volumeProperties(const TopoDS_Shape& body, std::launch how);

// The record from the volume properties; area and box are the caller's, who has them already.
BodyProps bodyProps(const GProp_GProps& volume, double area, const double box[6]);

// The "props" object of the topology document.
std::string propsJson(const BodyProps& p);

// "body faces=<n> V=<volume> bbox <dx> x <dy> x <dz>" and a line feed.
std::string debugLine(std::size_t faceCount, const BodyProps& p);
