#include "run/subshapes.h"

#include <Interface_EntityIterator.hxx>
#include <Interface_Graph.hxx>
#include <Interface_InterfaceModel.hxx>
#include <STEPCAFControl_DataMapIteratorOfDataMapOfShapePD.hxx>
#include <STEPCAFControl_DataMapOfShapePD.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_RepresentationItem.hxx>
#include <StepRepr_RepresentationRelationship.hxx>
#include <StepShape_ManifoldSolidBrep.hxx>
#include <StepShape_ShapeDefinitionRepresentation.hxx>
#include <StepShape_ShapeRepresentation.hxx>
#include <StepShape_ShellBasedSurfaceModel.hxx>
#include <TopTools_MapOfShape.hxx>
#include <TopoDS_Iterator.hxx>
#include <TransferBRep.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>
#include <XSControl_TransferReader.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// What the kernel's expansion uses of the sequence of items it gathers for one representation: the
// representation's own items followed, for each relationship that names it first, by the sequence
// of the representation named second, repeats included.
struct Gathered {
  // Manifold solid B-reps and shell-based surface models, each once, in the order in which they
  // first appear in the sequence. A repeat expands to labels that exist already, and sets on them
  // the same names again.
  std::vector<Handle(StepRepr_RepresentationItem)> expandable;
  std::unordered_set<const Standard_Transient*> seen;
  // Manifold solid B-reps with repeats, counted up to 2: the kernel adds a label for each solid
  // when the sequence holds more than one.
  int solids = 0;
  bool anyItem = false;
  bool nullItem = false;
};

using Memo = std::unordered_map<const Standard_Transient*, Gathered>;

void addOnce(Gathered& g, const Handle(StepRepr_RepresentationItem)& item)
{
  if (g.seen.insert(item.get()).second)
    g.expandable.push_back(item);
}

void addOwnItems(Gathered& g, const Handle(StepShape_ShapeRepresentation)& rep)
{
  Handle(StepRepr_HArray1OfRepresentationItem) items = rep->Items();
  if (items.IsNull())
    throw Standard_Failure("shape representation without items");
  for (int i = items->Lower(); i <= items->Upper(); ++i) {
    const Handle(StepRepr_RepresentationItem)& item = items->Value(i);
    g.anyItem = true;
    if (item.IsNull()) {
      g.nullItem = true;
    } else if (item->IsKind(STANDARD_TYPE(StepShape_ManifoldSolidBrep))) {
      g.solids = std::min(g.solids + 1, 2);
      addOnce(g, item);
    } else if (item->IsKind(STANDARD_TYPE(StepShape_ShellBasedSurfaceModel))) {
      addOnce(g, item);
    }
  }
}

void addSequence(Gathered& into, const Gathered& from)
{
  into.anyItem = into.anyItem || from.anyItem;
  into.nullItem = into.nullItem || from.nullItem;
  into.solids = std::min(into.solids + from.solids, 2);
  for (const Handle(StepRepr_RepresentationItem)& item : from.expandable)
    addOnce(into, item);
}

// The shape representations named second by the relationships that name rep first, in the order
// in which the kernel follows them.
std::vector<Handle(StepShape_ShapeRepresentation)> relatedTo(
    const Interface_Graph& graph, const Handle(StepShape_ShapeRepresentation)& rep)
{
  std::vector<Handle(StepShape_ShapeRepresentation)> related;
  Interface_EntityIterator it =
      graph.TypedSharings(rep, STANDARD_TYPE(StepRepr_RepresentationRelationship));
  for (it.Start(); it.More(); it.Next()) {
    Handle(StepRepr_RepresentationRelationship) relation =
        Handle(StepRepr_RepresentationRelationship)::DownCast(it.Value());
    if (relation.IsNull() || relation->Rep1() != rep)
      continue;
    Handle(StepShape_ShapeRepresentation) second =
        Handle(StepShape_ShapeRepresentation)::DownCast(relation->Rep2());
    if (!second.IsNull())
      related.push_back(second);
  }
  return related;
}

// The kernel's sequence for rep, summed up; null where the kernel's sequence has no end, because
// the relationships followed from rep come back to a representation on the way. Each representation
// is gathered once and then reused, which the kernel does not do, and in the kernel's order, so that
// of a fault and a cycle the one the kernel meets first comes first. The walk keeps its own stack:
// a chain of relationships is as long as the model is deep.
const Gathered* gather(Memo& memo, const Interface_Graph& graph,
                       const Handle(StepShape_ShapeRepresentation)& rep)
{
  auto known = memo.find(rep.get());
  if (known != memo.end())
    return &known->second;
  struct Open {
    Handle(StepShape_ShapeRepresentation) rep;
    std::vector<Handle(StepShape_ShapeRepresentation)> related;
    std::size_t next;
  };
  std::vector<Open> open;
  std::unordered_set<const Standard_Transient*> onPath;
  auto begin = [&](const Handle(StepShape_ShapeRepresentation)& r) {
    addOwnItems(memo[r.get()], r);
    onPath.insert(r.get());
    open.push_back({r, relatedTo(graph, r), 0});
  };
  begin(rep);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next == top.related.size()) {
      const Standard_Transient* done = top.rep.get();
      onPath.erase(done);
      open.pop_back();
      if (!open.empty())
        addSequence(memo[open.back().rep.get()], memo[done]);
      continue;
    }
    Handle(StepShape_ShapeRepresentation) next = top.related[top.next++];
    if (onPath.count(next.get()))
      return nullptr;
    auto found = memo.find(next.get());
    if (found != memo.end())
      addSequence(memo[top.rep.get()], found->second);
    else
      begin(next);
  }
  return &memo[rep.get()];
}

// Every shape in shape's tree of compounds, without its location.
void addCompoundTree(const TopoDS_Shape& shape, TopTools_MapOfShape& map)
{
  std::vector<TopoDS_Shape> pending{shape};
  while (!pending.empty()) {
    TopoDS_Shape s = pending.back();
    pending.pop_back();
    map.Add(s.Located(TopLoc_Location()));
    if (s.ShapeType() != TopAbs_COMPOUND)
      continue;
    for (TopoDS_Iterator it(s); it.More(); it.Next())
      pending.push_back(it.Value());
  }
}

// The map from transferred shapes to their product definitions that the kernel's transfer builds
// and hands to its expansion, bound in the same order, so that it is walked in the same order.
STEPCAFControl_DataMapOfShapePD productsOfShapes(const STEPControl_Reader& reader,
                                                 const Handle(Transfer_TransientProcess)& tp)
{
  TopTools_MapOfShape transferred;
  for (int i = 1; i <= reader.NbShapes(); ++i)
    addCompoundTree(reader.Shape(i), transferred);
  STEPCAFControl_DataMapOfShapePD products;
  const Handle(Interface_InterfaceModel) model = reader.Model();
  for (int i = 1; i <= model->NbEntities(); ++i) {
    Handle(StepBasic_ProductDefinition) pd =
        Handle(StepBasic_ProductDefinition)::DownCast(model->Value(i));
    if (pd.IsNull())
      continue;
    const int index = tp->MapIndex(pd);
    if (index <= 0)
      continue;
    TopoDS_Shape shape = TransferBRep::ShapeResult(tp->MapItem(index));
    if (!shape.IsNull() && transferred.Contains(shape))
      products.Bind(shape, pd);
  }
  return products;
}

Handle(StepShape_ShapeRepresentation) shapeRepresentationOf(
    const Interface_Graph& graph, const Handle(StepBasic_ProductDefinition)& pd)
{
  Interface_EntityIterator it =
      graph.TypedSharings(pd, STANDARD_TYPE(StepShape_ShapeDefinitionRepresentation));
  for (it.Start(); it.More(); it.Next()) {
    Handle(StepShape_ShapeDefinitionRepresentation) sdr =
        Handle(StepShape_ShapeDefinitionRepresentation)::DownCast(it.Value());
    if (!sdr.IsNull())
      return Handle(StepShape_ShapeRepresentation)::DownCast(sdr->UsedRepresentation());
  }
  return Handle(StepShape_ShapeRepresentation)();
}

}  // namespace

bool SubShapeNameReader::addSubShapeNames(const Handle(TDocStd_Document)& doc) const
{
  const Handle(XSControl_WorkSession)& session = Reader().WS();
  const Handle(Transfer_TransientProcess)& tp = session->TransferReader()->TransientProcess();
  const Interface_Graph& graph = session->Graph();
  Handle(XCAFDoc_ShapeTool) shapes = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
  Memo memo;
  const STEPCAFControl_DataMapOfShapePD products = productsOfShapes(Reader(), tp);
  for (STEPCAFControl_DataMapIteratorOfDataMapOfShapePD it(products); it.More(); it.Next()) {
    if (it.Value().IsNull())
      continue;
    Handle(StepShape_ShapeRepresentation) rep = shapeRepresentationOf(graph, it.Value());
    if (rep.IsNull())
      continue;
    const Gathered* gathered = gather(memo, graph, rep);
    if (!gathered)
      return false;
    const Gathered& g = *gathered;
    if (!g.anyItem || !GetShapeLabelMap().IsBound(it.Key()))
      continue;
    TDF_Label part = GetShapeLabelMap().Find(it.Key());
    // An assembly's sub-shapes belong to its parts, which are expanded in their own turn.
    if (shapes->IsAssembly(part))
      continue;
    if (g.nullItem)
      throw Standard_Failure("null representation item");
    for (const Handle(StepRepr_RepresentationItem)& item : g.expandable) {
      if (!item->IsKind(STANDARD_TYPE(StepShape_ManifoldSolidBrep)))
        continue;
      if (g.solids > 1)
        SettleShapeData(item, part, shapes, tp);
      ExpandManifoldSolidBrep(part, item, tp, shapes);
    }
    for (const Handle(StepRepr_RepresentationItem)& item : g.expandable)
      if (item->IsKind(STANDARD_TYPE(StepShape_ShellBasedSurfaceModel)))
        ExpandSBSM(part, item, tp, shapes);
  }
  return true;
}
