/*
 * Reads names, materials and naming noise for the tree from document labels and plain strings.
 * Both name functions take the same stored text through nameText, stop at its first zero unit and
 * drop line breaks; labelName then prefers the reading utf8Reading has for that text and cuts it
 * to 7 bits, while labelFullName encodes the stored text itself. Hence the two can differ in more
 * than their question marks. materialOf needs gMaterials to be set and reports no material until
 * it is.
 */
#include "tree/names.h"

#include "base/model.h"
#include "tree/utf8_names.h"

#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDataStd_TreeNode.hxx>
#include <XCAFDoc.hxx>

#include <cctype>

namespace {

// The pointer leads into the name attribute itself, so it holds only while the label keeps that
// attribute unchanged.
const TCollection_ExtendedString* nameText(const TDF_Label& label)
{
  if (label.IsNull())
    return nullptr;
  Handle(TDataStd_Name) attr;
  if (!label.FindAttribute(TDataStd_Name::GetID(), attr))
    return nullptr;
  return &attr->Get();
}

// A STEP string broken across lines keeps the line break in the kernel's text, yet the break is no
// part of the name.
bool lineBreak(Standard_ExtCharacter unit)
{
  return unit == '\r' || unit == '\n';
}

// For example U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits
// 0x29 give 0xA9. Surrogates must be dealt with by the caller, since nothing here rejects them.
void appendUtf8(std::string& out, char32_t c)
{
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool highSurrogate(Standard_ExtCharacter unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool lowSurrogate(Standard_ExtCharacter unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string labelName(const TDF_Label& label)
{
  const TCollection_ExtendedString* found = nameText(label);
  if (!found)
    return {};
  const TCollection_ExtendedString* reading = utf8Reading(*found);
  const TCollection_ExtendedString& text = reading ? *reading : *found;
  // The kernel's own replacing conversion lets units 128 to 255 through as Latin-1 bytes, which
  // are not valid UTF-8 in the JSON documents; only 7-bit units are kept here.
  std::string name;
  name.reserve(text.Length());
  // The kernel's strings count from 1 to Length() inclusive.
  for (int i = 1; i <= text.Length() && text.Value(i) != 0; ++i) {
    const Standard_ExtCharacter unit = text.Value(i);
    if (!lineBreak(unit))
      name += unit < 128 ? static_cast<char>(unit) : '?';
  }
  return name;
}

std::string labelFullName(const TDF_Label& label)
{
  const TCollection_ExtendedString* found = nameText(label);
  if (!found)
    return {};
  const TCollection_ExtendedString& text = *found;
  std::string name;
  name.reserve(text.Length());
  for (int i = 1; i <= text.Length() && text.Value(i) != 0; ++i) {
    const Standard_ExtCharacter unit = text.Value(i);
    if (lineBreak(unit))
      continue;
    // The length test comes before the look at the next unit, so a high half at the very end falls
    // through to the replacement character.
    if (highSurrogate(unit) && i < text.Length() && lowSurrogate(text.Value(i + 1))) {
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600. The extra step of i then passes over the low half.
      appendUtf8(name, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text.Value(i + 1) - 0xDC00));
      ++i;
    } else if (highSurrogate(unit) || lowSurrogate(unit)) {
      // A half without its partner has no valid UTF-8 form, so U+FFFD stands in its place.
      appendUtf8(name, 0xFFFD);
    } else {
      appendUtf8(name, unit);
    }
  }
  return name;
}

bool materialOf(const TDF_Label& label, std::string& name, double& density)
{
  if (label.IsNull() || gMaterials.IsNull())
    return false;
  Handle(TDataStd_TreeNode) ref;
  // The label's tree node hangs under a father node that sits on the material's own label; without
  // a father there is no material to look up.
  if (!label.FindAttribute(XCAFDoc::MaterialRefGUID(), ref) || !ref->HasFather())
    return false;
  Handle(TCollection_HAsciiString) matName, description, densityName, densityType;
  double matDensity = 0;
  if (!gMaterials->GetMaterial(ref->Father()->Label(), matName, description, matDensity, densityName,
                               densityType))
    return false;
  name = matName.IsNull() ? std::string() : std::string(matName->ToCString());
  density = matDensity;
  return !name.empty() || density > 0;
}

bool genericName(const std::string& name, const std::string& parentName)
{
  static const char* const kGeneric[] = {"",          "COMPOUND", "COMPSOLID", "SOLID",
                                         "SHELL",     "BODY",     "BODIES",    "PART",
                                         "COMPONENT", "OPEN CASCADE STEP TRANSLATOR", "NONE"};
  std::string upper = name;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Only the tail is cut: "Solid_12" becomes "SOLID" and "123" becomes the empty entry of the
  // table, but "Part 3a" stays "PART 3A" and counts as a real name.
  while (!upper.empty() && (upper.back() == ' ' || upper.back() == '_' ||
                            (upper.back() >= '0' && upper.back() <= '9')))
    upper.pop_back();
  for (const char* g : kGeneric)
    if (upper == g)
      return true;
  // Compares the names as given, so case and trailing digits count here.
  return name == parentName;
}
