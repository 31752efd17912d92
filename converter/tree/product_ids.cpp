/*
 * Gathers the ids of STEP products from a finished transfer and looks them up again for the tree.
 * learnProductIds goes from each product definition through its formation to the product, then
 * files the id under the product's name and under the shape the definition became. productIdOf
 * asks the shape map first and the name map second. Both maps are shared state of this code and
 * are emptied at the start of each learning, so lookups must follow it and answer for the latest
 * session alone.
 */
#include "tree/product_ids.h"

#include <Interface_EntityIterator.hxx>
#include <Interface_Graph.hxx>
#include <Interface_InterfaceModel.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_Product.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <StepBasic_ProductDefinitionFormation.hxx>
#include <StepRepr_ProductDefinitionShape.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ShapeDefinitionRepresentation.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TopoDS_TShape.hxx>
#include <TransferBRep.hxx>
#include <Transfer_Binder.hxx>
#include <Transfer_TransientProcess.hxx>
#include <XSControl_TransferReader.hxx>

#include <map>

namespace {

// The key is the address of the TShape, which copies of a shape with other locations or
// orientations share. The map holds no reference to it, so an entry has meaning only while that
// TShape lives.
std::map<const TopoDS_TShape*, std::string> gProductIds;
// Product name -> id, for the products whose name no other product has; empty id where several do.
std::map<std::string, std::string> gIdsByName;

// Well-formed UTF-8 without control characters: the JSON documents take it as it is.
bool utf8Text(const std::string& s)
{
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char lead = s[i];
    size_t more = 0;
    if (lead < 0x20)
      return false;
    if (lead >= 0x80) {
      // The top bits of the lead byte tell how many bytes follow: 0xC3 >> 5 is 6, so one more. A
      // stray continuation byte such as 0x80 matches no pattern and gives 0.
      more = (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 0;
      // Also refuses a sequence cut off by the end of the text, so the loop below stays within the
      // string: a lone 0xC3 has i + more = 1 and size 1.
      if (more == 0 || i + more >= s.size())
        return false;
    }
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
        return false;
    i += more + 1;
  }
  return true;
}

std::string text(const Handle(TCollection_HAsciiString)& s)
{
  return s.IsNull() ? std::string() : std::string(s->ToCString());
}

Handle(StepBasic_Product) productOf(const Handle(StepBasic_ProductDefinition)& definition)
{
  return definition->Formation().IsNull() ? nullptr : definition->Formation()->OfProduct();
}

void learnName(const std::string& name, const std::string& id)
{
  // The same id met again changes nothing; a different one empties the entry for good, because ids
  // passed in are not empty and so differ from the emptied text as well.
  const auto [at, isNew] = gIdsByName.emplace(name, id);
  if (!isNew && at->second != id)
    at->second.clear();
}

// The shape a product definition became: its own result, or, where the transfer bound the shape to
// its representation instead (assemblies), that of the representation its shape definition uses,
// as the kernel's reader finds it.
TopoDS_Shape shapeOf(const Handle(StepBasic_ProductDefinition)& definition,
                     const Handle(Transfer_TransientProcess)& process, const Interface_Graph& graph)
{
  const Handle(Transfer_Binder) binder = process->Find(definition);
  if (!binder.IsNull() && binder->HasResult())
    return TransferBRep::ShapeResult(process, binder);
  // Sharings lists the entities that refer to the given one, so these loops climb from the
  // definition to its shape definition and on to what uses that. The first representation with a
  // result wins.
  for (Interface_EntityIterator shapes = graph.Sharings(definition); shapes.More(); shapes.Next()) {
    if (!shapes.Value()->IsKind(STANDARD_TYPE(StepRepr_ProductDefinitionShape)))
      continue;
    for (Interface_EntityIterator uses = graph.Sharings(shapes.Value()); uses.More(); uses.Next()) {
      const Handle(StepShape_ShapeDefinitionRepresentation) sdr =
          Handle(StepShape_ShapeDefinitionRepresentation)::DownCast(uses.Value());
      if (sdr.IsNull() || sdr->UsedRepresentation().IsNull())
        continue;
      const Handle(Transfer_Binder) bound = process->Find(sdr->UsedRepresentation());
      if (!bound.IsNull() && bound->HasResult())
        return TransferBRep::ShapeResult(process, bound);
    }
  }
  return {};
}

}  // namespace

void learnProductIds(const Handle(XSControl_WorkSession)& session)
{
  gProductIds.clear();
  gIdsByName.clear();
  try {
    // Lets faults that the kernel reports as signals, where it is set up to turn them into
    // exceptions, reach the handler below too.
    OCC_CATCH_SIGNALS
    const Handle(Interface_InterfaceModel) model = session->Model();
    const Handle(Transfer_TransientProcess) process = session->TransferReader()->TransientProcess();
    if (model.IsNull() || process.IsNull())
      return;
    const Interface_Graph& graph = session->Graph();
    // Entities of the model are numbered from 1.
    for (int i = 1; i <= model->NbEntities(); ++i) {
      const Handle(StepBasic_ProductDefinition) definition =
          Handle(StepBasic_ProductDefinition)::DownCast(model->Value(i));
      if (definition.IsNull())
        continue;
      const Handle(StepBasic_Product) product = productOf(definition);
      const std::string id = product.IsNull() ? std::string() : text(product->Id());
      // Leaving such ids out here keeps an empty entry in gIdsByName free for one meaning, a name
      // with several ids.
      if (id.empty() || !utf8Text(id))
        continue;
      // Filed before the shape is sought, so a definition without a shape, or one whose search
      // throws, can still be found by its name.
      learnName(text(product->Name()), id);
      const TopoDS_Shape shape = shapeOf(definition, process, graph);
      // emplace keeps the id learnt first when several definitions became the same TShape.
      if (!shape.IsNull())
        gProductIds.emplace(shape.TShape().get(), id);
    }
  } catch (const Standard_Failure&) {
    // The ids learnt before the fault stay; the model converts without the others.
  }
}

std::string productIdOf(const TopoDS_Shape& shape, const std::string& name)
{
  // A null shape has no TShape to ask for and goes straight to the search by name.
  const auto found = shape.IsNull() ? gProductIds.end() : gProductIds.find(shape.TShape().get());
  if (found != gProductIds.end())
    return found->second;
  const auto named = gIdsByName.find(name);
  return named == gIdsByName.end() ? std::string() : named->second;
}
