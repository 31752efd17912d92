#include "tree/names.h"

#include "base/model.h"

#include <Quantity_Color.hxx>
#include <TCollection_ExtendedString.hxx>
#include <TCollection_HAsciiString.hxx>
#include <TDataStd_Name.hxx>
#include <TDataStd_TreeNode.hxx>
#include <XCAFDoc.hxx>

#include <cctype>

std::string labelName(const TDF_Label& label)
{
  if (label.IsNull())
    return {};
  Handle(TDataStd_Name) attr;
  if (!label.FindAttribute(TDataStd_Name::GetID(), attr))
    return {};
  // The kernel's own replacing conversion lets units 128 to 255 through as Latin-1 bytes, which
  // are not valid UTF-8 in the JSON documents; only 7-bit units are kept here.
  const TCollection_ExtendedString& text = attr->Get();
  std::string name;
  name.reserve(text.Length());
  for (int i = 1; i <= text.Length(); ++i) {
    const Standard_ExtCharacter unit = text.Value(i);
    if (unit == 0)
      break;
    // A STEP string broken across lines keeps the line break in the kernel's text, yet the break
    // is no part of the name.
    if (unit == '\r' || unit == '\n')
      continue;
    name += unit < 128 ? static_cast<char>(unit) : '?';
  }
  return name;
}

bool colorOf(const TDF_Label& label, double (&color)[3])
{
  if (label.IsNull() || gColors.IsNull())
    return false;
  Quantity_Color c;
  if (!gColors->GetColor(label, XCAFDoc_ColorSurf, c) && !gColors->GetColor(label, XCAFDoc_ColorGen, c))
    return false;
  // The document keeps linear RGB; viewers expect sRGB.
  c.Values(color[0], color[1], color[2], Quantity_TOC_sRGB);
  return true;
}

bool materialOf(const TDF_Label& label, std::string& name, double& density)
{
  if (label.IsNull() || gMaterials.IsNull())
    return false;
  Handle(TDataStd_TreeNode) ref;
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
  while (!upper.empty() && (upper.back() == ' ' || upper.back() == '_' ||
                            (upper.back() >= '0' && upper.back() <= '9')))
    upper.pop_back();
  for (const char* g : kGeneric)
    if (upper == g)
      return true;
  return name == parentName;
}
