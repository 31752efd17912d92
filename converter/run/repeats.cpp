#include "run/repeats.h"

#include "base/warnings.h"

#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_HArray1OfFace.hxx>
#include <StepShape_OrientedClosedShell.hxx>
#include <StepShape_OrientedOpenShell.hxx>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The members of list without repeats, in their first places; list itself where it has none.
template <typename HArray>
Handle(HArray) withoutRepeats(const Handle(HArray)& list, long& dropped)
{
  if (list.IsNull())
    return list;
  std::unordered_set<const Standard_Transient*> seen;
  std::vector<int> kept;
  for (int i = list->Lower(); i <= list->Upper(); ++i)
    if (list->Value(i).IsNull() || seen.insert(list->Value(i).get()).second)
      kept.push_back(i);
  const int total = list->Upper() - list->Lower() + 1;
  if (static_cast<int>(kept.size()) == total)
    return list;
  dropped += total - static_cast<long>(kept.size());
  Handle(HArray) set = new HArray(1, static_cast<int>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k)
    set->SetValue(static_cast<int>(k) + 1, list->Value(kept[k]));
  return set;
}

std::string listingsLeftOut(long count)
{
  return std::to_string(count) + (count == 1 ? " repeated listing was" : " repeated listings were");
}

void dropRepeatedFaces(const Handle(StepShape_ConnectedFaceSet)& shell, Repeats& repeats)
{
  // An oriented shell's faces are those of the shell it turns, which is deduplicated on its own.
  if (shell->IsKind(STANDARD_TYPE(StepShape_OrientedClosedShell)) ||
      shell->IsKind(STANDARD_TYPE(StepShape_OrientedOpenShell)))
    return;
  const Handle(StepShape_HArray1OfFace) faces = shell->CfsFaces();
  const Handle(StepShape_HArray1OfFace) set = withoutRepeats(faces, repeats.faces);
  if (set != faces)
    shell->SetCfsFaces(set);
}

void dropRepeatedItems(const Handle(StepRepr_Representation)& rep, Repeats& repeats)
{
  const Handle(StepRepr_HArray1OfRepresentationItem) items = rep->Items();
  const Handle(StepRepr_HArray1OfRepresentationItem) set = withoutRepeats(items, repeats.items);
  if (set != items)
    rep->SetItems(set);
}

}  // namespace

void dropRepeatedMembers(const Handle(Interface_InterfaceModel)& model, Repeats& repeats)
{
  if (model.IsNull())
    return;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient)& entity = model->Value(i);
    if (Handle(StepShape_ConnectedFaceSet) shell = Handle(StepShape_ConnectedFaceSet)::DownCast(entity))
      dropRepeatedFaces(shell, repeats);
    else if (Handle(StepRepr_Representation) rep = Handle(StepRepr_Representation)::DownCast(entity))
      dropRepeatedItems(rep, repeats);
  }
}

void warnOfRepeats(const Repeats& repeats)
{
  if (repeats.faces > 0)
    gWarnings.push_back("Shells of the file list a face more than once; " +
                        listingsLeftOut(repeats.faces) + " left out, each face is read once.");
  if (repeats.items > 0)
    gWarnings.push_back("Representations of the file list an item more than once; " +
                        listingsLeftOut(repeats.items) + " left out, each item is placed once.");
}
