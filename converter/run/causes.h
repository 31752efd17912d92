// What the file itself shows to be missing from the model: lines the reader could not read,
// references to entities the file does not hold, and the files of parts it refers to that could
// not be read. Each becomes a warning with its cause (base/warnings.h).
#pragma once

#include <Interface_InterfaceModel.hxx>

#include <string>
#include <vector>

class STEPCAFControl_Reader;

// The reader's own record of what it could not make sense of while it read the file.
struct ReadDamage {
  int unreadLines = 0;           // syntax errors: each costs the entity on its line
  int unresolvedReferences = 0;  // references to entity numbers the file does not define
};

// Counts the reader's load check of a model read from a file.
ReadDamage readDamageOf(const Handle(Interface_InterfaceModel)& model);

// The files of parts the model refers to (its document references) that the reader could not
// read, absent ones included, and how many of the model's parts were to come from them.
struct MissingFiles {
  std::vector<std::string> files;  // in the order the model first names them
  int parts = 0;
};

// What reader, after its transfer, could not load of the files the model refers to.
MissingFiles missingFilesOf(const STEPCAFControl_Reader& reader);

// The warnings' texts, e.g. "5 lines of the file could not be read and 65 references point to no
// entity in it: what they describe may be missing from the model."
std::string damageText(const ReadDamage& damage);
std::string missingFilesText(const MissingFiles& missing);

// Adds the warning and its cause when there is something to say.
void warnOfDamage(const ReadDamage& damage);
void warnOfMissingFiles(const MissingFiles& missing);

// The warning of a file that groups entities in scopes, which the reader cannot read.
void warnOfScopes();
