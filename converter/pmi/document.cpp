#include "pmi/document.h"

#include "base/warnings.h"
#include "geometry/export.h"
#include "package/files.h"
#include "package/json.h"
#include "pmi/pmi.h"

#include <BRepBndLib.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Where a face or edge of the model sits in the package: the body's geometry id, its index among
// the records of that body's topology document, and the sub-shape as the exported body holds it.
struct Place {
  std::string geom;
  int index = -1;
  TopoDS_Shape inBody;
};

struct Places {
  std::unordered_map<const TopoDS_TShape*, Place> faces, edges;
};

// Face records follow the body's face map; edge records its edge map without degenerated edges.
Places placesOfBodies()
{
  Places p;
  for (const auto& entry : gGeomCache) {
    if (entry.second.id.empty())
      continue;
    TopoDS_Shape body;
    body.TShape(entry.second.shape);
    TopTools_IndexedMapOfShape faces, edges;
    TopExp::MapShapes(body, TopAbs_FACE, faces);
    for (int i = 1; i <= faces.Extent(); ++i)
      p.faces.emplace(faces(i).TShape().get(), Place{entry.second.id, i - 1, faces(i)});
    TopExp::MapShapes(body, TopAbs_EDGE, edges);
    int record = 0;
    for (int i = 1; i <= edges.Extent(); ++i)
      if (!BRep_Tool::Degenerated(TopoDS::Edge(edges(i))))
        p.edges.emplace(edges(i).TShape().get(), Place{entry.second.id, record++, edges(i)});
  }
  return p;
}

std::string valueText(const PmiValue& v)
{
  return "{\"value\":" + num(v.value) + ",\"mm\":" + num(v.mm) + ",\"unit\":\"" + esc(v.unit) +
         "\",\"decimals\":" + std::to_string(v.decimals) + "}";
}

std::string wordsText(const std::vector<std::string>& words)
{
  std::string s = "[";
  for (std::size_t i = 0; i < words.size(); ++i)
    s += (i ? ",\"" : "\"") + esc(words[i]) + "\"";
  return s + "]";
}

std::string valuesText(const PmiAnnotation& a)
{
  std::string s = "{";
  auto add = [&s](const char* name, const PmiValue& v) {
    s += (s.size() > 1 ? ",\"" : "\"") + std::string(name) + "\":" + valueText(v);
  };
  if (a.hasNominal)
    add("nominal", a.nominal);
  if (a.hasDeviations) {
    add("upper", a.upper);
    add("lower", a.lower);
  }
  if (a.hasValue)
    add("tolerance", a.value);
  s += s.size() > 1 ? ",\"more\":[" : "\"more\":[";
  for (std::size_t i = 0; i < a.extras.size(); ++i)
    s += (i ? "," : "") + valueText(a.extras[i]);
  return s + "]}";
}

std::string frameText(const PmiAnnotation& a)
{
  std::string s = "[";
  for (std::size_t i = 0; i < a.frame.size(); ++i)
    s += (i ? "," : "") + std::string("{\"datum\":\"") + esc(a.frame[i].letter) +
         "\",\"modifiers\":" + wordsText(a.frame[i].modifiers) + "}";
  return s + "]";
}

// The frame a label is given in: that of the body geom, reached from the file's frame of the part by
// the placement the body holds its faces in.
struct BodyFrame {
  std::string geom;
  gp_Trsf fromFile;
};

// The attached faces and edges, and a point among them for the label: the centre of their box in
// the frame of the first body they lie on, which becomes the annotation's frame.
std::string attachmentText(const PmiAnnotation& a, const Places& places, BodyFrame& frame)
{
  std::string faces, edges;
  Bnd_Box box;
  bool placed = false;
  for (const TopoDS_Shape& s : a.shapes) {
    const bool isFace = s.ShapeType() == TopAbs_FACE;
    const auto& map = isFace ? places.faces : places.edges;
    const auto found = map.find(s.TShape().get());
    if (found == map.end())
      continue;
    const Place& p = found->second;
    std::string& list = isFace ? faces : edges;
    list += (list.empty() ? "{\"geom\":\"" : ",{\"geom\":\"") + p.geom + "\",\"" +
            (isFace ? "face" : "edge") + "\":" + std::to_string(p.index) + "}";
    if (!placed) {
      placed = true;
      frame.geom = p.geom;
      frame.fromFile = p.inBody.Location().Transformation() * s.Location().Transformation().Inverted();
    }
    if (p.geom == frame.geom)
      BRepBndLib::Add(p.inBody, box);
  }
  std::string s = ",\"faces\":[" + faces + "],\"edges\":[" + edges + "]";
  if (!box.IsVoid()) {
    double b[6];
    box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
    s += ",\"anchor\":{\"geom\":\"" + frame.geom + "\",\"point\":" +
         vec(gp_XYZ((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2)) + "}";
  }
  return s;
}

// A coordinate of a drawing: to a tenth of a micrometre, which no drawing shows.
std::string coordinate(double x)
{
  return num(std::round(x * 1e4) / 1e4);
}

std::string pointText(const gp_Pnt& p, const gp_Trsf& t)
{
  const gp_Pnt q = p.Transformed(t);
  return coordinate(q.X()) + "," + coordinate(q.Y()) + "," + coordinate(q.Z());
}

std::string directionText(const gp_Dir& d, const gp_Trsf& t)
{
  return vec(d.Transformed(t).XYZ());
}

std::string geomText(const BodyFrame& frame)
{
  return frame.geom.empty() ? "" : "\"geom\":\"" + frame.geom + "\",";
}

// The centre of what is drawn for a label, on the plane of its drawing: the middle of its extent
// along the plane's x and y, at the drawing's mean depth.
gp_Pnt drawingCentre(const PmiAnnotation& a)
{
  const gp_Ax3& plane = a.plane;
  const gp_XYZ o = plane.Location().XYZ(), x = plane.XDirection().XYZ(), y = plane.YDirection().XYZ(),
               n = plane.Direction().XYZ();
  double low[2] = {1e300, 1e300}, high[2] = {-1e300, -1e300}, depth = 0;
  std::size_t count = 0;
  auto add = [&](const gp_Pnt& p) {
    const gp_XYZ d = p.XYZ() - o;
    const double u[2] = {d * x, d * y};
    for (int k = 0; k < 2; ++k) {
      low[k] = std::min(low[k], u[k]);
      high[k] = std::max(high[k], u[k]);
    }
    depth += d * n;
    ++count;
  };
  for (const auto& line : a.polylines)
    for (const gp_Pnt& p : line)
      add(p);
  for (const gp_Pnt& p : a.triangles)
    add(p);
  return gp_Pnt(o + x * ((low[0] + high[0]) / 2) + y * ((low[1] + high[1]) / 2) + n * (depth / count));
}

// The label's plane and the centre of what is drawn on it.
std::string planeText(const PmiAnnotation& a, const BodyFrame& frame)
{
  if (!a.hasPlane)
    return "";
  std::string s = ",\"plane\":{" + geomText(frame) + "\"origin\":[" + pointText(a.plane.Location(), frame.fromFile) +
                  "],\"normal\":" + directionText(a.plane.Direction(), frame.fromFile) +
                  ",\"x\":" + directionText(a.plane.XDirection(), frame.fromFile);
  if (!a.polylines.empty() || !a.triangles.empty())
    s += ",\"position\":[" + pointText(drawingCentre(a), frame.fromFile) + "]";
  return s + "}";
}

// The drawn lines (each a flat list of x, y, z) and filled triangles (nine numbers each).
std::string drawingText(const PmiAnnotation& a, const BodyFrame& frame)
{
  if (a.polylines.empty() && a.triangles.empty())
    return "";
  std::string s = ",\"drawing\":{" + geomText(frame) + "\"lines\":[";
  for (std::size_t i = 0; i < a.polylines.size(); ++i) {
    s += i ? ",[" : "[";
    for (std::size_t j = 0; j < a.polylines[i].size(); ++j)
      s += (j ? "," : "") + pointText(a.polylines[i][j], frame.fromFile);
    s += "]";
  }
  s += "],\"triangles\":[";
  for (std::size_t j = 0; j < a.triangles.size(); ++j)
    s += (j ? "," : "") + pointText(a.triangles[j], frame.fromFile);
  return s + "]}";
}

std::string annotationText(const PmiAnnotation& a, const Places& places, BodyFrame& frame)
{
  const std::string attachment = attachmentText(a, places, frame);
  return "{\"id\":\"" + esc(a.id) + "\",\"kind\":\"" + a.kind + "\",\"type\":\"" + esc(a.type) +
         "\",\"name\":\"" + esc(validUtf8(a.name)) + "\",\"text\":\"" + esc(validUtf8(a.text)) +
         "\",\"values\":" + valuesText(a) + ",\"zone\":\"" + esc(a.zone) + "\",\"fit\":\"" +
         esc(a.limitsAndFits) + "\",\"modifiers\":" + wordsText(a.modifiers) +
         ",\"frame\":" + frameText(a) + attachment + planeText(a, frame) + drawingText(a, frame) + "}";
}

std::string viewText(const PmiView& v, const BodyFrame& frame)
{
  std::string s = "{\"id\":\"" + esc(v.id) + "\",\"name\":\"" + esc(validUtf8(v.name)) + "\"," + geomText(frame) +
                  "\"projection\":\"" + (v.parallel ? "parallel" : "central") + "\",\"origin\":[" +
                  pointText(v.camera.Location(), frame.fromFile) + "],\"direction\":" +
                  directionText(v.camera.Direction(), frame.fromFile) +
                  ",\"up\":" + directionText(v.camera.YDirection(), frame.fromFile) +
                  ",\"viewPlaneDistance\":" + coordinate(v.viewPlaneDistance) + ",\"window\":[" +
                  coordinate(v.windowWidth) + "," + coordinate(v.windowHeight) + "],\"annotations\":[";
  for (std::size_t i = 0; i < v.annotations.size(); ++i)
    s += (i ? ",\"" : "\"") + esc(gAnnotations[v.annotations[i]].id) + "\"";
  return s + "]}";
}

}  // namespace

std::string pmiText(const std::string& sourceUnits)
{
  const Places places = placesOfBodies();
  std::string s = "{\"formatVersion\":1,\"sourceUnits\":\"" + esc(sourceUnits) + "\",\"annotations\":[";
  // An annotation attached to nothing (a note) and the views take the frame of the first one
  // attached to a body: the part the file's drawing belongs to.
  BodyFrame first;
  for (std::size_t i = 0; i < gAnnotations.size(); ++i) {
    BodyFrame frame = first;
    s += (i ? "," : "") + annotationText(gAnnotations[i], places, frame);
    if (first.geom.empty())
      first = frame;
  }
  s += "]";
  if (!gViews.empty()) {
    s += ",\"views\":[";
    for (std::size_t i = 0; i < gViews.size(); ++i)
      s += (i ? "," : "") + viewText(gViews[i], first);
    s += "]";
  }
  return s + "}";
}

std::string pmiWarning(const std::string& failure)
{
  return "The file's PMI (dimensions, tolerances, datums) could not be read: " + failure +
         ". Every body was kept without it.";
}

void writePmi(const std::string& sourceUnits)
{
  if (!gPmiFailure.empty())
    gWarnings.push_back(pmiWarning(gPmiFailure));
  else if (!gAnnotations.empty())
    writeFile("pmi.json", pmiText(sourceUnits), "pmi");
}
