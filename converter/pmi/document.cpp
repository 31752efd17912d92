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

// The attached faces and edges, and a point among them for the label: the centre of their box in
// the frame of the first body they lie on.
std::string attachmentText(const PmiAnnotation& a, const Places& places)
{
  std::string faces, edges, anchorGeom;
  Bnd_Box box;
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
    if (anchorGeom.empty())
      anchorGeom = p.geom;
    if (p.geom == anchorGeom)
      BRepBndLib::Add(p.inBody, box);
  }
  std::string s = ",\"faces\":[" + faces + "],\"edges\":[" + edges + "]";
  if (!box.IsVoid()) {
    double b[6];
    box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
    s += ",\"anchor\":{\"geom\":\"" + anchorGeom + "\",\"point\":" +
         vec(gp_XYZ((b[0] + b[3]) / 2, (b[1] + b[4]) / 2, (b[2] + b[5]) / 2)) + "}";
  }
  return s;
}

std::string annotationText(const PmiAnnotation& a, const Places& places)
{
  return "{\"id\":\"" + esc(a.id) + "\",\"kind\":\"" + a.kind + "\",\"type\":\"" + esc(a.type) +
         "\",\"name\":\"" + esc(validUtf8(a.name)) + "\",\"text\":\"" + esc(validUtf8(a.text)) +
         "\",\"values\":" + valuesText(a) + ",\"zone\":\"" + esc(a.zone) + "\",\"fit\":\"" +
         esc(a.limitsAndFits) + "\",\"modifiers\":" + wordsText(a.modifiers) +
         ",\"frame\":" + frameText(a) + attachmentText(a, places) + "}";
}

}  // namespace

std::string pmiText(const std::string& sourceUnits)
{
  const Places places = placesOfBodies();
  std::string s = "{\"formatVersion\":1,\"sourceUnits\":\"" + esc(sourceUnits) + "\",\"annotations\":[";
  for (std::size_t i = 0; i < gAnnotations.size(); ++i)
    s += (i ? "," : "") + annotationText(gAnnotations[i], places);
  return s + "]}";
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
