/*
 * Collects how the STEP file draws its annotations: it adds lines, filled triangles and planes to
 * the entries of gAnnotations, appends notes the file states or draws, and fills gViews with the
 * saved cameras. readPresentation drives it with one Presentation record as shared state. A pass
 * over the model's entities gathers associations, planes, draughting models and texts; the
 * associations are then resolved, the items drawn, leftover items turned into notes, and the views
 * built. The stages depend on that order, and on gAnnotations being filled beforehand. Annotations
 * are referred to by index, which stays valid because entries are only appended here.
 */
#include "pmi/presentation.h"

#include "pmi/pmi.h"
#include "pmi/untyped.h"

#include <STEPConstruct_UnitContext.hxx>
#include <StepAP242_DraughtingModelItemAssociation.hxx>
#include <StepDimTol_Datum.hxx>
#include <StepGeom_Axis2Placement3d.hxx>
#include <StepGeom_CartesianPoint.hxx>
#include <StepGeom_Circle.hxx>
#include <StepGeom_Direction.hxx>
#include <StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx.hxx>
#include <StepGeom_HArray1OfCartesianPoint.hxx>
#include <StepGeom_Plane.hxx>
#include <StepGeom_Polyline.hxx>
#include <StepRepr_DescriptiveRepresentationItem.hxx>
#include <StepRepr_PropertyDefinition.hxx>
#include <StepRepr_PropertyDefinitionRepresentation.hxx>
#include <StepRepr_GlobalUnitAssignedContext.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepShape_GeometricSet.hxx>
#include <StepShape_HArray1OfGeometricSetSelect.hxx>
#include <StepVisual_AnnotationPlane.hxx>
#include <StepVisual_AnnotationTextOccurrence.hxx>
#include <StepVisual_CameraModelD3.hxx>
#include <StepVisual_CoordinatesList.hxx>
#include <StepVisual_DraughtingCallout.hxx>
#include <StepVisual_DraughtingModel.hxx>
#include <StepVisual_HArray1OfAnnotationPlaneElement.hxx>
#include <StepVisual_HArray1OfDraughtingCalloutElement.hxx>
#include <StepVisual_PlanarBox.hxx>
#include <StepVisual_TessellatedAnnotationOccurrence.hxx>
#include <StepVisual_TessellatedCurveSet.hxx>
#include <StepVisual_TessellatedGeometricSet.hxx>
#include <StepVisual_TextLiteral.hxx>
#include <StepVisual_ViewVolume.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TColgp_HArray1OfXYZ.hxx>

#include <cmath>
#include <map>
#include <set>

namespace {

using Key = const Standard_Transient*;

// A frame of the file: a placement of tessellated items, or of the file's whole representation.
struct Frame {
  // The defaults make the identity frame, which is also what a missing placement turns into.
  gp_XYZ origin{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  // The axes are expected to be unit length and square to each other, so this turns and shifts
  // without scaling. With the default axes and origin (10,0,0), the point (1,2,0) becomes
  // (11,2,0).
  gp_XYZ apply(const gp_XYZ& p) const { return origin + x * p.X() + y * p.Y() + z * p.Z(); }
};

// The maps are keyed by entity address, so two entities with equal contents stay distinct. The
// keys own nothing; the model handle keeps the model's entities alive while the record is used.
struct Presentation {
  Handle(StepData_StepModel) model;
  double mm = 1.0;  // millimetres per length unit of the draughting models' context
  std::map<Key, std::size_t> annotationOf;          // semantic entity -> index in gAnnotations
  // A set, so several associations between the same item and annotation count once.
  std::map<Key, std::set<std::size_t>> shown;       // presented item -> the annotations it shows
  // Iterating shown itself would follow memory addresses, and the order of the drawn lines could
  // then change from run to run.
  std::vector<Handle(Standard_Transient)> shownItems;  // the keys of shown, in file order
  std::map<Key, Handle(StepGeom_Plane)> planes;     // presented item -> its annotation plane
  std::vector<Handle(Standard_Transient)> onPlanes;  // presented items on a plane, in file order
  std::vector<Handle(StepVisual_DraughtingModel)> models;
  // Filled during the pass over the entities and read by semanticText once that pass is over.
  std::map<Key, Handle(StepRepr_Representation)> texts;  // property definition -> its representation
  // Associations of a definition with the items presenting it, as (definition, item).
  std::vector<std::pair<Handle(Standard_Transient), Handle(Standard_Transient)>> links;
};

std::string textOf(const Handle(TCollection_HAsciiString)& s)
{
  return s.IsNull() ? std::string() : std::string(s->ToCString());
}

// Missing coordinates count as 0, so a two-dimensional point lies in the plane z = 0 and a null
// point is the origin.
gp_XYZ coordinatesOf(const Handle(StepGeom_CartesianPoint)& p)
{
  if (p.IsNull())
    return gp_XYZ(0, 0, 0);
  const int n = p->NbCoordinates();
  return gp_XYZ(n > 0 ? p->CoordinatesValue(1) : 0, n > 1 ? p->CoordinatesValue(2) : 0,
                n > 2 ? p->CoordinatesValue(3) : 0);
}

// Gives a unit vector, or unset as it stands when the direction is null, has fewer than three
// ratios or is too short to normalise.
gp_XYZ directionOf(const Handle(StepGeom_Direction)& d, const gp_XYZ& unset)
{
  if (d.IsNull() || d->NbDirectionRatios() < 3)
    return unset;
  const gp_XYZ v(d->DirectionRatiosValue(1), d->DirectionRatiosValue(2), d->DirectionRatiosValue(3));
  return v.Modulus() > 1e-12 ? v / v.Modulus() : unset;
}

// The placement's frame in the file's units: z its axis, x its reference direction made square to z.
Frame frameOf(const Handle(StepGeom_Axis2Placement3d)& a)
{
  Frame f;
  if (a.IsNull())
    return f;
  f.origin = coordinatesOf(a->Location());
  f.z = directionOf(a->HasAxis() ? a->Axis() : Handle(StepGeom_Direction)(), gp_XYZ(0, 0, 1));
  gp_XYZ x = directionOf(a->HasRefDirection() ? a->RefDirection() : Handle(StepGeom_Direction)(),
                         gp_XYZ(1, 0, 0));
  // Taking away the part of x along z leaves the part square to it: with z = (0,0,1) and x =
  // (0.6,0,0.8), (0.6,0,0) remains, which is then normalised to (1,0,0).
  x -= f.z * (x * f.z);
  // Nothing usable is left when x is parallel to z, so a global axis well away from z is used. For
  // z = (1,0,0) with no reference direction, x starts as (1,0,0), vanishes, and becomes (0,1,0).
  if (x.Modulus() < 1e-9)
    x = std::abs(f.z.X()) < 0.9 ? gp_XYZ(1, 0, 0) - f.z * f.z.X() : gp_XYZ(0, 1, 0) - f.z * f.z.Y();
  f.x = x / x.Modulus();
  // The cross product in this order makes the frame right-handed.
  f.y = f.z ^ f.x;
  return f;
}

gp_Ax3 axesOf(const Frame& f, double mm)
{
  // Only the origin is a length and is scaled; the axes are pure directions.
  return gp_Ax3(gp_Pnt(f.origin * mm), gp_Dir(f.z), gp_Dir(f.x));
}

double lengthFactorOf(const Handle(StepRepr_RepresentationContext)& context)
{
  Handle(StepRepr_GlobalUnitAssignedContext) units =
      Handle(StepRepr_GlobalUnitAssignedContext)::DownCast(context);
  // This combined context holds its unit part as a member and does not derive from it, so the cast
  // above finds nothing and the part has to be fetched.
  if (const auto c = Handle(StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx)::DownCast(context))
    units = c->GlobalUnitAssignedContext();
  STEPConstruct_UnitContext unit;
  // 0 stands for "no known factor"; indexEntity tests for it before using the result.
  if (units.IsNull() || unit.ComputeFactors(units) != 0)
    return 0.0;
  return unit.LengthFactor();
}

// What the file's entities for annotations stand for: a datum by its letter, as the datum
// annotation stands for every feature of that letter.
void indexAnnotations(Presentation& p)
{
  // When two datum annotations share a letter, the later one takes it.
  std::map<std::string, std::size_t> letters;
  for (std::size_t i = 0; i < gAnnotations.size(); ++i) {
    for (const Handle(Standard_Transient)& e : gAnnotations[i].entities)
      p.annotationOf[e.get()] = i;
    if (gAnnotations[i].kind == "datum")
      letters[gAnnotations[i].text] = i;
  }
  // Entities of a model are numbered from 1. A datum whose letter matches is mapped here even if
  // the annotation's own entities do not include it, and this mapping replaces an earlier one.
  for (int i = 1; i <= p.model->NbEntities(); ++i)
    if (const auto datum = Handle(StepDimTol_Datum)::DownCast(p.model->Value(i))) {
      const auto letter = letters.find(textOf(datum->Identification()));
      if (letter != letters.end())
        p.annotationOf[datum.get()] = letter->second;
    }
}

// The occurrences a draughting callout groups; none for any other item.
std::vector<Handle(Standard_Transient)> calloutParts(const Handle(Standard_Transient)& item)
{
  // One level only: a callout inside a callout is returned as a part and not opened.
  std::vector<Handle(Standard_Transient)> parts;
  if (const auto callout = Handle(StepVisual_DraughtingCallout)::DownCast(item))
    for (int i = 1; i <= callout->NbContents(); ++i)
      if (!callout->ContentsValue(i).Value().IsNull())
        parts.push_back(callout->ContentsValue(i).Value());
  return parts;
}

// The annotations an item shows: its own, and those of the occurrences it groups.
std::vector<std::size_t> annotationsShownBy(const Presentation& p, const Handle(Standard_Transient)& item)
{
  // An index can come up twice, once for the item and once for a part of it; addView filters such
  // repeats.
  std::vector<std::size_t> annotations;
  std::vector<Handle(Standard_Transient)> items = calloutParts(item);
  items.insert(items.begin(), item);
  for (const Handle(Standard_Transient)& i : items) {
    const auto shown = p.shown.find(i.get());
    if (shown != p.shown.end())
      annotations.insert(annotations.end(), shown->second.begin(), shown->second.end());
  }
  return annotations;
}

void indexEntity(Presentation& p, const Handle(Standard_Transient)& e)
{
  // Links are stored and not resolved at once, since the definition's text may stand further down
  // in the file. An association naming three items gives three links.
  if (const auto link = Handle(StepAP242_DraughtingModelItemAssociation)::DownCast(e)) {
    for (int i = 1; i <= link->NbIdentifiedItem(); ++i)
      p.links.emplace_back(link->Definition().Value(), link->IdentifiedItemValue(i));
  } else if (const auto placeholder = untypedPart(e, "DRAUGHTING_MODEL_ITEM_ASSOCIATION_WITH_PLACEHOLDER")) {
    // (name, description, definition, used representation, identified item, placeholder)
    p.links.emplace_back(untypedEntity(placeholder, 3), untypedEntity(placeholder, 5));
  } else if (const auto plane = Handle(StepVisual_AnnotationPlane)::DownCast(e)) {
    // The cast gives null when the item is not a plane. The null is stored all the same, and
    // addDrawing tests for it before taking the position.
    const Handle(StepGeom_Plane) surface = Handle(StepGeom_Plane)::DownCast(plane->ItemAP242().Value());
    for (int i = 1; i <= plane->NbElements(); ++i) {
      const Handle(Standard_Transient) element = plane->ElementsValue(i).Value();
      // The first plane that claims an element keeps it, and the element enters onPlanes once.
      if (element.IsNull() || p.planes.count(element.get()))
        continue;
      p.planes[element.get()] = surface;
      p.onPlanes.push_back(element);
      // The parts inherit the callout's plane unless they already have one. They stay out of
      // onPlanes, so an unlinked callout becomes one note and not one for each part.
      for (const Handle(Standard_Transient)& part : calloutParts(element))
        p.planes.emplace(part.get(), surface);
    }
  } else if (const auto model = Handle(StepVisual_DraughtingModel)::DownCast(e)) {
    p.models.push_back(model);
    // One factor serves all draughting models. The first model sets it, with 1.0 for an unknown
    // unit, and a later one replaces it only while it is still 1.0: factors of 0 and then 25.4
    // give 1.0 and then 25.4.
    const double factor = lengthFactorOf(model->ContextOfItems());
    if (p.models.size() == 1 || (p.mm == 1.0 && factor > 0))
      p.mm = factor > 0 ? factor : 1.0;
  } else if (const auto property = Handle(StepRepr_PropertyDefinitionRepresentation)::DownCast(e)) {
    // emplace keeps the first representation found for a definition; later ones for the same
    // definition are ignored.
    if (!property->Definition().Value().IsNull() && !property->UsedRepresentation().IsNull())
      p.texts.emplace(property->Definition().Value().get(), property->UsedRepresentation());
  }
}

// A note the file states as text (a property whose representation is lines of descriptive text):
// its lines, or "" when the definition is no such text.
std::string semanticText(const Presentation& p, const Handle(Standard_Transient)& definition)
{
  // The definition must not be null; linkItems checks that before it gets here.
  if (!definition->IsKind(STANDARD_TYPE(StepRepr_PropertyDefinition)))
    return "";
  const auto text = p.texts.find(definition.get());
  if (text == p.texts.end() || text->second->Items().IsNull())
    return "";
  std::string lines;
  // Items of other types are passed over, so a mixed representation still yields its text lines.
  for (int i = 1; i <= text->second->NbItems(); ++i)
    if (const auto line = Handle(StepRepr_DescriptiveRepresentationItem)::DownCast(text->second->ItemsValue(i)))
      lines += (lines.empty() ? "" : "\n") + textOf(line->Description());
  return lines;
}

// The annotation a presented definition stands for; a text note is added the first time.
bool annotationOfDefinition(Presentation& p, const Handle(Standard_Transient)& definition, std::size_t& index)
{
  // This lookup also finds the notes added below, so a second association with the same definition
  // reuses the note. index is set only when the result is true.
  const auto known = p.annotationOf.find(definition.get());
  if (known != p.annotationOf.end()) {
    index = known->second;
    return true;
  }
  const std::string text = semanticText(p, definition);
  if (text.empty())
    return false;
  PmiAnnotation a;
  a.id = "#" + std::to_string(p.model->IdentLabel(definition));
  a.kind = "note";
  a.type = textOf(Handle(StepRepr_PropertyDefinition)::DownCast(definition)->Name());
  a.text = text;
  a.entities.push_back(definition);
  // The size before the append is the new entry's index: with five annotations present, the note
  // gets 5. It has to be taken before push_back.
  index = p.annotationOf[definition.get()] = gAnnotations.size();
  gAnnotations.push_back(a);
  return true;
}

void linkItems(Presentation& p)
{
  for (const auto& link : p.links) {
    std::size_t annotation = 0;
    if (link.first.IsNull() || link.second.IsNull() || !annotationOfDefinition(p, link.first, annotation))
      continue;
    // The test must come before the insertion below, because indexing shown creates the entry and
    // the item would then never reach shownItems.
    if (!p.shown.count(link.second.get()))
      p.shownItems.push_back(link.second);
    p.shown[link.second.get()].insert(annotation);
  }
}

// The drawing of one presented item, in the file's units in the frame given.
struct Drawing {
  // Each polyline holds at least two points, and triangles holds three corners for each triangle.
  // addDrawing converts them to millimetres.
  std::vector<std::vector<gp_XYZ>> polylines;
  std::vector<gp_XYZ> triangles;
  std::string text;
};

// Appends the set's curves to d, each being a list of positions in the shared coordinate list.
// Without coordinates or curves it adds nothing.
void drawCurveSet(const Handle(StepVisual_TessellatedCurveSet)& set, const Frame& f, Drawing& d)
{
  if (set->CoordList().IsNull() || set->CoordList()->Points().IsNull() || set->Curves().IsNull())
    return;
  const Handle(TColgp_HArray1OfXYZ) points = set->CoordList()->Points();
  for (const Handle(TColStd_HSequenceOfInteger)& curve : *set->Curves()) {
    std::vector<gp_XYZ> line;
    for (int i = 1; !curve.IsNull() && i <= curve->Length(); ++i) {
      // The file counts points from 1, while the array starts at Lower(). An index outside the
      // array is skipped, which joins its neighbours directly.
      const int index = points->Lower() - 1 + curve->Value(i);
      if (index >= points->Lower() && index <= points->Upper())
        line.push_back(f.apply(points->Value(index)));
    }
    // A single remaining point draws no line.
    if (line.size() > 1)
      d.polylines.push_back(line);
  }
}

// A complex triangulated surface set (the kernel has no type for it): triangles given as strips and
// fans of point indices, through its point index list when it has one.
void drawTriangles(const Handle(StepData_UndefinedEntity)& set, const Frame& f, Drawing& d)
{
  const auto coordinates = Handle(StepVisual_CoordinatesList)::DownCast(untypedEntity(set, 2));
  if (coordinates.IsNull() || coordinates->Points().IsNull())
    return;
  const Handle(TColgp_HArray1OfXYZ) points = coordinates->Points();
  std::vector<int> pointIndex;
  // atoi turns a word that is not a number into 0, which corner later rejects as out of range.
  for (const std::string& w : untypedWords(set, 5))
    pointIndex.push_back(std::atoi(w.c_str()));
  auto corner = [&](const std::string& word, gp_XYZ& p) {
    int i = std::atoi(word.c_str());
    // With a point index list, the number is a position in that list: for the list (4,7,9), "2"
    // means point 7. Without one it names the point directly. A position outside the list becomes
    // 0 and is refused below.
    if (!pointIndex.empty())
      i = i >= 1 && i <= static_cast<int>(pointIndex.size()) ? pointIndex[i - 1] : 0;
    const int index = points->Lower() - 1 + i;
    if (i < 1 || index > points->Upper())
      return false;
    p = f.apply(points->Value(index));
    return true;
  };
  // A triangle is added whole or not at all, so one bad corner cannot shift the grouping by three
  // of those that follow.
  auto add = [&](const std::string& a, const std::string& b, const std::string& c) {
    gp_XYZ p[3];
    if (corner(a, p[0]) && corner(b, p[1]) && corner(c, p[2]))
      d.triangles.insert(d.triangles.end(), p, p + 3);
  };
  for (int kind = 6; kind <= 7; ++kind)
    for (const std::vector<std::string>& v : untypedWordLists(set, kind)) {
      // Each point from the third on closes one triangle. The strip 1 2 3 4 gives (1,2,3) and
      // (3,2,4), where the swap keeps both facing the same way; the fan 1 2 3 4 gives (1,2,3) and
      // (1,3,4).
      for (std::size_t i = 2; i < v.size(); ++i) {
        if (kind == 7)
          add(v[0], v[i - 1], v[i]);  // a fan turns about its first point
        else if (i % 2 == 0)
          add(v[i - 2], v[i - 1], v[i]);  // a strip alternates its turn
        else
          add(v[i - 1], v[i - 2], v[i]);
      }
    }
}

// Declared ahead because sets can contain sets: this function and drawTessellatedSet call each
// other.
void drawTessellated(const Handle(Standard_Transient)& item, const Frame& f, Drawing& d, int depth);

// A tessellated geometric set's members; a repositioned set places them in its own frame.
void drawTessellatedSet(const Handle(Standard_Transient)& set, const Frame& f, Drawing& d, int depth)
{
  if (const auto typed = Handle(StepVisual_TessellatedGeometricSet)::DownCast(set)) {
    if (!typed->Items().IsNull())
      for (const Handle(StepVisual_TessellatedItem)& member : *typed->Items())
        drawTessellated(member, f, d, depth + 1);
    return;
  }
  // Without a repositioning the members keep the frame of the surrounding set.
  Frame placed = f;
  const Handle(StepData_UndefinedEntity) moved = untypedPart(set, "REPOSITIONED_TESSELLATED_ITEM");
  if (!moved.IsNull()) {
    const Frame local = frameOf(Handle(StepGeom_Axis2Placement3d)::DownCast(untypedEntity(moved, 1)));
    // The origin is a point and takes the whole outer frame, shift included; the axes below are
    // directions and are only turned. An outer origin (10,0,0) with default axes and a local
    // origin (0,5,0) give (10,5,0).
    placed.origin = f.apply(local.origin);
    placed.x = f.x * local.x.X() + f.y * local.x.Y() + f.z * local.x.Z();
    placed.y = f.x * local.y.X() + f.y * local.y.Y() + f.z * local.y.Z();
    placed.z = f.x * local.z.X() + f.y * local.z.Y() + f.z * local.z.Z();
  }
  for (const Handle(Standard_Transient)& member :
       untypedEntities(untypedPart(set, "TESSELLATED_GEOMETRIC_SET"), 1))
    drawTessellated(member, placed, d, depth + 1);
}

void drawTessellated(const Handle(Standard_Transient)& item, const Frame& f, Drawing& d, int depth)
{
  // The depth limit ends the recursion when a set contains itself, directly or through others. The
  // count carries on from drawItem, so the wrappers around a set use it up as well.
  if (item.IsNull() || depth > 8)
    return;
  if (const auto curves = Handle(StepVisual_TessellatedCurveSet)::DownCast(item))
    drawCurveSet(curves, f, d);
  else if (const auto triangles = untypedPart(item, "COMPLEX_TRIANGULATED_SURFACE_SET"))
    drawTriangles(triangles, f, d);
  else
    drawTessellatedSet(item, f, d, depth);
}

// A curve of a drawn geometric set: a polyline as it is, a circle as 64 chords.
void drawCurve(const Handle(StepGeom_Curve)& curve, Drawing& d)
{
  if (const auto polyline = Handle(StepGeom_Polyline)::DownCast(curve)) {
    std::vector<gp_XYZ> line;
    for (int i = 1; i <= polyline->NbPoints(); ++i)
      line.push_back(coordinatesOf(polyline->PointsValue(i)));
    if (line.size() > 1)
      d.polylines.push_back(line);
  } else if (const auto circle = Handle(StepGeom_Circle)::DownCast(curve)) {
    // The circle's points are computed in its own plane, around (0,0), and its placement carries
    // them into space.
    const Frame f = frameOf(circle->Position().Axis2Placement3d());
    std::vector<gp_XYZ> line;
    // 65 points make 64 chords: the last, at a full turn, falls on the first and closes the
    // outline. Step 16 is a quarter turn, the point (0, radius).
    for (int i = 0; i <= 64; ++i) {
      const double t = 2 * M_PI * i / 64;
      line.push_back(f.apply(gp_XYZ(circle->Radius() * std::cos(t), circle->Radius() * std::sin(t), 0)));
    }
    d.polylines.push_back(line);
  }
}

// Unwraps callouts and styled items until it reaches something that draws, and appends that to d.
// A null item or one nested too deeply adds nothing.
void drawItem(const Handle(Standard_Transient)& item, Drawing& d, int depth)
{
  if (item.IsNull() || depth > 8)
    return;
  if (const auto callout = Handle(StepVisual_DraughtingCallout)::DownCast(item)) {
    for (int i = 1; i <= callout->NbContents(); ++i)
      drawItem(callout->ContentsValue(i).Value(), d, depth + 1);
  } else if (const auto occurrence = Handle(StepVisual_StyledItem)::DownCast(item)) {
    drawItem(occurrence->ItemAP242().Value(), d, depth + 1);
  } else if (const auto set = Handle(StepShape_GeometricSet)::DownCast(item)) {
    // An element that is not a curve gives a null handle here, which matches neither case in
    // drawCurve.
    for (int i = 1; i <= set->NbElements(); ++i)
      drawCurve(set->ElementsValue(i).Curve(), d);
  } else if (const auto text = Handle(StepVisual_TextLiteral)::DownCast(item)) {
    // A callout may hold several literals; they are joined by line breaks in the order of its
    // contents.
    d.text += (d.text.empty() ? "" : "\n") + textOf(text->Literal());
  } else {
    drawTessellated(item, Frame(), d, depth);
  }
}

// Adds to what the annotation already has, so one shown by two items gets the lines of both. The
// text found on the way is not used here.
void addDrawing(const Presentation& p, const Handle(Standard_Transient)& item, PmiAnnotation& a)
{
  Drawing d;
  drawItem(item, d, 0);
  for (const auto& line : d.polylines) {
    a.polylines.emplace_back();
    for (const gp_XYZ& point : line)
      a.polylines.back().push_back(gp_Pnt(point * p.mm));
  }
  for (const gp_XYZ& corner : d.triangles)
    a.triangles.push_back(gp_Pnt(corner * p.mm));
  // The plane is looked up for the item itself, and the first item that has one decides; a later
  // item does not replace it.
  const auto plane = p.planes.find(item.get());
  if (!a.hasPlane && plane != p.planes.end() && !plane->second.IsNull()) {
    a.hasPlane = true;
    a.plane = axesOf(frameOf(plane->second->Position()), p.mm);
  }
}

// An item on an annotation plane that no association links to an annotation: a note of the
// drawing, with the text it writes when it writes one as text.
void addNote(Presentation& p, const Handle(Standard_Transient)& item)
{
  PmiAnnotation a;
  a.id = "#" + std::to_string(p.model->IdentLabel(item));
  a.kind = "note";
  a.type = "text";
  if (const auto styled = Handle(StepVisual_StyledItem)::DownCast(item))
    a.name = textOf(styled->Name());
  Drawing d;
  // This pass is for the text alone. addDrawing draws the item again for the lines and triangles
  // and discards the text.
  drawItem(item, d, 0);
  a.text = d.text;
  a.entities.push_back(item);
  addDrawing(p, item, a);
  // Recorded before the append, while the size is still the note's index. With this entry, addView
  // lists the note like a linked annotation.
  p.shown[item.get()].insert(gAnnotations.size());
  gAnnotations.push_back(a);
}

// Relies on shown being complete, the notes of addNote included, since a view lists the
// annotations found there for the items of the camera's own model.
void addView(const Presentation& p, const Handle(StepVisual_DraughtingModel)& model,
             const Handle(StepVisual_CameraModelD3)& camera)
{
  PmiView v;
  v.id = "#" + std::to_string(p.model->IdentLabel(camera));
  v.name = textOf(camera->Name());
  v.camera = axesOf(frameOf(camera->ViewReferenceSystem()), p.mm);
  // Without a view volume the view stays parallel, with a distance and window of 0.
  if (const Handle(StepVisual_ViewVolume) volume = camera->PerspectiveOfVolume()) {
    v.parallel = volume->ProjectionType() == StepVisual_copParallel;
    v.viewPlaneDistance = volume->ViewPlaneDistance() * p.mm;
    if (!volume->ViewWindow().IsNull()) {
      v.windowWidth = volume->ViewWindow()->SizeInX() * p.mm;
      v.windowHeight = volume->ViewWindow()->SizeInY() * p.mm;
    }
  }
  // seen drops repeats while the list keeps the order of the model's items: a callout and its part
  // that both show annotation 3 list it once.
  std::set<std::size_t> seen;
  for (int i = 1; i <= model->NbItems(); ++i)
    for (std::size_t a : annotationsShownBy(p, model->ItemsValue(i)))
      if (seen.insert(a).second)
        v.annotations.push_back(a);
  gViews.push_back(v);
}

}  // namespace

std::vector<PmiView> gViews;

void readPresentation(const Handle(StepData_StepModel)& model)
{
  // Only the views are cleared. gAnnotations must already hold this file's annotations, and the
  // steps below add to it.
  gViews.clear();
  Presentation p;
  p.model = model;
  indexAnnotations(p);
  for (int i = 1; i <= model->NbEntities(); ++i)
    if (!model->Value(i).IsNull())
      indexEntity(p, model->Value(i));
  // Has to wait for the whole pass, because an association can stand before the property text it
  // refers to.
  linkItems(p);
  // The loop hands out references into gAnnotations, which is sound because addDrawing does not
  // append to it; the notes of linkItems are already in place.
  for (const Handle(Standard_Transient)& item : p.shownItems)
    for (std::size_t a : p.shown[item.get()])
      addDrawing(p, item, gAnnotations[a]);
  // Checked item by item, so an item whose part has just become a note counts as shown and adds no
  // second one.
  for (const Handle(Standard_Transient)& item : p.onPlanes)
    if (annotationsShownBy(p, item).empty())
      addNote(p, item);
  // Views come last so that they can include the notes. A camera listed in two draughting models
  // gives two views, each with the annotations of its model.
  for (const Handle(StepVisual_DraughtingModel)& m : p.models)
    for (int i = 1; i <= m->NbItems(); ++i)
      if (const auto camera = Handle(StepVisual_CameraModelD3)::DownCast(m->ItemsValue(i)))
        addView(p, m, camera);
}
