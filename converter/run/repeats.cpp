#include "run/repeats.h"

#include "base/warnings.h"

#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_HArray1OfFace.hxx>
#include <StepShape_HArray1OfFaceBound.hxx>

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

}  // namespace

void dropRepeatedMembers(const Handle(Interface_InterfaceModel)& model, Repeats& repeats)
{
  if (model.IsNull())
    return;
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const Handle(Standard_Transient)& entity = model->Value(i);
    const SetKind kind = setKindOf(entity);
    long& dropped = repeats.of(kind);
    if (kind == kFaceSet) {
      const auto shell = Handle(StepShape_ConnectedFaceSet)::DownCast(entity);
      const Handle(StepShape_HArray1OfFace) set = withoutRepeats(shell->CfsFaces(), dropped);
      if (set != shell->CfsFaces())
        shell->SetCfsFaces(set);
    } else if (kind == kBoundSet) {
      const auto face = Handle(StepShape_Face)::DownCast(entity);
      const Handle(StepShape_HArray1OfFaceBound) set = withoutRepeats(face->Bounds(), dropped);
      if (set != face->Bounds())
        face->SetBounds(set);
    } else if (kind == kItemSet) {
      const auto rep = Handle(StepRepr_Representation)::DownCast(entity);
      const Handle(StepRepr_HArray1OfRepresentationItem) set = withoutRepeats(rep->Items(), dropped);
      if (set != rep->Items())
        rep->SetItems(set);
    }
  }
}

void warnOfRepeats(const Repeats& repeats)
{
  if (repeats.faces > 0)
    gWarnings.push_back("Shells of the file list a face more than once; " +
                        listingsLeftOut(repeats.faces) + " left out, each face is read once.");
  if (repeats.bounds > 0)
    gWarnings.push_back("Faces of the file list a bound more than once; " +
                        listingsLeftOut(repeats.bounds) + " left out, each bound is read once.");
  if (repeats.items > 0)
    gWarnings.push_back("Representations of the file list an item more than once; " +
                        listingsLeftOut(repeats.items) + " left out, each item is placed once.");
}
