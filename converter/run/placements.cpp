#include "run/placements.h"

#include "run/tessellated_shapes.h"

#include <Interface_EntityIterator.hxx>
#include <Interface_Graph.hxx>
#include <Interface_Static.hxx>
#include <Message_ProgressScope.hxx>
#include <STEPControl_ActorRead.hxx>
#include <Standard_ErrorHandler.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepGeom_Axis2Placement3d.hxx>
#include <StepGeom_CartesianTransformationOperator3d.hxx>
#include <StepRepr_CharacterizedDefinition.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_ItemDefinedTransformation.hxx>
#include <StepRepr_NextAssemblyUsageOccurrence.hxx>
#include <StepRepr_ProductDefinitionShape.hxx>
#include <StepRepr_PropertyDefinition.hxx>
#include <StepRepr_Representation.hxx>
#include <StepRepr_RepresentedDefinition.hxx>
#include <StepRepr_ShapeRepresentationRelationship.hxx>
#include <StepRepr_ShapeRepresentationRelationshipWithTransformation.hxx>
#include <StepRepr_Transformation.hxx>
#include <StepShape_ContextDependentShapeRepresentation.hxx>
#include <StepShape_ShapeDefinitionRepresentation.hxx>
#include <TopLoc_Location.hxx>
#include <TransferBRep.hxx>
#include <TransferBRep_ShapeBinder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Items = std::unordered_set<const Standard_Transient*>;

// What the kernel's steps look up for a representation, found once per representation.
struct Representation {
  // The product whose shape definition uses it exactly: what the check for a reversed
  // relationship compares with the placement's two products.
  bool definedKnown = false;
  Handle(StepBasic_ProductDefinition) defined;
  // The first product reached through any shape definition that refers to it, and the last
  // relationship that refers to it: what the transfer of a placement takes for the placed part.
  bool usesKnown = false;
  Handle(StepBasic_ProductDefinition) usedProduct;
  Handle(StepRepr_ShapeRepresentationRelationship) lastRelationship;
  // Its items, to answer whether an axis placement belongs to it.
  bool itemsKnown = false;
  Items items;
};

// Steps of one placement that change the transfer's state, taken after all of its look-ups.
struct Relation {
  Handle(StepRepr_RepresentationRelationship) relationship;
  bool reversed;
  bool hasPlacedRepresentation;
};

enum PlacementOutcome { kPlacementBound, kPlacementLeft, kPlacementsStop };

class PlacementActor : public TessellatedActorRead {
public:
  Handle(Transfer_Binder) Transfer(const Handle(Standard_Transient)& start,
                                   const Handle(Transfer_TransientProcess)& tp,
                                   const Message_ProgressRange& progress) override;

private:
  void transferPlacementsOf(const Handle(StepBasic_ProductDefinition)& product,
                            const Handle(Transfer_TransientProcess)& tp,
                            const Message_ProgressRange& progress);
  PlacementOutcome transferPlacement(const Handle(StepRepr_NextAssemblyUsageOccurrence)& nauo,
                                     const Handle(Transfer_TransientProcess)& tp,
                                     const Message_ProgressRange& progress);
  Handle(Transfer_Binder) transferProduct(const Handle(StepBasic_ProductDefinition)& product,
                                          const Handle(Transfer_TransientProcess)& tp,
                                          const Message_ProgressRange& progress);
  bool relationReversed(const Handle(StepShape_ContextDependentShapeRepresentation)& cdsr,
                        const Interface_Graph& graph);
  Standard_Boolean computeTransformation(const Handle(StepRepr_RepresentationRelationship)& rr,
                                         const Handle(Transfer_TransientProcess)& tp, gp_Trsf& trsf);
  Representation& definedOf(const Handle(StepRepr_Representation)& rep, const Interface_Graph& graph);
  Representation& usesOf(const Handle(StepRepr_Representation)& rep, const Interface_Graph& graph);
  const Items& itemsOf(const Handle(StepRepr_Representation)& rep);

  std::unordered_map<const Standard_Transient*, Representation> myRepresentations;
  // The products whose placements are being transferred here, outermost first.
  std::vector<const Standard_Transient*> myProducts;
};

// Keeps a product on the actor's list of products in transfer while it is in scope.
class InTransfer {
public:
  InTransfer(std::vector<const Standard_Transient*>& products, const Standard_Transient* product)
      : myProducts(products)
  {
    myProducts.push_back(product);
  }
  ~InTransfer() { myProducts.pop_back(); }
  InTransfer(const InTransfer&) = delete;
  InTransfer& operator=(const InTransfer&) = delete;

private:
  std::vector<const Standard_Transient*>& myProducts;
};

Handle(PlacementActor) thePlacementActor;

// The kernel's own placement transfer is left alone where its other settings make a placement's
// outcome depend on more than the steps taken here: non-manifold reading keeps a flag between
// steps that the order of transfers would change, and the assembly levels 3 and 4 and the
// constructive geometry relationships can leave a placed product without a shape.
bool placementsMayBeTransferredHere()
{
  const int level = Interface_Static::IVal("read.step.assembly.level");
  return Interface_Static::IVal("read.step.nonmanifold") == 0 && (level == 1 || level == 2) &&
         Interface_Static::IVal("read.step.constructivegeom.relationship") == 0;
}

// The placements of product, in the order in which the kernel's transfer of the product takes
// them.
std::vector<Handle(StepRepr_NextAssemblyUsageOccurrence)> placementsOf(
    const Handle(StepBasic_ProductDefinition)& product, const Interface_Graph& graph)
{
  std::vector<Handle(StepRepr_NextAssemblyUsageOccurrence)> placements;
  for (Interface_EntityIterator it = graph.Sharings(product); it.More(); it.Next()) {
    Handle(StepRepr_ProductDefinitionShape) shape =
        Handle(StepRepr_ProductDefinitionShape)::DownCast(it.Value());
    if (!shape.IsNull()) {
      for (Interface_EntityIterator sub = graph.Sharings(shape); sub.More(); sub.Next()) {
        Handle(StepRepr_NextAssemblyUsageOccurrence) nauo =
            Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(sub.Value());
        if (!nauo.IsNull() &&
            shape->Definition().ProductDefinition() == nauo->RelatingProductDefinition())
          placements.push_back(nauo);
      }
      continue;
    }
    Handle(StepRepr_NextAssemblyUsageOccurrence) nauo =
        Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(it.Value());
    if (!nauo.IsNull() && product == nauo->RelatingProductDefinition())
      placements.push_back(nauo);
  }
  return placements;
}

void applyTransformation(TopoDS_Shape& shape, const gp_Trsf& trsf)
{
  if (trsf.Form() == gp_Identity)
    return;
  shape.Move(TopLoc_Location(trsf));
}

// Lends a representation a list of only those of the two axis placements that are its items, for
// the length of one kernel step that asks no more of its items than that; the step's answer is
// the one it gives with the full list, which comes back afterwards, also when the step fails.
class LentItems {
public:
  LentItems(const Handle(StepRepr_Representation)& rep, const Items& items,
            const Handle(StepGeom_Axis2Placement3d)& first,
            const Handle(StepGeom_Axis2Placement3d)& second)
      : myRep(rep), myOwn(rep->Items())
  {
    std::vector<Handle(StepRepr_RepresentationItem)> kept;
    if (items.count(first.get()))
      kept.push_back(first);
    if (second != first && items.count(second.get()))
      kept.push_back(second);
    Handle(StepRepr_HArray1OfRepresentationItem) lent;
    if (!kept.empty()) {
      lent = new StepRepr_HArray1OfRepresentationItem(1, static_cast<int>(kept.size()));
      for (size_t i = 0; i < kept.size(); ++i)
        lent->SetValue(static_cast<int>(i) + 1, kept[i]);
    }
    myRep->SetItems(lent);
  }
  void giveBack() { myRep->SetItems(myOwn); }

private:
  Handle(StepRepr_Representation) myRep;
  Handle(StepRepr_HArray1OfRepresentationItem) myOwn;
};

Handle(Transfer_Binder) PlacementActor::Transfer(const Handle(Standard_Transient)& start,
                                                 const Handle(Transfer_TransientProcess)& tp,
                                                 const Message_ProgressRange& progress)
{
  Handle(StepBasic_ProductDefinition) product = Handle(StepBasic_ProductDefinition)::DownCast(start);
  if (product.IsNull() || !placementsMayBeTransferredHere())
    return TessellatedActorRead::Transfer(start, tp, progress);
  // The kernel's transfer first settles the model's length unit and reads the file header; with
  // nothing to transfer it does only that, as it would before the placements.
  TessellatedActorRead::Transfer(Handle(Standard_Transient)(), tp);
  // What is remembered holds entities of this model: it is let go with the transfer, also when
  // the transfer fails.
  myRepresentations.clear();
  // The placed parts hold most of an assembly's shapes: their transfer here reports through the
  // same range as the kernel's transfer of the rest, so that a progress indicator sees their faces.
  Message_ProgressScope steps(progress, nullptr, 2);
  try {
    const InTransfer inTransfer(myProducts, product.get());
    if (!progress.UserBreak())
      transferPlacementsOf(product, tp, steps.Next());
  } catch (...) {
    myRepresentations.clear();
    throw;
  }
  myRepresentations.clear();
  return TessellatedActorRead::Transfer(start, tp, steps.Next());
}

// Transfers the placements of product that the kernel's transfer of product would transfer, in
// its order, up to the first whose outcome the kernel's own step must decide; the kernel then
// finds the rest bound, and transfers itself what is left.
void PlacementActor::transferPlacementsOf(const Handle(StepBasic_ProductDefinition)& product,
                                          const Handle(Transfer_TransientProcess)& tp,
                                          const Message_ProgressRange& progress)
{
  const std::vector<Handle(StepRepr_NextAssemblyUsageOccurrence)> placements =
      placementsOf(product, tp->Graph());
  Message_ProgressScope each(progress, nullptr, static_cast<Standard_Real>(placements.size()));
  for (const Handle(StepRepr_NextAssemblyUsageOccurrence)& nauo : placements) {
    const Message_ProgressRange one = each.Next();
    if (tp->IsBound(nauo))
      continue;
    if (transferPlacement(nauo, tp, one) == kPlacementsStop)
      return;
  }
}

Handle(Transfer_Binder) PlacementActor::transferProduct(const Handle(StepBasic_ProductDefinition)& product,
                                                        const Handle(Transfer_TransientProcess)& tp,
                                                        const Message_ProgressRange& progress)
{
  Message_ProgressScope steps(progress, nullptr, 2);
  {
    const InTransfer inTransfer(myProducts, product.get());
    transferPlacementsOf(product, tp, steps.Next());
  }
  return TransferEntity(product, tp, Standard_False, steps.Next());
}

// The kernel's transfer of one placement, with its look-ups answered per representation. All
// look-ups come first: a placement whose outcome they cannot show to be a shape is left to the
// kernel, untouched when it has no shape representation (the kernel's step then changes nothing),
// and otherwise with all placements after it, so that every step still runs in the kernel's order.
PlacementOutcome PlacementActor::transferPlacement(const Handle(StepRepr_NextAssemblyUsageOccurrence)& nauo,
                                                   const Handle(Transfer_TransientProcess)& tp,
                                                   const Message_ProgressRange& progress)
{
  const Interface_Graph& graph = tp->Graph();
  bool depends = false;
  Handle(StepBasic_ProductDefinition) placed;
  Handle(StepRepr_ShapeRepresentationRelationship) relationship;
  std::vector<Relation> relations;
  for (Interface_EntityIterator shapes = graph.Sharings(nauo); shapes.More(); shapes.Next()) {
    Handle(StepRepr_ProductDefinitionShape) shape =
        Handle(StepRepr_ProductDefinitionShape)::DownCast(shapes.Value());
    if (shape.IsNull())
      continue;
    for (Interface_EntityIterator it = graph.Sharings(shape); it.More(); it.Next()) {
      Handle(StepShape_ContextDependentShapeRepresentation) cdsr =
          Handle(StepShape_ContextDependentShapeRepresentation)::DownCast(it.Value());
      if (cdsr.IsNull())
        continue;
      depends = true;
      Handle(StepRepr_RepresentationRelationship) rr = cdsr->RepresentationRelation();
      if (rr.IsNull())
        continue;
      const bool reversed = relationReversed(cdsr, graph);
      Handle(StepRepr_Representation) rep = reversed ? rr->Rep2() : rr->Rep1();
      relations.push_back({rr, reversed, !rep.IsNull()});
      if (rep.IsNull())
        continue;
      const Representation& uses = usesOf(rep, graph);
      if (placed.IsNull())
        placed = uses.usedProduct;
      if (!uses.lastRelationship.IsNull())
        relationship = uses.lastRelationship;
    }
  }
  if (!depends)
    return kPlacementLeft;
  // A placement whose representation is also its assembly's (a relationship written from the
  // assembly to a representation no product defines) places a product whose transfer is under way
  // here: only the kernel's own step knows what it makes of that.
  if (placed.IsNull() ||
      std::find(myProducts.begin(), myProducts.end(), placed.get()) != myProducts.end())
    return kPlacementsStop;
  Handle(Transfer_Binder) binder = tp->Find(placed);
  if (!binder.IsNull() && TransferBRep::ShapeResult(binder).IsNull())
    return kPlacementsStop;

  gp_Trsf trsf;
  Standard_Boolean hasTrsf = Standard_False, reversed = Standard_False;
  for (const Relation& r : relations) {
    reversed = r.reversed;
    if (r.hasPlacedRepresentation)
      hasTrsf = computeTransformation(r.relationship, tp, trsf);
  }
  if (binder.IsNull())
    binder = transferProduct(placed, tp, progress);
  Handle(TransferBRep_ShapeBinder) shbinder;
  TopoDS_Shape result = TransferBRep::ShapeResult(binder);
  if (!result.IsNull()) {
    if (hasTrsf)
      applyTransformation(result, reversed ? trsf.Inverted() : trsf);
    shbinder = new TransferBRep_ShapeBinder(result);
  }
  if (result.IsNull() && !relationship.IsNull()) {
    binder = tp->Find(relationship);
    if (binder.IsNull()) {
      binder = TransferEntity(relationship, tp, 0, Standard_False, Message_ProgressRange());
      result = TransferBRep::ShapeResult(binder);
      if (!result.IsNull())
        shbinder = new TransferBRep_ShapeBinder(result);
    }
  }
  tp->Bind(nauo, shbinder);
  return shbinder.IsNull() ? kPlacementsStop : kPlacementBound;
}

// The kernel's check whether a placement's relationship is written from the assembly to the part
// (STEPConstruct_Assembly::CheckSRRReversesNAUO), with the products of the two representations
// found once per representation.
bool PlacementActor::relationReversed(const Handle(StepShape_ContextDependentShapeRepresentation)& cdsr,
                                      const Interface_Graph& graph)
{
  Handle(StepRepr_NextAssemblyUsageOccurrence) nauo = Handle(StepRepr_NextAssemblyUsageOccurrence)::DownCast(
      cdsr->RepresentedProductRelation()->Definition().ProductDefinitionRelationship());
  if (nauo.IsNull())
    return false;
  Handle(StepRepr_Representation) rep1 = cdsr->RepresentationRelation()->Rep1();
  Handle(StepRepr_Representation) rep2 = cdsr->RepresentationRelation()->Rep2();
  if (rep1.IsNull() || rep2.IsNull())
    return false;
  Handle(StepBasic_ProductDefinition) pd1 = definedOf(rep1, graph).defined;
  Handle(StepBasic_ProductDefinition) pd2 = definedOf(rep2, graph).defined;
  if (pd1 == nauo->RelatedProductDefinition() && pd2 == nauo->RelatingProductDefinition())
    return false;
  return pd2 == nauo->RelatedProductDefinition() && pd1 == nauo->RelatingProductDefinition();
}

// The kernel's ComputeSRRWT. Where it converts two axis placements, it first checks each against
// all items of the two representations; that check runs here on lists cut down to the two
// placements, which gives it the same answer.
Standard_Boolean PlacementActor::computeTransformation(const Handle(StepRepr_RepresentationRelationship)& rr,
                                                       const Handle(Transfer_TransientProcess)& tp,
                                                       gp_Trsf& trsf)
{
  Handle(StepGeom_Axis2Placement3d) origin, target;
  Handle(StepRepr_ShapeRepresentationRelationshipWithTransformation) srwt =
      Handle(StepRepr_ShapeRepresentationRelationshipWithTransformation)::DownCast(rr);
  if (!srwt.IsNull()) {
    StepRepr_Transformation operation = srwt->TransformationOperator();
    Handle(StepRepr_ItemDefinedTransformation) itemDefined = operation.ItemDefinedTransformation();
    if (Handle(StepGeom_CartesianTransformationOperator3d)::DownCast(operation.Value()).IsNull() &&
        !itemDefined.IsNull()) {
      origin = Handle(StepGeom_Axis2Placement3d)::DownCast(itemDefined->TransformItem1());
      target = Handle(StepGeom_Axis2Placement3d)::DownCast(itemDefined->TransformItem2());
    }
  }
  Handle(StepRepr_Representation) rep1 = rr->Rep1(), rep2 = rr->Rep2();
  if (origin.IsNull() || target.IsNull() || rep1.IsNull() || rep2.IsNull())
    return ComputeSRRWT(rr, tp, trsf);

  LentItems lent1(rep1, itemsOf(rep1), origin, target);
  LentItems lent2(rep2, itemsOf(rep2), origin, target);
  Standard_Boolean done = Standard_False;
  try {
    OCC_CATCH_SIGNALS
    done = ComputeSRRWT(rr, tp, trsf);
  } catch (...) {
    lent2.giveBack();
    lent1.giveBack();
    throw;
  }
  lent2.giveBack();
  lent1.giveBack();
  return done;
}

Representation& PlacementActor::definedOf(const Handle(StepRepr_Representation)& rep,
                                          const Interface_Graph& graph)
{
  Representation& memo = myRepresentations[rep.get()];
  if (memo.definedKnown)
    return memo;
  memo.definedKnown = true;
  Handle(Standard_Type) sdrType = STANDARD_TYPE(StepShape_ShapeDefinitionRepresentation);
  for (Interface_EntityIterator it = graph.Sharings(rep); it.More() && memo.defined.IsNull(); it.Next()) {
    if (it.Value()->DynamicType() != sdrType)
      continue;
    Handle(StepShape_ShapeDefinitionRepresentation) sdr =
        Handle(StepShape_ShapeDefinitionRepresentation)::DownCast(it.Value());
    if (sdr->UsedRepresentation() == rep)
      memo.defined = sdr->Definition().PropertyDefinition()->Definition().ProductDefinition();
  }
  return memo;
}

Representation& PlacementActor::usesOf(const Handle(StepRepr_Representation)& rep,
                                       const Interface_Graph& graph)
{
  Representation& memo = myRepresentations[rep.get()];
  if (memo.usesKnown)
    return memo;
  memo.usesKnown = true;
  for (Interface_EntityIterator it = graph.Sharings(rep); it.More(); it.Next()) {
    const Handle(Standard_Transient)& user = it.Value();
    if (Handle(StepShape_ShapeDefinitionRepresentation) sdr =
            Handle(StepShape_ShapeDefinitionRepresentation)::DownCast(user)) {
      Handle(StepRepr_ProductDefinitionShape) shape =
          Handle(StepRepr_ProductDefinitionShape)::DownCast(sdr->Definition().PropertyDefinition());
      if (shape.IsNull())
        continue;
      for (Interface_EntityIterator sub = graph.Shareds(shape); memo.usedProduct.IsNull() && sub.More();
           sub.Next())
        memo.usedProduct = Handle(StepBasic_ProductDefinition)::DownCast(sub.Value());
    } else if (user->IsKind(STANDARD_TYPE(StepRepr_ShapeRepresentationRelationship))) {
      memo.lastRelationship = Handle(StepRepr_ShapeRepresentationRelationship)::DownCast(user);
    }
  }
  return memo;
}

const Items& PlacementActor::itemsOf(const Handle(StepRepr_Representation)& rep)
{
  Representation& memo = myRepresentations[rep.get()];
  if (!memo.itemsKnown) {
    memo.itemsKnown = true;
    for (int i = 1; i <= rep->NbItems(); ++i)
      memo.items.insert(rep->ItemsValue(i).get());
  }
  return memo.items;
}

}  // namespace

void usePlacementActor(STEPCAFControl_Reader& reader)
{
  if (thePlacementActor.IsNull())
    thePlacementActor = new PlacementActor;
  reader.ChangeReader().WS()->TransferReader()->SetActor(thePlacementActor);
}
