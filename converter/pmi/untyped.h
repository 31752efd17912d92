// Entities the kernel's parser could not type (types it has no class for, and complex instances of
// a combination of types it has no class for), read from the parameters it keeps for them: each part
// of such an instance under its STEP type name; a simple instance is its one part.
#pragma once

#include <Standard_Transient.hxx>
#include <StepData_UndefinedEntity.hxx>

#include <string>
#include <vector>

// The part of an untyped instance with the STEP type name given, or a null handle when the entity
// is typed or has no such part.
Handle(StepData_UndefinedEntity) untypedPart(const Handle(Standard_Transient)& e, const char* type);

// The STEP type names of an untyped instance, in the file's order; empty for a typed entity.
std::vector<std::string> untypedTypes(const Handle(Standard_Transient)& e);

// Parameter i (from 1) of a part: the entity it names (null when it is a literal or absent).
Handle(Standard_Transient) untypedEntity(const Handle(StepData_UndefinedEntity)& part, int i);

// Parameter i of a part as the words it holds: a string without its quotes, an enumeration without
// its dots; "" when it is an entity or absent.
std::string untypedWord(const Handle(StepData_UndefinedEntity)& part, int i);

// Parameter i of a part when it is a list: the entities it names, in order.
std::vector<Handle(Standard_Transient)> untypedEntities(const Handle(StepData_UndefinedEntity)& part, int i);

// Parameter i of a part when it is a list: its literal members as words.
std::vector<std::string> untypedWords(const Handle(StepData_UndefinedEntity)& part, int i);

// Parameter i of a part when it is a list of lists: the literal members of each, as words.
std::vector<std::vector<std::string>> untypedWordLists(const Handle(StepData_UndefinedEntity)& part, int i);
