/*
 * Reads entities that the STEP reader kept as raw parameters. A caller first picks a part of an
 * instance by its type name with untypedPart, then reads that part's parameters by position,
 * counted from 1. Lists are stored by the kernel as sub-entities, so the list readers fetch the
 * sub-entity through listOf and apply the single-parameter readers to its members. A null part, a
 * position out of range or a parameter of another kind gives a null handle or an empty result.
 */
#include "pmi/untyped.h"

#include <Interface_UndefinedContent.hxx>
#include <TCollection_HAsciiString.hxx>

namespace {

bool hasParam(const Handle(StepData_UndefinedEntity)& part, int i)
{
  return !part.IsNull() && !part->UndefinedContent().IsNull() && i >= 1 &&
         i <= part->UndefinedContent()->NbParams();
}

// A literal as the file writes it, less the quotes of a string or the dots of an enumeration.
std::string wordOf(const Handle(TCollection_HAsciiString)& literal)
{
  if (literal.IsNull())
    return "";
  std::string s = literal->ToCString();
  // The size test keeps a lone quote or dot from being taken for both ends of a pair. So
  // '.MAXIMUM.' without its dots is MAXIMUM, and a number such as 0.5 is left as it is.
  if (s.size() >= 2 && ((s.front() == '\'' && s.back() == '\'') || (s.front() == '.' && s.back() == '.')))
    s = s.substr(1, s.size() - 2);
  // The dollar sign is STEP's mark for an omitted value.
  return s == "$" ? "" : s;
}

// The sub-list a list parameter is kept as.
Handle(StepData_UndefinedEntity) listOf(const Handle(StepData_UndefinedEntity)& part, int i)
{
  const Handle(StepData_UndefinedEntity) list =
      Handle(StepData_UndefinedEntity)::DownCast(untypedEntity(part, i));
  // A parameter can also name an untyped instance of its own; IsSub tells a list from such a
  // reference.
  return !list.IsNull() && list->IsSub() ? list : Handle(StepData_UndefinedEntity)();
}

}  // namespace

Handle(StepData_UndefinedEntity) untypedPart(const Handle(Standard_Transient)& e, const char* type)
{
  const Handle(StepData_UndefinedEntity) u = Handle(StepData_UndefinedEntity)::DownCast(e);
  if (u.IsNull() || u->IsSub())
    return nullptr;
  // The parts of a complex instance are chained through Next; a simple instance ends after its
  // first.
  for (Handle(StepData_UndefinedEntity) p = u; !p.IsNull(); p = p->Next())
    if (p->StepType() && std::string(p->StepType()) == type)
      return p;
  return nullptr;
}

std::vector<std::string> untypedTypes(const Handle(Standard_Transient)& e)
{
  std::vector<std::string> types;
  const Handle(StepData_UndefinedEntity) u = Handle(StepData_UndefinedEntity)::DownCast(e);
  if (u.IsNull() || u->IsSub())
    return types;
  for (Handle(StepData_UndefinedEntity) p = u; !p.IsNull(); p = p->Next())
    if (p->StepType())
      types.push_back(p->StepType());
  return types;
}

Handle(Standard_Transient) untypedEntity(const Handle(StepData_UndefinedEntity)& part, int i)
{
  // A list parameter counts as an entity here, and its sub-entity is returned; listOf depends on
  // that.
  if (!hasParam(part, i) || !part->UndefinedContent()->IsParamEntity(i))
    return nullptr;
  return part->UndefinedContent()->ParamEntity(i);
}

std::string untypedWord(const Handle(StepData_UndefinedEntity)& part, int i)
{
  if (!hasParam(part, i) || part->UndefinedContent()->IsParamEntity(i))
    return "";
  return wordOf(part->UndefinedContent()->ParamValue(i));
}

std::vector<Handle(Standard_Transient)> untypedEntities(const Handle(StepData_UndefinedEntity)& part, int i)
{
  std::vector<Handle(Standard_Transient)> entities;
  const Handle(StepData_UndefinedEntity) list = listOf(part, i);
  // Literals are skipped, so an index in the result need not match the position in the file's
  // list. A nested list is kept, as its sub-entity.
  if (!list.IsNull())
    for (int j = 1; j <= list->UndefinedContent()->NbParams(); ++j)
      if (!untypedEntity(list, j).IsNull())
        entities.push_back(untypedEntity(list, j));
  return entities;
}

std::vector<std::string> untypedWords(const Handle(StepData_UndefinedEntity)& part, int i)
{
  std::vector<std::string> words;
  const Handle(StepData_UndefinedEntity) list = listOf(part, i);
  // Entities are skipped but an omitted literal stays as an empty word: ('A',#12,$) gives "A" and
  // "".
  if (!list.IsNull())
    for (int j = 1; j <= list->UndefinedContent()->NbParams(); ++j)
      if (!list->UndefinedContent()->IsParamEntity(j))
        words.push_back(untypedWord(list, j));
  return words;
}

std::vector<std::vector<std::string>> untypedWordLists(const Handle(StepData_UndefinedEntity)& part, int i)
{
  std::vector<std::vector<std::string>> lists;
  const Handle(StepData_UndefinedEntity) list = listOf(part, i);
  // A member that is not a list adds an empty entry, which keeps the outer positions:
  // ((.A.),$,('B','C')) gives {A}, {}, {B, C}.
  if (!list.IsNull())
    for (int j = 1; j <= list->UndefinedContent()->NbParams(); ++j)
      lists.push_back(untypedWords(list, j));
  return lists;
}
