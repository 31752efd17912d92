/*
 * Builds JSON text by string concatenation, taking exact geometry from the kernel's adaptors
 * rather than from the mesh. A face or edge record starts with an object that range leaves open;
 * later members each bring their own leading comma, and the record function adds the closing
 * brace. Areas are measured separately, in parallel, and come back to faceRecord as a plain
 * number. topologyDocument then only wraps the finished lists, so joining the records with commas
 * is up to the caller.
 */
#include "geometry/topology.h"

#include "geometry/cost.h"
#include "geometry/parallel.h"
#include "package/json.h"

#include <BRepAdaptor_Curve.hxx>
#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <GProp_GProps.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopoDS.hxx>

#include <cmath>
#include <exception>

namespace {

std::string range(std::uint32_t first, std::uint32_t count)
{
  return "{\"s\":" + std::to_string(first) + ",\"c\":" + std::to_string(count);
}

// Every branch returns members with a leading comma and no closing brace, to be appended after the
// area. The orientation flag matters only for planes, whose normal it flips, and for cylinders,
// where it becomes "hole"; the other kinds ignore it.
std::string surfaceMembers(const TopoDS_Face& face, const BRepAdaptor_Surface& surface,
                           bool reversed)
{
  switch (surface.GetType()) {
    case GeomAbs_Plane: {
      gp_Pln pln = surface.Plane();
      gp_Dir n = pln.Axis().Direction();
      if (reversed)
        n.Reverse();
      return ",\"t\":\"plane\",\"o\":" + vec(pln.Location().XYZ()) + ",\"n\":" + vec(n.XYZ());
    }
    case GeomAbs_Cylinder: {
      gp_Cylinder cyl = surface.Cylinder();
      // The adaptor passed in is not restricted to the face, so its V range says nothing of the
      // face's extent; this one is. V runs along the axis in length units: from 2 to 10, the
      // origin moves 6 along the axis to the middle of the face and depth is 8.
      BRepAdaptor_Surface bounded(face, true);
      double v1 = bounded.FirstVParameter(), v2 = bounded.LastVParameter();
      const gp_XYZ& l = cyl.Location().XYZ();
      const gp_XYZ& d = cyl.Axis().Direction().XYZ();
      double mid = (v1 + v2) * 0.5;
      gp_XYZ o(l.X() + mid * d.X(), l.Y() + mid * d.Y(), l.Z() + mid * d.Z());
      return ",\"t\":\"cylinder\",\"o\":" + vec(o) + ",\"ax\":" + vec(d) +
             ",\"r\":" + num(cyl.Radius()) + ",\"depth\":" + num(std::fabs(v2 - v1)) +
             ",\"hole\":" + (reversed ? "true" : "false");
    }
    case GeomAbs_Cone: {
      gp_Cone cone = surface.Cone();
      // The radius is the one at the location point, not at the apex, and the half-angle is in
      // radians.
      return ",\"t\":\"cone\",\"o\":" + vec(cone.Location().XYZ()) +
             ",\"ax\":" + vec(cone.Axis().Direction().XYZ()) + ",\"r\":" + num(cone.RefRadius()) +
             ",\"ang\":" + num(cone.SemiAngle());
    }
    case GeomAbs_Sphere: {
      gp_Sphere sphere = surface.Sphere();
      return ",\"t\":\"sphere\",\"o\":" + vec(sphere.Location().XYZ()) +
             ",\"r\":" + num(sphere.Radius());
    }
    case GeomAbs_Torus: {
      gp_Torus torus = surface.Torus();
      return ",\"t\":\"torus\",\"o\":" + vec(torus.Location().XYZ()) +
             ",\"ax\":" + vec(torus.Axis().Direction().XYZ()) +
             ",\"R\":" + num(torus.MajorRadius()) + ",\"r\":" + num(torus.MinorRadius());
    }
    default:
      return ",\"t\":\"other\"";
  }
}

// Length computation can fail on curves the integrator cannot handle; such an edge is still
// recorded, with length 0.
double curveLength(const BRepAdaptor_Curve& curve)
{
  try {
    return GCPnts_AbscissaPoint::Length(curve);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return 0;
}

}  // namespace

std::vector<double> faceAreas(const TopTools_IndexedMapOfShape& faces)
{
  std::vector<double> areas(faces.Extent());
  // Map indices start at 1 and the vector at 0. Each call writes only its own element, so results
  // land in map order without a lock, whatever order the faces finish in.
  parallelForInOrder(largestFirst(faceCosts(faces)), [&](int i) {
    GProp_GProps g;
    BRepGProp::SurfaceProperties(faces(i), g, false, false);
    areas[i - 1] = g.Mass();
  });
  return areas;
}

std::string faceRecord(const TopoDS_Face& face, const BRepAdaptor_Surface& surface, bool reversed,
                       std::uint32_t first, std::uint32_t count, double area, const double* color)
{
  std::string s =
      range(first, count) + ",\"area\":" + num(area) + surfaceMembers(face, surface, reversed);
  if (color)
    s += ",\"color\":" + vec(gp_XYZ(color[0], color[1], color[2]));
  return s + "}";
}

std::string edgeRecord(const TopoDS_Edge& edge, std::uint32_t first, std::uint32_t count)
{
  BRepAdaptor_Curve curve(edge);
  double u0 = curve.FirstParameter(), u1 = curve.LastParameter();
  double len = curveLength(curve);
  // The end points follow the curve's parameter from first to last, not the orientation of the
  // edge.
  std::string s = range(first, count) + ",\"len\":" + num(len) +
                  ",\"p0\":" + vec(curve.Value(u0).XYZ()) + ",\"p1\":" + vec(curve.Value(u1).XYZ());
  switch (curve.GetType()) {
    case GeomAbs_Line:
      return s + ",\"t\":\"line\"}";
    case GeomAbs_Circle: {
      gp_Circ c = curve.Circle();
      double ang = std::fabs(u1 - u0);
      // Closed means a full turn within 1e-6 radians: a half circle, with an angle of about
      // 3.14159, gives false.
      bool closed = std::fabs(ang - 6.283185307179586) < 1e-6;
      return s + ",\"t\":\"circle\",\"o\":" + vec(c.Location().XYZ()) +
             ",\"ax\":" + vec(c.Axis().Direction().XYZ()) + ",\"r\":" + num(c.Radius()) +
             ",\"ang\":" + num(ang) + ",\"closed\":" + (closed ? "true" : "false") + "}";
    }
    default:
      return s + ",\"t\":\"other\"}";
  }
}

std::string vertexList(const TopoDS_Shape& body)
{
  // The map keeps one entry per distinct vertex, so a corner shared by three edges is listed once.
  TopTools_IndexedMapOfShape vertices;
  TopExp::MapShapes(body, TopAbs_VERTEX, vertices);
  std::string s;
  for (int k = 1; k <= vertices.Extent(); ++k) {
    s += vec(BRep_Tool::Pnt(TopoDS::Vertex(vertices(k))).XYZ());
    if (k < vertices.Extent())
      s += ",";
  }
  return s;
}

std::string topologyDocument(const std::string& props, const std::string& faces,
                             const std::string& edges, const std::string& vertices)
{
  // The parts go in verbatim; an empty list still yields a valid empty array, but props must be a
  // complete JSON value.
  return "{\"formatVersion\":1,\"props\":" + props + ",\"faces\":[" + faces + "],\"edges\":[" +
         edges + "],\"vertices\":[" + vertices + "]}";
}
