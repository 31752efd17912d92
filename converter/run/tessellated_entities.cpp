/*
 * Teaches the kernel's STEP reader seven tessellated entity types by registering two modules under
 * a protocol of its own. A case number from 1 to 7 ties the parts together: the reading module
 * gets it from a keyword, the protocol from a class, and both modules switch on it to create an
 * entity, fill it from its record and list what it refers to. Types without a case go on to the
 * AP214 protocol. Callers test a file's text with mentionsTessellatedEntities and set the protocol
 * with readTessellatedEntities before the file is parsed.
 */
#include "run/tessellated_entities.h"

#include <Interface_Check.hxx>
#include <Interface_EntityIterator.hxx>
#include <Interface_GeneralLib.hxx>
#include <Interface_ReaderLib.hxx>
#include <RWStepShape_RWShapeRepresentation.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <StepAP214.hxx>
#include <StepAP214_Protocol.hxx>
#include <StepData_GeneralModule.hxx>
#include <StepData_ReadWriteModule.hxx>
#include <StepData_StepReaderData.hxx>
#include <StepData_WriterLib.hxx>
#include <XSControl_Reader.hxx>
#include <XSControl_WorkSession.hxx>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

// Case numbers of the entities, in the order of kTypes.
enum Case {
  // Counting starts at 1 because 0 is the answer for "not one of these" in caseOf and CaseStep.
  // kCases equals the last case, so it is also the number of types, 7, and a new case has to go
  // before it and be named there.
  kRepresentation = 1,
  kSolid,
  kShell,
  kTriangulatedFace,
  kComplexFace,
  kTriangulatedSet,
  kComplexSet,
  kCases = kComplexSet
};

// Case cn is at index cn - 1, so kSolid (2) is kTypes[1]. The classes in caseOf have to keep the
// same order, or a keyword and its class would get different numbers.
const std::array<TCollection_AsciiString, kCases> kTypes = {
    "TESSELLATED_SHAPE_REPRESENTATION", "TESSELLATED_SOLID",         "TESSELLATED_SHELL",
    "TRIANGULATED_FACE",                "COMPLEX_TRIANGULATED_FACE", "TRIANGULATED_SURFACE_SET",
    "COMPLEX_TRIANGULATED_SURFACE_SET"};

// Gives the case of a class by exact match: a class derived from one of these, or their common
// base TriangulatedPatch, gets 0.
int caseOf(const Handle(Standard_Type)& type)
{
  const std::array<Handle(Standard_Type), kCases> classes = {
      STANDARD_TYPE(TessellatedShapeRepresentation), STANDARD_TYPE(TessellatedSolid),
      STANDARD_TYPE(TessellatedShell),               STANDARD_TYPE(TriangulatedFace),
      STANDARD_TYPE(ComplexTriangulatedFace),        STANDARD_TYPE(TriangulatedSurfaceSet),
      STANDARD_TYPE(ComplexTriangulatedSurfaceSet)};
  for (int i = 0; i < kCases; ++i)
    if (classes[i] == type)
      return i + 1;
  return 0;
}

// Reading --------------------------------------------------------------------------------------

void readEntityList(const Handle(StepData_StepReaderData)& data, int num, int param,
                    const char* what, Handle(Interface_Check)& ach,
                    std::vector<Handle(Standard_Transient)>& out)
{
  // On success sub is the number of the record that holds the list, and its parameters are the
  // list's elements, counted from 1. The list is required here, so a missing one is noted in ach.
  int sub = 0;
  if (!data->ReadSubList(num, param, what, ach, sub))
    return;
  for (int i = 1; i <= data->NbParams(sub); ++i) {
    Handle(Standard_Transient) e;
    // A reference that can't be read is left out, so out can be shorter than the file's list and
    // positions in it need not match the file's.
    if (data->ReadEntity(sub, i, what, ach, STANDARD_TYPE(Standard_Transient), e))
      out.push_back(e);
  }
}

void readOptionalEntity(const Handle(StepData_StepReaderData)& data, int num, int param,
                        const char* what, Handle(Interface_Check)& ach, Handle(Standard_Transient)& out)
{
  // An unset parameter ($) is legal here and leaves out null. For a link that has a meaning:
  // isBody in tessellated_shapes.cpp takes an item with a null link as a body to be made.
  if (data->IsParamDefined(num, param))
    data->ReadEntity(num, param, what, ach, STANDARD_TYPE(Standard_Transient), out);
}

void readIntegers(const Handle(StepData_StepReaderData)& data, int num, int param, const char* what,
                  Handle(Interface_Check)& ach, std::vector<int>& out)
{
  int sub = 0;
  // The last argument makes the list optional: where it is unset, out stays empty with no failure
  // noted. An empty pnindex then means that corners number the coordinates directly.
  if (!data->ReadSubList(num, param, what, ach, sub, Standard_True))
    return;
  for (int i = 1; i <= data->NbParams(sub); ++i) {
    int v = 0;
    if (data->ReadInteger(sub, i, what, ach, v))
      out.push_back(v);
  }
}

void readIntegerLists(const Handle(StepData_StepReaderData)& data, int num, int param,
                      const char* what, Handle(Interface_Check)& ach,
                      std::vector<std::vector<int>>& out)
{
  int sub = 0;
  if (!data->ReadSubList(num, param, what, ach, sub, Standard_True))
    return;
  for (int i = 1; i <= data->NbParams(sub); ++i) {
    // The entry is added before its numbers are read, so an inner list that can't be read stays as
    // an empty one and the outer count still matches the file. Consumers have to accept short
    // lists; trianglesOf skips a triangle without exactly three numbers.
    out.emplace_back();
    readIntegers(data, sub, i, what, ach, out.back());
  }
}

void readNormals(const Handle(StepData_StepReaderData)& data, int num, int param,
                 Handle(Interface_Check)& ach, std::vector<gp_XYZ>& out)
{
  int sub = 0;
  if (!data->ReadSubList(num, param, "normals", ach, sub, Standard_True))
    return;
  for (int i = 1; i <= data->NbParams(sub); ++i) {
    int one = 0;
    double xyz[3] = {0, 0, 0};
    // An entry that isn't a list of three is skipped, which changes the count that faceOf relies
    // on: with 5 points and one bad entry, 4 normals remain, neither 1 nor 5, and the mesh is made
    // without normals.
    if (!data->ReadSubList(sub, i, "normals", ach, one) || data->NbParams(one) != 3)
      continue;
    for (int k = 0; k < 3; ++k)
      data->ReadReal(one, k + 1, "normals", ach, xyz[k]);
    out.emplace_back(xyz[0], xyz[1], xyz[2]);
  }
}

void readName(const Handle(StepData_StepReaderData)& data, int num, Handle(Interface_Check)& ach,
              const Handle(StepRepr_RepresentationItem)& ent)
{
  Handle(TCollection_HAsciiString) name;
  data->ReadString(num, 1, "name", ach, name);
  ent->SetName(name);
}

void readStructure(const Handle(StepData_StepReaderData)& data, int num, Handle(Interface_Check)& ach,
                   TessellatedStructure& ent)
{
  // With a wrong number of parameters the failure goes into ach and nothing is read, so the entity
  // stays in the model with no name, no items and no link.
  if (!data->CheckNbParams(num, 3, ach, "tessellated structure"))
    return;
  // Passing &ent makes a temporary handle from a raw pointer. This holds only because the caller
  // already has a handle to the entity; for an object without one, the end of the temporary would
  // delete it.
  readName(data, num, ach, &ent);
  readEntityList(data, num, 2, "items", ach, ent.items);
  readOptionalEntity(data, num, 3, "link", ach, ent.link);
}

// The fields common to every patch: name, coordinates, pnmax (implied by the indices), normals.
void readPatchStart(const Handle(StepData_StepReaderData)& data, int num,
                    Handle(Interface_Check)& ach, TriangulatedPatch& ent)
{
  readName(data, num, ach, &ent);
  data->ReadEntity(num, 2, "coordinates", ach, STANDARD_TYPE(StepVisual_CoordinatesList),
                   ent.coordinates);
  readNormals(data, num, 4, ach, ent.normals);
}

// Faces carry a geometric link after the normals; surface sets do not.
void readPatch(const Handle(StepData_StepReaderData)& data, int num, Handle(Interface_Check)& ach,
               TriangulatedPatch& ent, bool face, bool complex)
{
  // Number of the pnindex parameter; the link at 5 pushes it from 5 to 6 in faces. The expected
  // totals follow: 7 for a face, 8 for a complex face, 6 for a surface set and 7 for a complex
  // one. Two forms share the total 7, so the form has to come from the case, not from the count.
  const int first = face ? 6 : 5;
  if (!data->CheckNbParams(num, first + (complex ? 2 : 1), ach, "triangulated patch"))
    return;
  readPatchStart(data, num, ach, ent);
  if (face)
    readOptionalEntity(data, num, 5, "geometric_link", ach, ent.link);
  readIntegers(data, num, first, "pnindex", ach, ent.pnindex);
  // Only the lists of the patch's own form are filled and the others stay empty, which lets
  // trianglesOf run through all three kinds without asking for the form.
  if (complex) {
    readIntegerLists(data, num, first + 1, "triangle_strips", ach, ent.strips);
    readIntegerLists(data, num, first + 2, "triangle_fans", ach, ent.fans);
  } else {
    readIntegerLists(data, num, first + 1, "triangles", ach, ent.triangles);
  }
}

class ReadModule : public StepData_ReadWriteModule {
public:
  Standard_Integer CaseStep(const TCollection_AsciiString& type) const override
  {
    for (int i = 0; i < kCases; ++i)
      if (type.IsEqual(kTypes[i]))
        return i + 1;
    return 0;
  }

  const TCollection_AsciiString& StepType(const Standard_Integer cn) const override
  {
    // The result is a reference, so what is returned for a number outside 1 to 7 has to outlive
    // the call.
    static const TCollection_AsciiString none;
    return cn >= 1 && cn <= kCases ? kTypes[cn - 1] : none;
  }

  void ReadStep(const Standard_Integer cn, const Handle(StepData_StepReaderData)& data,
                const Standard_Integer num, Handle(Interface_Check)& ach,
                const Handle(Standard_Transient)& ent) const override
  {
    // Relies on ent being the object NewVoid made for the same cn: the casts below are
    // dereferenced without a test, and another class would give a null handle.
    switch (cn) {
      case kRepresentation:
        // The class adds no fields to the kernel's shape representation, so the kernel's own
        // reader fills it whole.
        RWStepShape_RWShapeRepresentation().ReadStep(
            data, num, ach, Handle(StepShape_ShapeRepresentation)::DownCast(ent));
        return;
      case kSolid:
      case kShell:
        readStructure(data, num, ach, *Handle(TessellatedStructure)::DownCast(ent));
        return;
      default:
        readPatch(data, num, ach, *Handle(TriangulatedPatch)::DownCast(ent),
                  cn == kTriangulatedFace || cn == kComplexFace,
                  cn == kComplexFace || cn == kComplexSet);
    }
  }

  // The converter reads models and never writes one.
  void WriteStep(const Standard_Integer, StepData_StepWriter&,
                 const Handle(Standard_Transient)&) const override
  {
  }
};

// Sharing: what the model's graph follows from each entity --------------------------------------

class SharingModule : public StepData_GeneralModule {
public:
  // Has to list each entity reference that ReadStep stores (items, link, coordinates), since the
  // graph knows only what is listed here. Normals and indices are plain values and are left out.
  void FillSharedCase(const Standard_Integer cn, const Handle(Standard_Transient)& ent,
                      Interface_EntityIterator& iter) const override
  {
    if (cn == kRepresentation) {
      RWStepShape_RWShapeRepresentation().Share(Handle(StepShape_ShapeRepresentation)::DownCast(ent),
                                                iter);
    } else if (cn == kSolid || cn == kShell) {
      const Handle(TessellatedStructure) s = Handle(TessellatedStructure)::DownCast(ent);
      for (const Handle(Standard_Transient)& item : s->items)
        iter.GetOneItem(item);
      iter.GetOneItem(s->link);
    } else {
      const Handle(TriangulatedPatch) p = Handle(TriangulatedPatch)::DownCast(ent);
      iter.GetOneItem(p->coordinates);
      iter.GetOneItem(p->link);
    }
  }

  void CheckCase(const Standard_Integer, const Handle(Standard_Transient)&,
                 const Interface_ShareTool&, Handle(Interface_Check)&) const override
  {
  }

  // Models are never copied: the converter reads one and transfers it.
  void CopyCase(const Standard_Integer, const Handle(Standard_Transient)&,
                const Handle(Standard_Transient)&, Interface_CopyTool&) const override
  {
  }

  // The kernel creates the empty entities first and fills them afterwards, so that records can
  // refer to each other in any order. The class chosen for a case has to agree with caseOf and
  // with the casts in ReadStep and FillSharedCase.
  Standard_Boolean NewVoid(const Standard_Integer cn, Handle(Standard_Transient)& ent) const override
  {
    switch (cn) {
      case kRepresentation: ent = new TessellatedShapeRepresentation; return Standard_True;
      case kSolid: ent = new TessellatedSolid; return Standard_True;
      case kShell: ent = new TessellatedShell; return Standard_True;
      case kTriangulatedFace: ent = new TriangulatedFace; return Standard_True;
      case kComplexFace: ent = new ComplexTriangulatedFace; return Standard_True;
      case kTriangulatedSet: ent = new TriangulatedSurfaceSet; return Standard_True;
      case kComplexSet: ent = new ComplexTriangulatedSurfaceSet; return Standard_True;
      default: return Standard_False;
    }
  }
};

// The kernel's libraries look up modules by protocol: this protocol answers for the tessellated
// entities alone and hands everything else on to the kernel's, its resource.
class TessellatedProtocol : public StepData_Protocol {
public:
  Standard_Integer NbResources() const override { return 1; }
  Handle(Interface_Protocol) Resource(const Standard_Integer) const override
  {
    return StepAP214::Protocol();
  }
  Standard_Integer TypeNumber(const Handle(Standard_Type)& type) const override
  {
    // A 0 here tells the kernel's lookup that the type isn't this protocol's, and it goes on to
    // the resource above.
    return caseOf(type);
  }
  Standard_CString SchemaName() const override { return StepAP214::Protocol()->SchemaName(); }
};

// The static is initialised once, even with several threads, so the modules are registered a
// single time and each reader shares the one protocol they are registered under. The registration
// is global and lasts for the whole process.
const Handle(StepData_Protocol)& protocol()
{
  static const Handle(StepData_Protocol) theProtocol = [] {
    Handle(StepData_Protocol) p = new TessellatedProtocol;
    Handle(ReadModule) reading = new ReadModule;
    Interface_GeneralLib::SetGlobal(new SharingModule, p);
    Interface_ReaderLib::SetGlobal(reading, p);
    StepData_WriterLib::SetGlobal(reading, p);
    return p;
  }();
  return theProtocol;
}

}  // namespace

// Looks for the names at each position of the text, not for whole keywords: a name inside a
// string, a comment or a longer word counts too. True therefore means that such entities may be
// present, not that they are.
bool mentionsTessellatedEntities(const std::string& text)
{
  // Keywords are compared in upper case, as the reader takes them in any case.
  const auto namedAt = [&text](std::size_t at, const TCollection_AsciiString& type) {
    const std::size_t length = static_cast<std::size_t>(type.Length());
    // at is below text.size() here, so the unsigned subtraction can't wrap round, and the loop
    // below stays inside the text.
    if (text.size() - at < length)
      return false;
    for (std::size_t k = 0; k < length; ++k)
      if (std::toupper(static_cast<unsigned char>(text[at + k])) != type.Value(static_cast<int>(k) + 1))
        return false;
    return true;
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
    // The names begin with T or C only, so comparing the first letter spares the full comparison
    // at most positions of a large file.
    for (const TCollection_AsciiString& t : kTypes)
      if (first == t.Value(1) && namedAt(at, t))
        return true;
  }
  return false;
}

void readTessellatedEntities(STEPCAFControl_Reader& reader)
{
  // The work session hands its protocol to the reading library, where TextLibrary::ReadStream
  // needs it to be a StepData_Protocol to parse in pieces. Setting another protocol on the session
  // afterwards would undo this.
  reader.ChangeReader().WS()->SetProtocol(protocol());
}
