#include "run/causes.h"

#include "base/warnings.h"
#include "package/json.h"

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <STEPCAFControl_ExternFile.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <STEPConstruct_ExternRefs.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_ProductDefinition.hxx>
#include <TCollection_HAsciiString.hxx>

#include <algorithm>
#include <exception>
#include <set>

namespace {

// The files a warning names in its text; the cause lists them all.
const size_t kFilesNamed = 10;

// The kernel's own words for the two failures, as it records them untranslated.
const char kSyntaxError[] = "Undefined Parsing";
const char kUnresolvedReference[] = "Unresolved Reference";

std::string counted(int n, const char* one, const char* many)
{
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A file name as the model gives it, fit for a warning: well-formed UTF-8.
std::string shownName(const char* name)
{
  return validUtf8(name ? name : "");
}

bool loaded(const STEPCAFControl_Reader& reader, const char* name)
{
  Handle(STEPCAFControl_ExternFile) file;
  return reader.ExternFile(name, file) && !file.IsNull() &&
         file->GetLoadStatus() == IFSelect_RetDone;
}

void countDamage(const Handle(Interface_Check)& check, ReadDamage& damage)
{
  for (int i = 1; i <= check->NbFails(); ++i) {
    const Handle(TCollection_HAsciiString) original = check->Fail(i, Standard_False);
    if (original.IsNull())
      continue;
    if (original->Search(kSyntaxError) == 1)
      ++damage.unreadLines;
    else if (original->Search(kUnresolvedReference) == 1)
      ++damage.unresolvedReferences;
  }
}

MissingFiles missingFilesIn(const STEPCAFControl_Reader& reader)
{
  MissingFiles missing;
  STEPConstruct_ExternRefs refs(reader.Reader().WS());
  refs.LoadExternRefs();
  std::set<const Standard_Transient*> parts;
  for (int i = 1; i <= refs.NbExternRefs(); ++i) {
    // A reference in a form the reader does not take is read as no file at all: its part is missing
    // as much as one whose file is absent.
    const char* name = refs.FileName(i);
    if (loaded(reader, name))
      continue;
    parts.insert(refs.ProdDef(i).get());
    const std::string shown = shownName(name);
    if (std::find(missing.files.begin(), missing.files.end(), shown) == missing.files.end())
      missing.files.push_back(shown);
  }
  missing.parts = static_cast<int>(parts.size());
  return missing;
}

}  // namespace

ReadDamage readDamageOf(const Handle(Interface_InterfaceModel)& model)
{
  ReadDamage damage;
  if (model.IsNull())
    return damage;
  try {
    OCC_CATCH_SIGNALS
    countDamage(model->GlobalCheck(), damage);
  } catch (const Standard_Failure&) {
    return ReadDamage();
  } catch (const std::exception&) {
    return ReadDamage();
  }
  return damage;
}

MissingFiles missingFilesOf(const STEPCAFControl_Reader& reader)
{
  // Memory that runs out here would unwind through the reader, whose destructors allocate again
  // and abort: the model is then read without the check.
  try {
    OCC_CATCH_SIGNALS
    return missingFilesIn(reader);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return MissingFiles();
}

std::string damageText(const ReadDamage& damage)
{
  std::string text;
  if (damage.unreadLines > 0)
    text = counted(damage.unreadLines, "line", "lines") + " of the file could not be read";
  if (damage.unresolvedReferences > 0)
    text += (text.empty() ? "" : " and ") +
            counted(damage.unresolvedReferences, "reference points", "references point") +
            " to no entity in it";
  return text + ": what they describe may be missing from the model.";
}

std::string missingFilesText(const MissingFiles& missing)
{
  const size_t n = missing.files.size();
  std::string text = counted(missing.parts, "part of this model lies in ", "parts of this model lie in ") +
                     (n == 1 ? "another file that was" : std::to_string(n) + " other files that were") +
                     " not found next to it or could not be read: ";
  for (size_t i = 0; i < std::min(n, kFilesNamed); ++i)
    text += (i == 0 ? "" : i + 1 == n ? " and " : ", ") + missing.files[i];
  if (n > kFilesNamed)
    text += " and " + std::to_string(n - kFilesNamed) + " more";
  return text + ".";
}

void warnOfDamage(const ReadDamage& damage)
{
  if (damage.unreadLines == 0 && damage.unresolvedReferences == 0)
    return;
  Cause cause;
  cause.kind = "damaged-file";
  cause.unreadLines = damage.unreadLines;
  cause.unresolvedReferences = damage.unresolvedReferences;
  addWarning(damageText(damage), cause);
}

void warnOfMissingFiles(const MissingFiles& missing)
{
  if (missing.files.empty())
    return;
  Cause cause;
  cause.kind = "missing-files";
  cause.files = missing.files;
  addWarning(missingFilesText(missing), cause);
}

void warnOfScopes()
{
  Cause cause;
  cause.kind = "scopes";
  addWarning("The file groups entities in scopes (&SCOPE … ENDSCOPE), which the reader cannot read: "
             "nothing of it was read.",
             cause);
}
