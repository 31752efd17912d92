/*
 * Walks the entities of a loaded STEP model and replaces, in place, each member array that names
 * the same entity twice. dropRepeatedMembers gets a kind for every entity, dropRepeats turns that
 * kind into a getter and setter pair, and keepSet passes the array through withoutRepeats and
 * stores the result if it changed. The counts add up per kind in the caller's Repeats, so
 * warnOfRepeats has to run after the pass to report them.
 */
#include "run/repeats.h"

#include "base/warnings.h"

#include <StepRepr_HArray1OfRepresentationItem.hxx>
#include <StepRepr_Representation.hxx>
#include <StepShape_ConnectedFaceSet.hxx>
#include <StepShape_Face.hxx>
#include <StepShape_FaceBasedSurfaceModel.hxx>
#include <StepShape_GeometricSet.hxx>
#include <StepShape_HArray1OfConnectedFaceSet.hxx>
#include <StepShape_HArray1OfFace.hxx>
#include <StepShape_HArray1OfFaceBound.hxx>
#include <StepShape_HArray1OfGeometricSetSelect.hxx>
#include <StepShape_HArray1OfShell.hxx>
#include <StepShape_ShellBasedSurfaceModel.hxx>

#include <string>
#include <unordered_set>
#include <vector>

namespace {

// The entity a list names: a handle's, or the one a select value holds.
const Standard_Transient* memberOf(const Handle(Standard_Transient)& member) { return member.get(); }
const Standard_Transient* memberOf(const StepData_SelectType& member) { return member.Value().get(); }

// The members of list without repeats, in their first places; list itself where it has none.
template <typename HArray>
Handle(HArray) withoutRepeats(const Handle(HArray)& list, long& dropped)
{
  if (list.IsNull())
    return list;
  // Membership goes by address, so two separate entities with equal content both stay.
  std::unordered_set<const Standard_Transient*> seen;
  std::vector<int> kept;
  for (int i = list->Lower(); i <= list->Upper(); ++i) {
    const Standard_Transient* member = memberOf(list->Value(i));
    // The null test comes first, so nulls never enter seen and each one is kept. For A, B, A,
    // null, null at 1 to 5, kept becomes 1, 2, 4, 5.
    if (member == nullptr || seen.insert(member).second)
      kept.push_back(i);
  }
  const int total = list->Upper() - list->Lower() + 1;
  // Handing back the same handle is how keepSet learns that nothing changed; an empty array also
  // leaves here.
  if (static_cast<int>(kept.size()) == total)
    return list;
  dropped += total - static_cast<long>(kept.size());
  // The new array starts at 1 whatever the bounds of list were, and holds at least one member,
  // since a repeat implies a first listing.
  Handle(HArray) set = new HArray(1, static_cast<int>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k)
    set->SetValue(static_cast<int>(k) + 1, list->Value(kept[k]));
  return set;
}

// Replaces the list that get reads from entity by its set, with set, where it has repeats.
template <typename Entity, typename Get, typename Set>
void keepSet(const Handle(Standard_Transient)& entity, Get get, Set set, long& dropped)
{
  // DownCast gives a null handle for an entity of another type, and the next line calls through
  // it, so Entity must fit the entity passed in.
  const Handle(Entity) holder = Handle(Entity)::DownCast(entity);
  const auto list = (holder.get()->*get)();
  const auto members = withoutRepeats(list, dropped);
  // Compares the handles, not the contents.
  if (members != list)
    (holder.get()->*set)(members);
}

void dropRepeats(const Handle(Standard_Transient)& entity, SetKind kind, long& dropped)
{
  using Face = StepShape_Face;
  using Rep = StepRepr_Representation;
  using Shells = StepShape_ShellBasedSurfaceModel;
  using FaceSets = StepShape_FaceBasedSurfaceModel;
  using Elements = StepShape_GeometricSet;
  switch (kind) {
    case kFaceSet:
      keepSet<StepShape_ConnectedFaceSet>(entity, &StepShape_ConnectedFaceSet::CfsFaces,
                                          &StepShape_ConnectedFaceSet::SetCfsFaces, dropped);
      return;
    case kBoundSet:
      keepSet<Face>(entity, &Face::Bounds, &Face::SetBounds, dropped);
      return;
    case kShellSet:
      // This kind covers two entity types with different accessors; whatever is not shell-based is
      // taken as face-based.
      if (entity->IsKind(STANDARD_TYPE(Shells)))
        keepSet<Shells>(entity, &Shells::SbsmBoundary, &Shells::SetSbsmBoundary, dropped);
      else
        keepSet<FaceSets>(entity, &FaceSets::FbsmFaces, &FaceSets::SetFbsmFaces, dropped);
      return;
    case kElementSet:
      keepSet<Elements>(entity, &Elements::Elements, &Elements::SetElements, dropped);
      return;
    case kItemSet:
      keepSet<Rep>(entity, &Rep::Items, &Rep::SetItems, dropped);
      return;
    // Entities without such a list leave the counter untouched.
    case kNoSet:
    case kSetKinds:
      return;
  }
}

// The caller's text continues with "left out": 1 gives "1 repeated listing was", 3 gives "3
// repeated listings were".
std::string listingsLeftOut(long count)
{
  return std::to_string(count) + (count == 1 ? " repeated listing was" : " repeated listings were");
}

}  // namespace

void dropRepeatedMembers(const Handle(Interface_InterfaceModel)& model, Repeats& repeats)
{
  if (model.IsNull())
    return;
  // The model numbers its entities from 1.
  for (int i = 1; i <= model->NbEntities(); ++i) {
    const SetKind kind = setKindOf(model->Value(i));
    dropRepeats(model->Value(i), kind, repeats.of(kind));
  }
}

void warnOfRepeats(const Repeats& repeats)
{
  struct Said {
    SetKind kind;
    const char* holders;
    const char* member;
    const char* read;
  };
  static const Said kSaid[] = {
      {kFaceSet, "Shells", "a face", "each face is read once"},
      {kBoundSet, "Faces", "a bound", "each bound is read once"},
      {kShellSet, "Surface models", "a shell", "each shell is read once"},
      {kElementSet, "Geometric sets", "an element", "each element is read once"},
      {kItemSet, "Representations", "an item", "each item is placed once"},
  };
  // Warnings follow the table's order, at most one per kind, with the total over all entities of
  // that kind.
  for (const Said& said : kSaid)
    if (repeats.of(said.kind) > 0)
      gWarnings.push_back(std::string(said.holders) + " of the file list " + said.member +
                          " more than once; " + listingsLeftOut(repeats.of(said.kind)) +
                          " left out, " + said.read + ".");
}
