#include "pmi/read.h"

#include "pmi/pmi.h"
#include "pmi/text.h"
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

#include <exception>
#include <map>
#include <new>
#include <set>

std::vector<PmiAnnotation> gAnnotations;
std::string gPmiFailure;

namespace {

using Key = const Standard_Transient*;

// What the model says about the entities that PMI refers to, gathered in one pass over it.
struct Index {
  Handle(StepData_StepModel) model;
  Handle(Transfer_TransientProcess) process;
  std::map<Key, std::vector<Handle(Standard_Transient)>> items;  // shape aspect -> geometry
  std::map<Key, std::vector<Handle(StepRepr_ShapeAspect)>> parts;  // aspect -> aspects in it
  std::map<Key, Handle(StepShape_ShapeDimensionRepresentation)> representations;  // dimension
  std::map<Key, Handle(StepShape_PlusMinusTolerance)> plusMinus;                // dimension
  std::map<Key, Handle(StepDimTol_ToleranceZone)> zones;                        // tolerance
  std::map<Key, Handle(StepDimTol_ProjectedZoneDefinition)> projections;        // zone
  std::map<Key, Handle(StepShape_MeasureQualification)> qualifications;        // measure
  std::map<Key, std::string> letters;  // datum feature -> its datum's letter
  std::vector<Handle(Standard_Transient)> dimensions, tolerances, features;
};

std::string textOf(const Handle(TCollection_HAsciiString)& s)
{
  return s.IsNull() ? std::string() : std::string(s->ToCString());
}

bool isDimension(const Handle(Standard_Transient)& e)
{
  return e->IsKind(STANDARD_TYPE(StepShape_DimensionalSize)) ||
         e->IsKind(STANDARD_TYPE(StepShape_DimensionalLocation));
}

void indexRelationship(Index& x, const Handle(StepRepr_ShapeAspectRelationship)& r)
{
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

void indexEntity(Index& x, const Handle(Standard_Transient)& e)
{
  if (isDimension(e)) {
    x.dimensions.push_back(e);
    if (e->IsKind(STANDARD_TYPE(StepShape_DimensionalLocation)))
      return;
  }
  if (e->IsKind(STANDARD_TYPE(StepAP242_GeometricItemSpecificUsage))) {
    const Handle(StepAP242_GeometricItemSpecificUsage) u =
        Handle(StepAP242_GeometricItemSpecificUsage)::DownCast(e);
    const Handle(Standard_Transient) aspect = u->Definition().Value();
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
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_GeometricTolerance))) {
    x.tolerances.push_back(e);
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_ToleranceZone))) {
    const Handle(StepDimTol_ToleranceZone) z = Handle(StepDimTol_ToleranceZone)::DownCast(e);
    for (int i = 1; i <= z->NbDefiningTolerances(); ++i)
      if (!z->DefiningToleranceValue(i).Value().IsNull())
        x.zones[z->DefiningToleranceValue(i).Value().get()] = z;
  } else if (e->IsKind(STANDARD_TYPE(StepDimTol_ProjectedZoneDefinition))) {
    const Handle(StepDimTol_ProjectedZoneDefinition) p =
        Handle(StepDimTol_ProjectedZoneDefinition)::DownCast(e);
    if (!p->Zone().IsNull())
      x.projections[p->Zone().get()] = p;
  } else if (e->IsKind(STANDARD_TYPE(StepShape_MeasureQualification))) {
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
  if (aspect.IsNull() || !seen.insert(aspect.get()).second)
    return;
  const auto items = x.items.find(aspect.get());
  if (items != x.items.end())
    for (const Handle(Standard_Transient)& item : items->second) {
      const TopoDS_Shape s = TransferBRep::ShapeResult(x.process, item);
      if (!s.IsNull())
        shapes.push_back(s);
    }
  const auto parts = x.parts.find(aspect.get());
  if (parts != x.parts.end())
    for (const Handle(StepRepr_ShapeAspect)& part : parts->second)
      collectShapes(x, part, seen, shapes);
}

std::vector<TopoDS_Shape> shapesOf(const Index& x, const std::vector<Handle(Standard_Transient)>& aspects)
{
  std::set<Key> seen;
  std::vector<TopoDS_Shape> shapes;
  for (const Handle(Standard_Transient)& a : aspects)
    collectShapes(x, a, seen, shapes);
  return shapes;
}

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

void readDeviations(const Index& x, const Handle(Standard_Transient)& dim, PmiAnnotation& a)
{
  const auto t = x.plusMinus.find(dim.get());
  if (t == x.plusMinus.end())
    return;
  const StepShape_ToleranceMethodDefinition range = t->second->Range();
  const Handle(StepShape_ToleranceValue) bounds = range.ToleranceValue();
  if (!bounds.IsNull()) {
    std::vector<std::string> words;
    a.hasDeviations = boundValue(x, bounds->UpperBound(), a.upper, words) &
                      boundValue(x, bounds->LowerBound(), a.lower, words);
    return;
  }
  const Handle(StepShape_LimitsAndFits) fit = range.LimitsAndFits();
  if (!fit.IsNull())
    a.limitsAndFits = textOf(fit->ZoneVariance()) + textOf(fit->Grade());
}

// The nominal (or the limits) from the dimension's representation: items named "nominal value",
// or "upper limit" and "lower limit" for a dimension given by its limits.
void readMeasures(const Index& x, const Handle(Standard_Transient)& dim, PmiAnnotation& a)
{
  const auto r = x.representations.find(dim.get());
  if (r == x.representations.end() || r->second.IsNull() || r->second->Items().IsNull())
    return;
  for (int i = 1; i <= r->second->NbItems(); ++i) {
    const Handle(StepRepr_RepresentationItem) item = r->second->ItemsValue(i);
    PmiValue v;
    if (item.IsNull() || !itemValue(item, v, a.modifiers))
      continue;
    const std::string role = textOf(item->Name());
    if (role == "upper limit") {
      a.upper = v;
      a.hasDeviations = true;
    } else if (role == "lower limit") {
      a.lower = v;
      a.hasDeviations = true;
    } else if (!a.hasNominal) {
      a.nominal = v;
      a.hasNominal = true;
    }
  }
}

void readDimension(const Index& x, const Handle(Standard_Transient)& dim)
{
  PmiAnnotation a;
  a.id = idOf(x, dim);
  a.kind = "dimension";
  std::vector<Handle(Standard_Transient)> aspects;
  if (dim->IsKind(STANDARD_TYPE(StepShape_DimensionalSize))) {
    const Handle(StepShape_DimensionalSize) s = Handle(StepShape_DimensionalSize)::DownCast(dim);
    a.type = textOf(s->Name());
    aspects.push_back(s->AppliesTo());
    if (!s->AppliesTo().IsNull())
      a.name = textOf(s->AppliesTo()->Name());
  } else {
    const Handle(StepShape_DimensionalLocation) l = Handle(StepShape_DimensionalLocation)::DownCast(dim);
    a.type = textOf(l->Name());
    a.name = textOf(l->Description());
    aspects.push_back(l->RelatingShapeAspect());
    aspects.push_back(l->RelatedShapeAspect());
  }
  readMeasures(x, dim, a);
  readDeviations(x, dim, a);
  a.shapes = shapesOf(x, aspects);
  a.text = dimensionText(a);
  gAnnotations.push_back(a);
}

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
  for (const auto& k : kTypes)
    if (t->IsKind(k.type))
      return k.name;
  return "";
}

// The parts of a tolerance that a complex entity (several types in one instance) holds apart.
struct TolerenceParts {
  std::string type;
  Handle(StepDimTol_GeometricToleranceWithDatumReference) datums;
  Handle(StepDimTol_GeometricToleranceWithModifiers) modifiers;
  Handle(StepBasic_LengthMeasureWithUnit) maximum;
};

TolerenceParts partsOf(const Handle(Standard_Transient)& t)
{
  TolerenceParts p;
  p.type = simpleToleranceType(t);
  p.datums = Handle(StepDimTol_GeometricToleranceWithDatumReference)::DownCast(t);
  p.modifiers = Handle(StepDimTol_GeometricToleranceWithModifiers)::DownCast(t);
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMaxTol)::DownCast(t))
    p.maximum = c->GetMaxTolerance();
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthMaxTol)::DownCast(t))
    p.maximum = c->GetMaxTolerance();
  if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndGeoTolWthMod)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    p.datums = c->GetGeometricToleranceWithDatumReference();
    p.modifiers = c->GetGeometricToleranceWithModifiers();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRef)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    p.datums = c->GetGeometricToleranceWithDatumReference();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthMod)::DownCast(t)) {
    p.type = toleranceTypeName(c->GetToleranceType());
    p.modifiers = c->GetGeometricToleranceWithModifiers();
  } else if (const auto c = Handle(StepDimTol_GeoTolAndGeoTolWthDatRefAndModGeoTolAndPosTol)::DownCast(t)) {
    p.type = "position";
    p.datums = c->GetGeometricToleranceWithDatumReference();
  }
  return p;
}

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
  if (!base.Datum().IsNull()) {
    ref.letter = textOf(base.Datum()->Identification());
  } else if (!base.CommonDatumList().IsNull()) {
    const Handle(StepDimTol_HArray1OfDatumReferenceElement) list = base.CommonDatumList();
    for (int i = list->Lower(); i <= list->Upper(); ++i)
      if (!list->Value(i).IsNull())
        ref.letter += (ref.letter.empty() ? "" : "-") + compartmentOf(list->Value(i)).letter;
  }
  for (int i = 1; i <= c->NbModifiers(); ++i) {
    const std::string word = datumModifierWord(c->ModifiersValue(i));
    if (!word.empty())
      ref.modifiers.push_back(word);
  }
  return ref;
}

void readFrame(const Handle(StepDimTol_GeometricToleranceWithDatumReference)& t, PmiAnnotation& a)
{
  if (t.IsNull() || t->DatumSystemAP242().IsNull())
    return;
  const Handle(StepDimTol_HArray1OfDatumSystemOrReference) systems = t->DatumSystemAP242();
  for (int i = systems->Lower(); i <= systems->Upper(); ++i) {
    const Handle(StepDimTol_DatumSystem) system = systems->Value(i).DatumSystem();
    if (system.IsNull())
      continue;
    for (int j = 1; j <= system->NbConstituents(); ++j)
      if (!system->ConstituentsValue(j).IsNull())
        a.frame.push_back(compartmentOf(system->ConstituentsValue(j)));
  }
}

void readZone(const Index& x, const Handle(Standard_Transient)& t, PmiAnnotation& a)
{
  const auto z = x.zones.find(t.get());
  if (z == x.zones.end())
    return;
  if (!z->second->Form().IsNull())
    a.zone = textOf(z->second->Form()->Name());
  const auto p = x.projections.find(z->second.get());
  if (p != x.projections.end() && !p->second->ProjectionLength().IsNull()) {
    a.modifiers.push_back("\xe2\x93\x85");
    a.extras.push_back(valueOf(p->second->ProjectionLength()));
  }
}

void readTolerance(const Index& x, const Handle(Standard_Transient)& entity)
{
  const Handle(StepDimTol_GeometricTolerance) t = Handle(StepDimTol_GeometricTolerance)::DownCast(entity);
  PmiAnnotation a;
  a.id = idOf(x, t);
  a.kind = "tolerance";
  a.name = textOf(t->Name());
  const TolerenceParts p = partsOf(t);
  a.type = p.type;
  if (!t->Magnitude().IsNull()) {
    a.hasValue = true;
    a.value = valueOf(t->Magnitude());
    qualify(x, t->Magnitude(), a.value, a.modifiers);
  }
  readZone(x, t, a);
  if (!p.modifiers.IsNull())
    for (int i = 1; i <= p.modifiers->NbModifiers(); ++i)
      a.modifiers.push_back(toleranceModifierSymbol(p.modifiers->ModifierValue(i)));
  if (const auto unit = Handle(StepDimTol_GeometricToleranceWithDefinedUnit)::DownCast(t)) {
    a.extras.push_back(valueOf(unit->UnitSize()));
    if (const auto area = Handle(StepDimTol_GeometricToleranceWithDefinedAreaUnit)::DownCast(t))
      if (area->HasSecondUnitSize())
        a.extras.push_back(valueOf(area->SecondUnitSize()));
  }
  if (!p.maximum.IsNull()) {
    a.modifiers.push_back("MAX");
    a.extras.push_back(valueOf(p.maximum));
  }
  readFrame(p.datums, a);
  const StepDimTol_GeometricToleranceTarget target = t->TolerancedShapeAspect();
  std::vector<Handle(Standard_Transient)> aspects;
  if (!target.ShapeAspect().IsNull())
    aspects.push_back(target.ShapeAspect());
  else if (!target.DimensionalSize().IsNull())
    aspects.push_back(target.DimensionalSize()->AppliesTo());
  else if (!target.DimensionalLocation().IsNull()) {
    aspects.push_back(target.DimensionalLocation()->RelatingShapeAspect());
    aspects.push_back(target.DimensionalLocation()->RelatedShapeAspect());
  }
  a.shapes = shapesOf(x, aspects);
  a.text = toleranceText(a);
  gAnnotations.push_back(a);
}

// A datum feature once per letter: files write one feature per use of the letter in a frame.
void readFeatures(const Index& x)
{
  std::set<std::string> letters;
  for (const Handle(Standard_Transient)& f : x.features) {
    const Handle(StepRepr_ShapeAspect) aspect = Handle(StepRepr_ShapeAspect)::DownCast(f);
    PmiAnnotation a;
    a.id = idOf(x, f);
    a.name = textOf(aspect->Name());
    if (f->IsKind(STANDARD_TYPE(StepDimTol_DatumTarget))) {
      a.kind = "datumTarget";
      a.type = textOf(aspect->Description());
      a.text = textOf(Handle(StepDimTol_DatumTarget)::DownCast(f)->TargetId());
    } else {
      a.kind = "datum";
      a.type = "datum feature";
      const auto letter = x.letters.find(f.get());
      a.text = letter == x.letters.end() ? std::string() : letter->second;
      if (!a.text.empty() && !letters.insert(a.text).second)
        continue;
    }
    a.shapes = shapesOf(x, {f});
    gAnnotations.push_back(a);
  }
}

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

void readAll(const Handle(XSControl_WorkSession)& session)
{
  Index x;
  x.model = Handle(StepData_StepModel)::DownCast(session->Model());
  if (x.model.IsNull() || session->TransferReader().IsNull())
    return;
  x.process = session->TransferReader()->TransientProcess();
  if (x.process.IsNull())
    return;
  for (int i = 1; i <= x.model->NbEntities(); ++i)
    if (!x.model->Value(i).IsNull())
      indexEntity(x, x.model->Value(i));
  for (const Handle(Standard_Transient)& d : x.dimensions)
    readDimension(x, d);
  for (const Handle(Standard_Transient)& t : x.tolerances)
    readTolerance(x, t);
  readFeatures(x);
}

}  // namespace

void readPmiOf(const Handle(XSControl_WorkSession)& session)
{
  gAnnotations.clear();
  gPmiFailure.clear();
  try {
    OCC_CATCH_SIGNALS
    readAll(session);
    return;
  } catch (const Standard_Failure& f) {
    gPmiFailure = failureWords(f);
  } catch (const std::bad_alloc&) {
    gPmiFailure = "memory ran out while reading them";
  } catch (const std::exception& e) {
    gPmiFailure = std::string("the reading stopped (") + e.what() + ")";
  }
  gAnnotations.clear();
}
