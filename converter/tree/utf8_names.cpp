/*
 * Finds out what the kernel's reader makes of non-ASCII names when their original bytes are taken
 * as UTF-8. learnUtf8Readings gathers the distinct names below a label, writes them into a small
 * STEP text in memory with one PRODUCT each, has it read, and stores the results in gReadings
 * under the original text. utf8Reading only looks up that table, so it finds nothing until
 * learning has succeeded. Each call to learnUtf8Readings starts the table afresh, which ends the
 * life of pointers handed out before.
 */
#include "tree/utf8_names.h"

#include "base/model.h"

#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Static.hxx>
#include <Resource_Unicode.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StepBasic_Product.hxx>
#include <StepData_StepModel.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDF_ChildIterator.hxx>
#include <TDataStd_Name.hxx>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::map<std::u16string, TCollection_ExtendedString> gReadings;

std::u16string unitsOf(const TCollection_ExtendedString& text)
{
  std::u16string units;
  // Stops at a zero unit. Learning and lookup both build their keys here, so the same text always
  // gives the same key.
  for (int i = 1; i <= text.Length() && text.Value(i) != 0; ++i)
    units += static_cast<char16_t>(text.Value(i));
  return units;
}

bool beyondSevenBits(const std::u16string& units)
{
  for (char16_t u : units)
    if (u >= 0x80)
      return true;
  return false;
}

// For each unit from 0x80 up that the code page gives, the byte it comes from.
std::map<char16_t, char> bytesOfUnits(Resource_FormatType codePage)
{
  std::map<char16_t, char> bytes;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const char text[2] = {static_cast<char>(b), '\0'};
    TCollection_ExtendedString unit;
    Resource_Unicode::ConvertFormatToUnicode(codePage, text, unit);
    // Bytes that do not stand alone for one unit from 0x80 up are left out, and their units are
    // written as escapes later. If two bytes give the same unit, emplace keeps the lower one.
    if (unit.Length() == 1 && unit.Value(1) >= 0x80)
      bytes.emplace(static_cast<char16_t>(unit.Value(1)), text[0]);
  }
  return bytes;
}

// The name as a STEP string: the code page's bytes where it has one for a unit, the format's
// escapes for the rest, as a file would carry both.
std::string stepString(const std::u16string& units, const std::map<char16_t, char>& bytesOf)
{
  std::string s = "'";
  for (char16_t u : units) {
    const auto byte = bytesOf.find(u);
    if (u == '\'') {
      // Quotes and backslashes have a meaning inside a STEP string, so each is doubled to stand
      // for itself.
      s += "''";
    } else if (u == '\\') {
      s += "\\\\";
    } else if (u >= 0x20 && u < 0x7F) {
      s += static_cast<char>(u);
    } else if (byte != bytesOf.end()) {
      s += byte->second;
    } else {
      char escape[16];
      // A unit such as 0x4E2D without a byte of its own becomes \X2\4E2D\X0\, 12 characters and
      // the terminator, which fits the buffer. Control units and 0x7F come this way too.
      std::snprintf(escape, sizeof escape, "\\X2\\%04X\\X0\\", static_cast<unsigned>(u));
      s += escape;
    }
  }
  return s + "'";
}

std::string stepFileOf(const std::vector<std::u16string>& names)
{
  const std::map<char16_t, char> bytesOf = bytesOfUnits(gSourceCodePage);
  std::string text =
      "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
      "FILE_NAME('','',(''),(''),'','','');\n"
      "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\nDATA;\n"
      "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'');\n";
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = stepString(names[i], bytesOf);
    // Entities 1 and 2 are the contexts, so names[0] becomes #3. learnUtf8Readings subtracts the
    // same 3 to get back to the name; the two must change together.
    text += "#" + std::to_string(i + 3) + "=PRODUCT(" + name + "," + name + ",'',(#2));\n";
  }
  return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

}  // namespace

void learnUtf8Readings(const TDF_Label& root)
{
  // Cleared before any early return, so that readings of an earlier document cannot answer for
  // this one.
  gReadings.clear();
  if (gSourceCodePage == Resource_FormatType_UTF8)
    return;
  std::vector<std::u16string> names;
  std::set<std::u16string> seen;
  for (TDF_ChildIterator it(root, Standard_True); it.More(); it.Next()) {
    Handle(TDataStd_Name) name;
    if (!it.Value().FindAttribute(TDataStd_Name::GetID(), name))
      continue;
    std::u16string units = unitsOf(name->Get());
    // Pure 7-bit names read the same either way and are skipped. The set keeps a repeated name
    // from being written twice, while the vector fixes the order that the entity numbers rely on.
    if (beyondSevenBits(units) && seen.insert(units).second)
      names.push_back(std::move(units));
  }
  if (names.empty())
    return;

  // A name the reading lost keeps its own text rather than an empty one.
  std::map<std::u16string, TCollection_ExtendedString> readings;
  try {
    OCC_CATCH_SIGNALS
    std::istringstream in(stepFileOf(names));
    STEPControl_Reader reader;
    Interface_Static::SetIVal("read.step.codepage", Resource_FormatType_UTF8);
    if (reader.ReadStream("names.step", in) != IFSelect_RetDone)
      return;
    const Handle(StepData_StepModel) model = reader.StepModel();
    for (int i = 1; i <= model->NbEntities(); ++i) {
      const Handle(StepBasic_Product) product = Handle(StepBasic_Product)::DownCast(model->Value(i));
      // The number after # identifies the name, not the position in the model: #5 gives names[2].
      // The range check drops products that match no name.
      const int at = model->IdentLabel(product) - 3;
      if (!product.IsNull() && !product->Name().IsNull() && at >= 0 && size_t(at) < names.size())
        readings.emplace(names[at], TCollection_ExtendedString(product->Name()->String()));
    }
  } catch (const Standard_Failure&) {
    return;
  }
  // Published only after the whole reading went through; a failure part way leaves gReadings
  // empty, and labelName then falls back on the labels' own texts.
  gReadings = std::move(readings);
}

const TCollection_ExtendedString* utf8Reading(const TCollection_ExtendedString& text)
{
  if (gReadings.empty())
    return nullptr;
  const auto found = gReadings.find(unitsOf(text));
  return found == gReadings.end() ? nullptr : &found->second;
}
