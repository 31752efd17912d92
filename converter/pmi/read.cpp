/*
 * Turns the dimensions, tolerances, datum features and datum targets of a loaded STEP model into
 * the global list gAnnotations, each entry with its values, its display text and the shapes it
 * applies to. One pass over the model first builds an Index of who refers to whom, because STEP
 * relations often point from the helper entity to the dimension or tolerance and cannot be
 * followed the other way. The readers then take dimensions, tolerances and datum features in that
 * order, looking up each entity in the index, and readPresentation runs last over the filled list.
 * Entities the parser typed and complex instances it left untyped are brought to the same
 * intermediate form before an annotation is built. The results are global, so each reading
 * replaces the one before, and a failure leaves empty lists and a sentence in gPmiFailure.
 */
#include "pmi/read.h"

#include "pmi/pmi.h"
#include "pmi/presentation.h"
#include "pmi/text.h"
#include "pmi/untyped.h"
#include "pmi/values.h"

#include <Interface_EntityIterator.hxx>
#include <Standard_ErrorHandler.hxx>
#include <OSD_Signal.hxx>
#include <Standard_ConstructionError.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <StepAP242_GeometricItemSpecificUsage.hxx>
#include <StepData_StepModel.hxx>
#include <StepDimTol_Datum.hxx>
#include <StepDimTol_DatumFeature.hxx>
#include <StepDimTol_DatumReferenceCompartment.hxx>
#include <StepDimTol_DatumReferenceElement.hxx>
#include <StepDimTol_DatumReferenceModifierWithValue.hxx>
#include <StepDimTol_DatumSystem.hxx>
#include <StepDimTol_DatumTarget.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthDatRef.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMaxTol.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMod.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthDatRefAndModGeoTolAndPosTol.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthMaxTol.hxx>
#include <StepDimTol_GeoTolAndGeoTolWthMod.hxx>
#include <StepDimTol_GeometricToleranceWithDatumReference.hxx>
#include <StepDimTol_GeometricToleranceWithDefinedAreaUnit.hxx>
#include <StepDimTol_GeometricToleranceWithDefinedUnit.hxx>
#include <StepDimTol_GeometricToleranceWithModifiers.hxx>
#include <StepDimTol_HArray1OfDatumReferenceElement.hxx>
#include <StepDimTol_HArray1OfDatumSystemOrReference.hxx>
#include <StepDimTol_ProjectedZoneDefinition.hxx>
#include <StepDimTol_SimpleDatumReferenceModifierMember.hxx>
#include <StepDimTol_ToleranceZone.hxx>
#include <StepDimTol_ToleranceZoneForm.hxx>
#include <StepDimTol_AngularityTolerance.hxx>
#include <StepDimTol_CircularRunoutTolerance.hxx>
#include <StepDimTol_CoaxialityTolerance.hxx>
#include <StepDimTol_ConcentricityTolerance.hxx>
#include <StepDimTol_CylindricityTolerance.hxx>
#include <StepDimTol_FlatnessTolerance.hxx>
#include <StepDimTol_LineProfileTolerance.hxx>
#include <StepDimTol_ParallelismTolerance.hxx>
#include <StepDimTol_PerpendicularityTolerance.hxx>
#include <StepDimTol_PositionTolerance.hxx>
#include <StepDimTol_RoundnessTolerance.hxx>
#include <StepDimTol_StraightnessTolerance.hxx>
#include <StepDimTol_SurfaceProfileTolerance.hxx>
#include <StepDimTol_SymmetryTolerance.hxx>
#include <StepDimTol_TotalRunoutTolerance.hxx>
#include <StepRepr_CompositeShapeAspect.hxx>
#include <StepRepr_ShapeAspect.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_ShapeAspectRelationship.hxx>
#include <StepShape_DimensionalCharacteristicRepresentation.hxx>
#include <StepShape_DimensionalLocation.hxx>
#include <StepShape_DimensionalSize.hxx>
#include <StepShape_HArray1OfValueQualifier.hxx>
#include <StepShape_LimitsAndFits.hxx>
#include <StepShape_MeasureQualification.hxx>
#include <StepShape_PlusMinusTolerance.hxx>
#include <StepShape_ShapeDimensionRepresentation.hxx>
#include <StepShape_ToleranceValue.hxx>
#include <StepShape_TypeQualifier.hxx>
#include <StepShape_ValueFormatTypeQualifier.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TransferBRep.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_TransferReader.hxx>

#include <cctype>
#include <exception>
#include <map>
#include <new>
#include <set>

// Filled only by appending while the readers below run: dimensions first, then tolerances, then
// datum features and targets. readFeatures keeps positions in this list, so nothing may be erased
// or reordered while it runs.
std::vector<PmiAnnotation> gAnnotations;
// Empty unless the last reading was stopped by an exception; then it says why, and gAnnotations is
// empty too.
std::string gPmiFailure;

namespace {

using Key = const Standard_Transient*;

// What the model says about the entities that PMI refers to, gathered in one pass over it.
struct Index {
  // The maps below use raw entity addresses as keys. This handle keeps the model, and with it the
  // entities it lists, alive for as long as the index is used.
  Handle(StepData_StepModel) model;
  // The record of the finished transfer, which collectShapes asks for the shape made from a
  // geometry item. Without it no annotation could be tied to a shape.
  Handle(Transfer_TransientProcess) process;
  // Lists, because several usages can name the same aspect and their items add up. In the
  // single-valued maps below, a later entity in the model replaces an earlier one for the same
  // key.
  std::map<Key, std::vector<Handle(Standard_Transient)>> items;  // shape aspect -> geometry
  std::map<Key, std::vector<Handle(StepRepr_ShapeAspect)>> parts;  // aspect -> aspects in it
  std::map<Key, Handle(StepShape_ShapeDimensionRepresentation)> representations;  // dimension
  std::map<Key, Handle(StepShape_PlusMinusTolerance)> plusMinus;                // dimension
  std::map<Key, Handle(StepDimTol_ToleranceZone)> zones;                        // tolerance
  std::map<Key, Handle(StepDimTol_ProjectedZoneDefinition)> projections;        // zone
  std::map<Key, Handle(StepShape_MeasureQualification)> qualifications;        // measure
  std::map<Key, std::string> letters;  // datum feature -> its datum's letter
  // The entities that become annotations, in model order. They are only collected during the pass
  // and read after it, since what refers to them may come later in the file.
  std::vector<Handle(Standard_Transient)> dimensions, tolerances, features;
};

// Gives an empty string for a null handle, so optional STEP text can be read without a check at
// each call.
std::string textOf(const Handle(TCollection_HAsciiString)& s)
{
  return s.IsNull() ? std::string() : std::string(s->ToCString());
}

// True for a typed size or location and also for a complex instance the parser left untyped that
// has one of these parts. describeDimension handles the same four forms in the same order, so a
// form added here needs a branch there.
bool isDimension(const Handle(Standard_Transient)& e)
{
  return e->IsKind(STANDARD_TYPE(StepShape_DimensionalSize)) ||
         e->IsKind(STANDARD_TYPE(StepShape_DimensionalLocation)) ||
         !untypedPart(e, "DIMENSIONAL_SIZE").IsNull() || !untypedPart(e, "DIMENSIONAL_LOCATION").IsNull();
}

// The untyped case matters because a combination of tolerance parts without a class of its own
// would otherwise be skipped. readTolerance makes the same split again to choose how to read the
// entity.
bool isTolerance(const Handle(Standard_Transient)& e)
{
  return e->IsKind(STANDARD_TYPE(StepDimTol_GeometricTolerance)) ||
         !untypedPart(e, "GEOMETRIC_TOLERANCE").IsNull();
}

// Sorts a relationship into one of two uses: a datum paired with a datum feature gives the feature
// its letter, and any other pair makes the related aspect a part of the relating one.
void indexRelationship(Index& x, const Handle(StepRepr_ShapeAspectRelationship)& r)
{
  // A relationship with one end missing tells nothing and is dropped, so the lists in parts hold
  // no null handles.
  const Handle(StepRepr_ShapeAspect) relating = r->RelatingShapeAspect();
  const Handle(StepRepr_ShapeAspect) related = r->RelatedShapeAspect();
  if (relating.IsNull() || related.IsNull())
    return;
  // A datum and the feature it is established from are related either way round.
  if (relating->IsKind(STANDARD_TYPE(StepDimTol_Datum)) &&
      related->IsKind(STANDARD_TYPE(StepDimTol_DatumFeature)))
    x.letters[related.get()] = textOf(Handle(StepDimTol_Datum)::DownCast(relating)->Identification());
  else if (related->IsKind(STANDARD_TYPE(StepDimTol_Datum)) &&
           relating->IsKind(STANDARD_TYPE(StepDimTol_DatumFeature)))
    x.letters[relating.get()] = textOf(Handle(StepDimTol_Datum)::DownCast(related)->Identification());
  else
    x.parts[relating.get()].push_back(related);
}

// Files one entity under the thing it refers to, so that the readers can go from a dimension,
// tolerance, zone or measure to what describes it. References that are null are skipped, so null
// is never a key in the maps filled here.
void indexEntity(Index& x, const Handle(Standard_Transient)& e)
{
  if (isDimension(e)) {
    x.dimensions.push_back(e);
    // A dimensional location is itself a shape aspect relationship. Without this return it would
    // reach the relationship branch and make its second aspect a part of its first, and every
    // annotation on the first would then pick up the shapes of the second.
    if (e->IsKind(STANDARD_TYPE(StepShape_DimensionalLocation)))
      return;
  }
  if (e->IsKind(STANDARD_TYPE(StepAP242_GeometricItemSpecificUsage))) {
    const Handle(StepAP242_GeometricItemSpecificUsage) u =
        Handle(StepAP242_GeometricItemSpecificUsage)::DownCast(e);
    const Handle(Standard_Transient) aspect = u->Definition().Value();
    // Item numbers start at 1, as in the other counted STEP lists here. An aspect used by several
    // usages gathers the items of all of them.
    if (!aspect.IsNull())
      for (int i = 1; i <= u->NbIdentifiedItem(); ++i)
        x.items[aspect.get()].push_back(u->IdentifiedItemValue(i));
  } else if (e->IsKind(STANDARD_TYPE(StepRepr_ShapeAspectRelationship))) {
    indexRelationship(x, Handle(StepRepr_ShapeAspectRelationship)::DownCast(e));
  } else if (e->IsKind(STANDARD_TYPE(StepShape_DimensionalCharacteristicRepresentation))) {
    const Handle(StepShape_DimensionalCharacteristicRepresentation) r =
        Handle(StepShape_DimensionalCharacteristicRepresentation)::DownCast(e);
    if (!r->Dimension().Value().IsNull())
      x.representations[r->Dimension().Value().get()] = r->Representation();
  } else if (e->IsKind(STANDARD_TYPE(StepShape_PlusMinusTolerance))) {
    const Handle(StepShape_PlusMinusTolerance) t = Handle(StepShape_PlusMinusTolerance)::DownCast(e);
    if (!t->TolerancedDimension().Value().IsNull())
      x.plusMinus[t->TolerancedDimension().Value().get()] = t;
  } else if (isTolerance(e)) {
    x.tolerances.push_back(e);
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_ToleranceZone))) {
    const Handle(StepDimTol_ToleranceZone) z = Handle(StepDimTol_ToleranceZone)::DownCast(e);
    // One zone can serve several tolerances, so it is entered once under each of them.
    for (int i = 1; i <= z->NbDefiningTolerances(); ++i)
      if (!z->DefiningToleranceValue(i).Value().IsNull())
        x.zones[z->DefiningToleranceValue(i).Value().get()] = z;
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_ProjectedZoneDefinition))) {
    const Handle(StepDimTol_ProjectedZoneDefinition) p =
        Handle(StepDimTol_ProjectedZoneDefinition)::DownCast(e);
    if (!p->Zone().IsNull())
      x.projections[p->Zone().get()] = p;
  } else if (e->IsKind(STANDARD_TYPE(StepShape_MeasureQualification))) {
    // The key is the measure itself, so qualify finds the entry only when it is given the very
    // same entity, not an equal value.
    const Handle(StepShape_MeasureQualification) q = Handle(StepShape_MeasureQualification)::DownCast(e);
    if (!q->QualifiedMeasure().IsNull())
      x.qualifications[q->QualifiedMeasure().get()] = q;
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_DatumFeature)) ||
             e->IsKind(STANDARD_TYPE(StepDimTol_DatumTarget))) {
    x.features.push_back(e);
  }
}

// The faces and edges an aspect stands for: its own geometry and that of the aspects it is made of.
void collectShapes(const Index& x, const Handle(Standard_Transient)& aspect,
                   std::set<Key>& seen, std::vector<TopoDS_Shape>& shapes)
{
  // The seen set does two jobs: it ends the recursion when aspects refer to each other in a
  // circle, and it keeps an aspect reached by two paths from adding its shapes twice.
  if (aspect.IsNull() || !seen.insert(aspect.get()).second)
    return;
  const auto items = x.items.find(aspect.get());
  if (items != x.items.end())
    for (const Handle(Standard_Transient)& item : items->second) {
      // The shape is null when the transfer made nothing from this item, and such an item is
      // passed over. The model must therefore have been transferred before its PMI is read.
      const TopoDS_Shape s = TransferBRep::ShapeResult(x.process, item);
      if (!s.IsNull())
        shapes.push_back(s);
    }
  // Parts are followed to any depth. If aspect 1 has a face and contains aspect 2, which has two
  // edges, the result is the face followed by the two edges.
  const auto parts = x.parts.find(aspect.get());
  if (parts != x.parts.end())
    for (const Handle(StepRepr_ShapeAspect)& part : parts->second)
      collectShapes(x, part, seen, shapes);
}

std::vector<TopoDS_Shape> shapesOf(const Index& x, const std::vector<Handle(Standard_Transient)>& aspects)
{
  // One set is shared by all the aspects of an annotation, so an aspect that is both named
  // directly and contained in another one counts once.
  std::set<Key> seen;
  std::vector<TopoDS_Shape> shapes;
  for (const Handle(Standard_Transient)& a : aspects)
    collectShapes(x, a, seen, shapes);
  return shapes;
}

// Builds an id such as "#120" from the number the model gives the entity as its label, so the
// annotation can be found again in the STEP file.
std::string idOf(const Index& x, const Handle(Standard_Transient)& e)
{
  return "#" + std::to_string(x.model->IdentLabel(e));
}

// The format and type qualifiers a separate measure qualification gives a measure.
void qualify(const Index& x, const Handle(Standard_Transient)& measure, PmiValue& v,
             std::vector<std::string>& words)
{
  const auto q = x.qualifications.find(measure.get());
  if (q == x.qualifications.end())
    return;
  for (int i = 1; i <= q->second->NbQualifiers(); ++i)
    applyQualifier(q->second->QualifiersValue(i), v, words);
}

// A tolerance bound: a measure with unit, or a measure written as a representation item.
bool boundValue(const Index& x, const Handle(Standard_Transient)& bound, PmiValue& v,
                std::vector<std::string>& words)
{
  // Returns false without touching v when the bound is missing. The two forms are tried in turn,
  // measure with unit first, and qualifiers are looked up under the bound entity itself in both
  // cases.
  if (bound.IsNull())
    return false;
  const Handle(StepBasic_MeasureWithUnit) m = Handle(StepBasic_MeasureWithUnit)::DownCast(bound);
  if (!m.IsNull())
    v = valueOf(m);
  else if (!itemValue(Handle(StepRepr_RepresentationItem)::DownCast(bound), v, words))
    return false;
  qualify(x, bound, v, words);
  return true;
}

// Reads the plus/minus tolerance of a dimension, which holds either a pair of bounds or a fit
// class. It must run after readMeasures, because bounds given here replace the limits found in the
// representation.
void readDeviations(const Index& x, const Handle(Standard_Transient)& dim, PmiAnnotation& a)
{
  const auto t = x.plusMinus.find(dim.get());
  if (t == x.plusMinus.end())
    return;
  const StepShape_ToleranceMethodDefinition range = t->second->Range();
  const Handle(StepShape_ToleranceValue) bounds = range.ToleranceValue();
  if (!bounds.IsNull()) {
    std::vector<std::string> words;
    // The single & is deliberate in effect: unlike &&, it evaluates both calls, so upper and lower
    // are both read even if one of them fails. The flag is true only when both succeeded.
    a.hasDeviations = boundValue(x, bounds->UpperBound(), a.upper, words) &
                      boundValue(x, bounds->LowerBound(), a.lower, words);
    return;
  }
  const Handle(StepShape_LimitsAndFits) fit = range.LimitsAndFits();
  // The two texts are joined without a separator, so "H" and "7" give "H7". A fit sets no
  // deviations, and hasDeviations keeps what readMeasures gave it.
  if (!fit.IsNull())
    a.limitsAndFits = textOf(fit->ZoneVariance()) + textOf(fit->Grade());
}

// The nominal (or the limits) from the dimension's representation: items named "nominal value",
// or "upper limit" and "lower limit" for a dimension given by its limits.
void readMeasures(const Index& x, const Handle(Standard_Transient)& dim, PmiAnnotation& a)
{
  // A dimension may have no representation, or one without items. The annotation then keeps its
  // type, name and shapes but gets no nominal from here.
  const auto r = x.representations.find(dim.get());
  if (r == x.representations.end() || r->second.IsNull() || r->second->Items().IsNull())
    return;
  for (int i = 1; i <= r->second->NbItems(); ++i) {
    const Handle(StepRepr_RepresentationItem) item = r->second->ItemsValue(i);
    PmiValue v;
    if (item.IsNull() || !itemValue(item, v, a.modifiers))
      continue;
    const std::string role = textOf(item->Name());
    // Limits share the upper and lower fields with plus/minus deviations, but here they are
    // absolute sizes. Items "upper limit" 10.2 and "lower limit" 9.8 alone give upper 10.2 and
    // lower 9.8 with hasNominal false, and that flag tells the two cases apart.
    if (role == "upper limit") {
      a.upper = v;
      a.hasDeviations = true;
    } else if (role == "lower limit") {
      a.lower = v;
      // Any item that is not a limit may serve as the nominal, whatever its name, but only the
      // first one does. Later ones do not overwrite it.
      a.hasDeviations = true;
    } else if (!a.hasNominal) {
      a.nominal = v;
      a.hasNominal = true;
    }
  }
}

// The type, name and aspects of a dimension: a typed size or location, or a complex instance the
// parser left untyped, read from its DIMENSIONAL_SIZE (applies to, name) or its
// SHAPE_ASPECT_RELATIONSHIP (name, description, relating, related) part.
void describeDimension(const Handle(Standard_Transient)& dim, PmiAnnotation& a,
                       std::vector<Handle(Standard_Transient)>& aspects)
{
  // A size has one aspect, which also gives the annotation its name. A location has two, and its
  // name comes from its own description. The aspects pushed may be null, which collectShapes
  // tolerates.
  if (const auto s = Handle(StepShape_DimensionalSize)::DownCast(dim)) {
    a.type = textOf(s->Name());
    aspects.push_back(s->AppliesTo());
    if (!s->AppliesTo().IsNull())
      a.name = textOf(s->AppliesTo()->Name());
  } else if (const auto l = Handle(StepShape_DimensionalLocation)::DownCast(dim)) {
    a.type = textOf(l->Name());
    a.name = textOf(l->Description());
    aspects.push_back(l->RelatingShapeAspect());
    aspects.push_back(l->RelatedShapeAspect());
  } else if (const auto size = untypedPart(dim, "DIMENSIONAL_SIZE")) {
    // Parameters are counted from 1 within the part: the aspect is parameter 1 and the name
    // parameter 2.
    a.type = untypedWord(size, 2);
    const auto aspect = Handle(StepRepr_ShapeAspect)::DownCast(untypedEntity(size, 1));
    aspects.push_back(aspect);
    if (!aspect.IsNull())
      a.name = textOf(aspect->Name());
  } else if (const auto relation = untypedPart(dim, "SHAPE_ASPECT_RELATIONSHIP")) {
    // For an untyped location, the name and both aspects stand in the inherited relationship part,
    // so that part is read instead of DIMENSIONAL_LOCATION.
    a.type = untypedWord(relation, 1);
    a.name = untypedWord(relation, 2);
    aspects.push_back(untypedEntity(relation, 3));
    aspects.push_back(untypedEntity(relation, 4));
  }
}

// Builds one annotation for a dimension, typed or not. The order matters in two places: deviations
// are read after measures so that they take precedence, and the text is made from the annotation
// once its values are filled in.
void readDimension(const Index& x, const Handle(Standard_Transient)& dim)
{
  PmiAnnotation a;
  a.id = idOf(x, dim);
  a.kind = "dimension";
  std::vector<Handle(Standard_Transient)> aspects;
  describeDimension(dim, a, aspects);
  readMeasures(x, dim, a);
  readDeviations(x, dim, a);
  a.shapes = shapesOf(x, aspects);
  a.text = dimensionText(a);
  a.entities.push_back(dim);
  gAnnotations.push_back(a);
}

// Maps the enumeration to a display name by position, so the names must stay in the order of
// StepDimTol_GeometricToleranceType. A value outside the table gives an empty string, and
// untypedToleranceType relies on that to end its loop.
const char* toleranceTypeName(StepDimTol_GeometricToleranceType t)
{
  static const char* const kNames[] = {"angularity",   "circular runout",   "coaxiality",
                                       "concentricity", "cylindricity",     "flatness",
                                       "line profile",  "parallelism",      "perpendicularity",
                                       "position",      "roundness",        "straightness",
                                       "surface profile", "symmetry",       "total runout"};
  const int i = static_cast<int>(t);
  return i >= 0 && i < static_cast<int>(sizeof kNames / sizeof kNames[0]) ? kNames[i] : "";
}

// The type of a tolerance written as one entity of its own type.
std::string simpleToleranceType(const Handle(Standard_Transient)& t)
{
  static const struct {
    Handle(Standard_Type) type;
    const char* name;
  } kTypes[] = {{STANDARD_TYPE(StepDimTol_AngularityTolerance), "angularity"},
                {STANDARD_TYPE(StepDimTol_CircularRunoutTolerance), "circular runout"},
                {STANDARD_TYPE(StepDimTol_CoaxialityTolerance), "coaxiality"},
                {STANDARD_TYPE(StepDimTol_ConcentricityTolerance), "concentricity"},
                {STANDARD_TYPE(StepDimTol_CylindricityTolerance), "cylindricity"},
                {STANDARD_TYPE(StepDimTol_FlatnessTolerance), "flatness"},
                {STANDARD_TYPE(StepDimTol_LineProfileTolerance), "line profile"},
                {STANDARD_TYPE(StepDimTol_ParallelismTolerance), "parallelism"},
                {STANDARD_TYPE(StepDimTol_PerpendicularityTolerance), "perpendicularity"},
                {STANDARD_TYPE(StepDimTol_PositionTolerance), "position"},
                {STANDARD_TYPE(StepDimTol_RoundnessTolerance), "roundness"},
                {STANDARD_TYPE(StepDimTol_StraightnessTolerance), "straightness"},
                {STANDARD_TYPE(StepDimTol_SurfaceProfileTolerance), "surface profile"},
                {STANDARD_TYPE(StepDimTol_SymmetryTolerance), "symmetry"},
                {STANDARD_TYPE(StepDimTol_TotalRunoutTolerance), "total runout"}};
  // Combined classes that are of none of these types fall through to an empty string. typedPartsOf
  // then sets the type from the value the combined class stores.
  for (const auto& k : kTypes)
    if (t->IsKind(k.type))
      return k.name;
  return "";
}

// What a tolerance entity states, gathered from its typed parts or from the parts of an untyped
// complex instance.
struct ToleranceParts {
  // Both typedPartsOf and untypedPartsOf fill this struct, so readTolerance needs no knowledge of
  // which form the file used. Null handles and empty lists mean that the tolerance does not state
  // the item.
  std::string type, name;
  Handle(StepBasic_MeasureWithUnit) magnitude;
  std::vector<Handle(Standard_Transient)> aspects;  // what it applies to
  std::vector<Handle(StepDimTol_DatumSystem)> systems;
  std::vector<std::string> modifiers;
  std::vector<Handle(StepBasic_MeasureWithUnit)> unitSizes;  // a unit length, or the sides of an area
  Handle(StepBasic_MeasureWithUnit) maximum;
};

// The aspects a toleranced entity stands for: itself, or those of the dimension it is applied to.
void addTargetAspects(const Handle(Standard_Transient)& target, ToleranceParts& p)
{
  if (target.IsNull())
    return;
  // A tolerance may be applied to a dimension, which has no geometry of its own. Its aspects are
  // used instead, so the annotation ends up on the faces that are measured. The type and name
  // describeDimension also fills in are discarded.
  if (isDimension(target)) {
    PmiAnnotation unused;
    describeDimension(target, unused, p.aspects);
  } else {
    p.aspects.push_back(target);
  }
}

// Appends the datum systems a tolerance refers to. Entries that hold something other than a datum
// system are skipped, and a null handle, meaning a tolerance without datums, adds nothing.
void addSystems(const Handle(StepDimTol_GeometricToleranceWithDatumReference)& t, ToleranceParts& p)
{
  if (t.IsNull() || t->DatumSystemAP242().IsNull())
    return;
  const Handle(StepDimTol_HArray1OfDatumSystemOrReference) systems = t->DatumSystemAP242();
  for (int i = systems->Lower(); i <= systems->Upper(); ++i)
    if (!systems->Value(i).DatumSystem().IsNull())
      p.systems.push_back(systems->Value(i).DatumSystem());
}

// Appends the symbol of each modifier in file order. A null handle stands for a tolerance without
// modifiers and adds nothing.
void addModifiers(const Handle(StepDimTol_GeometricToleranceWithModifiers)& t, ToleranceParts& p)
{
  if (!t.IsNull())
    for (int i = 1; i <= t->NbModifiers(); ++i)
      p.modifiers.push_back(toleranceModifierSymbol(t->ModifierValue(i)));
}

// The unit length or area of a tolerance per unit: a square area has two equal sides.
void addUnitSizes(const Handle(StepBasic_MeasureWithUnit)& first, bool square,
                  const Handle(StepBasic_MeasureWithUnit)& second, ToleranceParts& p)
{
  // Without a first size there is nothing to state. With a first size of 10, a second of 20 gives
  // 10 and 20, a square area without a second gives 10 and 10, and a plain unit length gives just
  // 10.
  if (first.IsNull())
    return;
  p.unitSizes.push_back(first);
  if (!second.IsNull())
    p.unitSizes.push_back(second);
  else if (square)
    p.unitSizes.push_back(first);
}

// Reads a tolerance that the parser gave a class. Single classes yield datums and modifiers by a
// plain cast, while the combined classes hold those parts as members, so each has to be asked for
// them by name.
ToleranceParts typedPartsOf(const Handle(StepDimTol_GeometricTolerance)& t)
{
  ToleranceParts p;
  p.type = simpleToleranceType(t);
  p.name = textOf(t->Name());
  p.magnitude = t->Magnitude();
  const StepDimTol_GeometricToleranceTarget target = t->TolerancedShapeAspect();
  addTargetAspects(target.Value(), p);
  // These casts cover the classes that inherit the datum or modifier part. They are null for the
  // others, and the chain below replaces them where a combined class keeps the part inside.
  Handle(StepDimTol_GeometricToleranceWithDatumReference) datums =
      Handle(StepDimTol_GeometricToleranceWithDatumReference)::DownCast(t);
  Handle(StepDimTol_GeometricToleranceWithModifiers) modifiers =
      Handle(StepDimTol_GeometricToleranceWithModifiers)::DownCast(t);
  // The maximum is tested apart from the chain below, so finding one does not keep the type,
  // datums and modifiers from being looked for there.
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMaxTol)::DownCast(t))
    p.maximum = c->GetMaxTolerance();
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthMaxTol)::DownCast(t))
    p.maximum = c->GetMaxTolerance();
  // The class with both datums and modifiers is tested before those with only one of them. Were an
  // entity to match a narrower branch first, the other part would be left out.
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMod)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    datums = c->GetGeometricToleranceWithDatumReference();
    modifiers = c->GetGeometricToleranceWithModifiers();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRef)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    datums = c->GetGeometricToleranceWithDatumReference();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthMod)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    modifiers = c->GetGeometricToleranceWithModifiers();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndModGeoTolAndPosTol)::DownCast(t)) {
    p.type = "position";
    datums = c->GetGeometricToleranceWithDatumReference();
  }
  addSystems(datums, p);
  addModifiers(modifiers, p);
  // The area class is a refinement of the unit class, so the unit size is read from the first and
  // the shape and second side only if the second cast succeeds.
  if (const auto unit = Handle(StepDimTol_GeometricToleranceWithDefinedUnit)::DownCast(t)) {
    const auto area = Handle(StepDimTol_GeometricToleranceWithDefinedAreaUnit)::DownCast(t);
    addUnitSizes(unit->UnitSize(), !area.IsNull() && area->AreaType() == StepDimTol_Square,
                 !area.IsNull() && area->HasSecondUnitSize() ? area->SecondUnitSize()
                                                             : Handle(StepBasic_LengthMeasureWithUnit)(),
                 p);
  }
  return p;
}

// The type a part such as FLATNESS_TOLERANCE names ("flatness").
std::string untypedToleranceType(const Handle(Standard_Transient)& t)
{
  const std::string suffix = "_TOLERANCE";
  // The type is taken by value because it is cut and rewritten here. "LINE_PROFILE_TOLERANCE"
  // becomes "line profile", which is a known name. "GEOMETRIC_TOLERANCE" becomes "geometric",
  // which is not, so the search goes on to the next part.
  for (std::string type : untypedTypes(t)) {
    if (type.size() <= suffix.size() || type.compare(type.size() - suffix.size(), suffix.size(), suffix))
      continue;
    type.resize(type.size() - suffix.size());
    for (char& c : type)
      c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Runs through the names until toleranceTypeName returns an empty string past the end of its
    // table. No name inside that table may therefore be empty.
    for (int i = 0; *toleranceTypeName(static_cast<StepDimTol_GeometricToleranceType>(i)); ++i)
      if (type == toleranceTypeName(static_cast<StepDimTol_GeometricToleranceType>(i)))
        return type;
  }
  return "";
}

// The symbol of a modifier as the file's enumeration names it (".MAXIMUM_MATERIAL_REQUIREMENT.").
std::string modifierSymbolOf(const std::string& word)
{
  // The position of a word is used as the enumeration value, so the order must match
  // StepDimTol_GeometricToleranceModifier. MAXIMUM_MATERIAL_REQUIREMENT, for example, stands at
  // index 7. Inserting a word in the middle would shift the symbols of all that follow.
  static const char* const kWords[] = {
      "ANY_CROSS_SECTION",         "COMMON_ZONE",           "EACH_RADIAL_ELEMENT",
      "FREE_STATE",                "LEAST_MATERIAL_REQUIREMENT", "LINE_ELEMENT",
      "MAJOR_DIAMETER",            "MAXIMUM_MATERIAL_REQUIREMENT", "MINOR_DIAMETER",
      "NOT_CONVEX",                "PITCH_DIAMETER",        "RECIPROCITY_REQUIREMENT",
      "SEPARATE_REQUIREMENT",      "STATISTICAL_TOLERANCE", "TANGENT_PLANE"};
  for (int i = 0; i < static_cast<int>(sizeof kWords / sizeof kWords[0]); ++i)
    if (word == kWords[i])
      return toleranceModifierSymbol(static_cast<StepDimTol_GeometricToleranceModifier>(i));
  return "";
}

// Reads parameter i of a part as a measure. The result is null when the entity found there is of
// another kind, and the callers treat that as not stated.
Handle(StepBasic_MeasureWithUnit) measureOf(const Handle(StepData_UndefinedEntity)& part, int i)
{
  return Handle(StepBasic_MeasureWithUnit)::DownCast(untypedEntity(part, i));
}

// A complex tolerance instance the parser left untyped, read part by part: GEOMETRIC_TOLERANCE
// (name, description, magnitude, toleranced aspect) and the parts with datums, modifiers, a unit
// length or area and a maximum.
ToleranceParts untypedPartsOf(const Handle(Standard_Transient)& t)
{
  ToleranceParts p;
  p.type = untypedToleranceType(t);
  const Handle(StepData_UndefinedEntity) base = untypedPart(t, "GEOMETRIC_TOLERANCE");
  p.name = untypedWord(base, 1);
  p.magnitude = measureOf(base, 3);
  // The target may itself be a dimension, so it goes through the same function as in the typed
  // case.
  addTargetAspects(untypedEntity(base, 4), p);
  // Entities in the list that are not datum systems are skipped, as addSystems does for typed
  // tolerances.
  for (const Handle(Standard_Transient)& e :
       untypedEntities(untypedPart(t, "GEOMETRIC_TOLERANCE_WITH_DATUM_REFERENCE"), 1))
    if (const auto system = Handle(StepDimTol_DatumSystem)::DownCast(e))
      p.systems.push_back(system);
  // Words without a known symbol are left out, so the modifiers hold no empty strings from here.
  for (const std::string& word : untypedWords(untypedPart(t, "GEOMETRIC_TOLERANCE_WITH_MODIFIERS"), 1))
    if (!modifierSymbolOf(word).empty())
      p.modifiers.push_back(modifierSymbolOf(word));
  const Handle(StepData_UndefinedEntity) area = untypedPart(t, "GEOMETRIC_TOLERANCE_WITH_DEFINED_AREA_UNIT");
  // The length comes from the defined unit part, the shape and second side from the area part.
  // addUnitSizes does nothing if the length is missing, even when an area part is present.
  addUnitSizes(measureOf(untypedPart(t, "GEOMETRIC_TOLERANCE_WITH_DEFINED_UNIT"), 1),
               untypedWord(area, 1) == "SQUARE", measureOf(area, 2), p);
  p.maximum = measureOf(untypedPart(t, "GEOMETRIC_TOLERANCE_WITH_MAXIMUM_TOLERANCE"), 1);
  return p;
}

// Gives the symbol of a plain modifier, the word "value" for one that carries a measure, and an
// empty string for neither. The measure itself is not part of the result.
std::string datumModifierWord(const StepDimTol_DatumReferenceModifier& m)
{
  const Handle(StepDimTol_SimpleDatumReferenceModifierMember) simple =
      m.SimpleDatumReferenceModifierMember();
  if (simple.IsNull())
    return m.DatumReferenceModifierWithValue().IsNull() ? "" : "value";
  return datumModifierSymbol(simple->Value());
}

// The letters of one compartment: one datum, or a common datum such as "A-B".
PmiDatumRef compartmentOf(const Handle(StepDimTol_GeneralDatumReference)& c)
{
  PmiDatumRef ref;
  const StepDimTol_DatumOrCommonDatum base = c->Base();
  // A single datum takes precedence. For a common datum, each element is read by a recursive call
  // and the letters are joined, so elements "A" and "B" give "A-B" without a leading dash.
  if (!base.Datum().IsNull()) {
    ref.letter = textOf(base.Datum()->Identification());
  } else if (!base.CommonDatumList().IsNull()) {
    const Handle(StepDimTol_HArray1OfDatumReferenceElement) list = base.CommonDatumList();
    for (int i = list->Lower(); i <= list->Upper(); ++i)
      if (!list->Value(i).IsNull())
        ref.letter += (ref.letter.empty() ? "" : "-") + compartmentOf(list->Value(i)).letter;
  }
  // These are the modifiers on the compartment itself. Empty words are dropped so that each entry
  // in the list has something to show.
  for (int i = 1; i <= c->NbModifiers(); ++i) {
    const std::string word = datumModifierWord(c->ModifiersValue(i));
    if (!word.empty())
      ref.modifiers.push_back(word);
  }
  return ref;
}

// Adds one frame entry per compartment, in the order of the datum system. That order states the
// precedence of the datums, so it must be kept.
void readFrame(const ToleranceParts& p, PmiAnnotation& a)
{
  for (const Handle(StepDimTol_DatumSystem)& system : p.systems)
    for (int j = 1; j <= system->NbConstituents(); ++j)
      if (!system->ConstituentsValue(j).IsNull())
        a.frame.push_back(compartmentOf(system->ConstituentsValue(j)));
}

// Follows two steps of the index, from the tolerance to its zone and from the zone to its
// projection. A tolerance without a zone is left unchanged, and a projection without a length adds
// neither symbol nor value.
void readZone(const Index& x, const Handle(Standard_Transient)& t, PmiAnnotation& a)
{
  const auto z = x.zones.find(t.get());
  if (z == x.zones.end())
    return;
  if (!z->second->Form().IsNull())
    a.zone = textOf(z->second->Form()->Name());
  const auto p = x.projections.find(z->second.get());
  if (p != x.projections.end() && !p->second->ProjectionLength().IsNull()) {
    // The symbol and the length are added together, so a projected zone never shows one without
    // the other.
    a.modifiers.push_back("\xe2\x93\x85");
    a.extras.push_back(valueOf(p->second->ProjectionLength()));
  }
}

// Builds one annotation for a tolerance from its gathered parts. Modifiers are collected in a
// fixed order: qualifiers of the magnitude, projected zone, the tolerance's own modifiers, then
// the maximum. The extra values follow as projection length, unit sizes and maximum.
void readTolerance(const Index& x, const Handle(Standard_Transient)& t)
{
  const Handle(StepDimTol_GeometricTolerance) typed = Handle(StepDimTol_GeometricTolerance)::DownCast(t);
  // Decides by the cast alone: a null result means the entity is an untyped complex instance and
  // has to be read by part names.
  const ToleranceParts p = typed.IsNull() ? untypedPartsOf(t) : typedPartsOf(typed);
  PmiAnnotation a;
  a.id = idOf(x, t);
  a.kind = "tolerance";
  a.name = p.name;
  a.type = p.type;
  if (!p.magnitude.IsNull()) {
    a.hasValue = true;
    a.value = valueOf(p.magnitude);
    qualify(x, p.magnitude, a.value, a.modifiers);
  }
  readZone(x, t, a);
  a.modifiers.insert(a.modifiers.end(), p.modifiers.begin(), p.modifiers.end());
  for (const Handle(StepBasic_MeasureWithUnit)& size : p.unitSizes)
    a.extras.push_back(valueOf(size));
  // The word and the value go in as a pair, at the end of both lists, as for the projected zone.
  if (!p.maximum.IsNull()) {
    a.modifiers.push_back("MAX");
    a.extras.push_back(valueOf(p.maximum));
  }
  readFrame(p, a);
  a.shapes = shapesOf(x, p.aspects);
  // The text is composed from the annotation's fields, so it has to come after the value,
  // modifiers, extras and frame are complete.
  a.text = toleranceText(a);
  a.entities.push_back(t);
  gAnnotations.push_back(a);
}

// A datum feature once per letter: files write one feature per use of the letter in a frame, and
// the annotation stands for every one of them.
void readFeatures(const Index& x)
{
  // Maps a letter to the position of its annotation in gAnnotations. Positions are used because
  // push_back may move the elements, which would leave pointers dangling.
  std::map<std::string, std::size_t> letters;
  for (const Handle(Standard_Transient)& f : x.features) {
    const Handle(StepRepr_ShapeAspect) aspect = Handle(StepRepr_ShapeAspect)::DownCast(f);
    PmiAnnotation a;
    a.id = idOf(x, f);
    a.name = textOf(aspect->Name());
    // Targets are never merged. Each has its own annotation, with the target id as its text.
    if (f->IsKind(STANDARD_TYPE(StepDimTol_DatumTarget))) {
      a.kind = "datumTarget";
      a.type = textOf(aspect->Description());
      a.text = textOf(Handle(StepDimTol_DatumTarget)::DownCast(f)->TargetId());
    } else {
      a.kind = "datum";
      a.type = "datum feature";
      const auto letter = x.letters.find(f.get());
      a.text = letter == x.letters.end() ? std::string() : letter->second;
      const auto first = letters.find(a.text);
      // A repeated letter adds only its entity to the first annotation, which keeps its own id,
      // name and shapes. With 5 annotations already present, features A, B, A give entries 5 and
      // 6, and the third feature joins entry 5. Features without a letter are not merged, since
      // nothing shows that they belong together.
      if (!a.text.empty() && first != letters.end()) {
        gAnnotations[first->second].entities.push_back(f);
        continue;
      }
      if (!a.text.empty())
        letters[a.text] = gAnnotations.size();
    }
    a.shapes = shapesOf(x, {f});
    a.entities.push_back(f);
    gAnnotations.push_back(a);
  }
}

// Puts a kernel exception into words that continue a sentence about the annotations, hence "them"
// and "their". The kernel's own message is added in brackets where there is one, except for lack
// of memory. Failures of other kinds are named by their class.
std::string failureWords(const Standard_Failure& f)
{
  const std::string message = f.GetMessageString() ? f.GetMessageString() : "";
  const std::string detail = message.empty() ? "" : " (" + message + ")";
  if (f.IsKind(STANDARD_TYPE(OSD_Signal)))
    return "the modelling kernel crashed while reading their entities" + detail;
  if (f.IsKind(STANDARD_TYPE(Standard_OutOfMemory)))
    return "memory ran out while reading them";
  if (f.IsKind(STANDARD_TYPE(Standard_ConstructionError)))
    return "an entity describes geometry that cannot be built" + detail;
  return std::string("the modelling kernel failed on an entity (") + f.DynamicType()->Name() +
         (message.empty() ? "" : ": " + message) + ")";
}

// Builds the index and runs the readers over it. It catches nothing itself, so it must be called
// inside the guard in readPmiOf.
void readAll(const Handle(XSControl_WorkSession)& session)
{
  Index x;
  x.model = Handle(StepData_StepModel)::DownCast(session->Model());
  // A session without a STEP model or a transfer has nothing to read. This counts as no
  // annotations, not as a failure, so gPmiFailure stays empty.
  if (x.model.IsNull() || session->TransferReader().IsNull())
    return;
  x.process = session->TransferReader()->TransientProcess();
  if (x.process.IsNull())
    return;
  // The whole model is indexed before anything is read, because an entity may be referred to by
  // one that comes later. Reading during this pass would miss those references.
  for (int i = 1; i <= x.model->NbEntities(); ++i)
    if (!x.model->Value(i).IsNull())
      indexEntity(x, x.model->Value(i));
  for (const Handle(Standard_Transient)& d : x.dimensions)
    readDimension(x, d);
  for (const Handle(Standard_Transient)& t : x.tolerances)
    readTolerance(x, t);
  readFeatures(x);
  // Comes last because it attaches planes and drawings to annotations that must already exist.
  readPresentation(x.model);
}

}  // namespace

// Replaces the global results with those of the given session. Exceptions of the listed kinds do
// not leave this function: a caller learns of them from gPmiFailure.
void readPmiOf(const Handle(XSControl_WorkSession)& session)
{
  // Cleared first, so nothing from an earlier model remains, even if this reading ends early.
  gAnnotations.clear();
  gViews.clear();
  gPmiFailure.clear();
  try {
    // Lets a signal such as an access violation arrive as a Standard_Failure where the kernel is
    // set up to convert signals. It has to stand inside the try block, before the code it guards.
    OCC_CATCH_SIGNALS
    readAll(session);
    // Leaves before the clearing at the end, which is reached only after one of the handlers.
    return;
  } catch (const Standard_Failure& f) {
    gPmiFailure = failureWords(f);
  } catch (const std::bad_alloc&) {
    gPmiFailure = "memory ran out while reading them";
  } catch (const std::exception& e) {
    gPmiFailure = std::string("the reading stopped (") + e.what() + ")";
  }
  // A failure can come halfway through, with some annotations already added. They are discarded,
  // so the lists are never a partial reading that looks complete.
  gAnnotations.clear();
  gViews.clear();
}
