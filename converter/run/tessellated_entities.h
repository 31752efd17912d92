// The tessellated shapes of AP242 as typed entities of the parsed model.
//
// The kernel's STEP schema knows the coordinates list but not the entities that use it: a
// tessellated solid, shell or face is read as an untyped record, and every entity that refers to
// one (the relationship that links a tessellated representation to its product, the style that
// colours a tessellated solid) loses that reference as being of an illegal type. The protocol
// offered here is the kernel's own with these entities added, so that the parsed model holds them
// typed and every reference to them stays in place.
#pragma once

#include <StepData_Protocol.hxx>
#include <StepShape_ShapeRepresentation.hxx>
#include <StepVisual_CoordinatesList.hxx>
#include <StepVisual_TessellatedItem.hxx>

#include <string>
#include <vector>

class STEPCAFControl_Reader;

// TESSELLATED_SHAPE_REPRESENTATION: a shape representation whose items are tessellated.
class TessellatedShapeRepresentation : public StepShape_ShapeRepresentation {
public:
  DEFINE_STANDARD_RTTI_INLINE(TessellatedShapeRepresentation, StepShape_ShapeRepresentation)
};

// TESSELLATED_SOLID and TESSELLATED_SHELL: structured items (faces among them) that bound a solid
// or form a shell. The link names the exact geometry the tessellation stands for, when the file
// holds it too.
class TessellatedStructure : public StepVisual_TessellatedItem {
public:
  std::vector<Handle(Standard_Transient)> items;
  Handle(Standard_Transient) link;
  DEFINE_STANDARD_RTTI_INLINE(TessellatedStructure, StepVisual_TessellatedItem)
};

class TessellatedSolid : public TessellatedStructure {
public:
  DEFINE_STANDARD_RTTI_INLINE(TessellatedSolid, TessellatedStructure)
};

class TessellatedShell : public TessellatedStructure {
public:
  DEFINE_STANDARD_RTTI_INLINE(TessellatedShell, TessellatedStructure)
};

// TRIANGULATED_FACE, COMPLEX_TRIANGULATED_FACE and the surface sets of the same two forms: points of
// a coordinates list (through pnindex when it is not empty) joined by triangles, strips or fans,
// with no normal, one normal for all points, or one per point. Indices are as in the file, from 1.
class TriangulatedPatch : public StepVisual_TessellatedItem {
public:
  Handle(StepVisual_CoordinatesList) coordinates;
  std::vector<gp_XYZ> normals;
  std::vector<int> pnindex;
  std::vector<std::vector<int>> triangles;
  std::vector<std::vector<int>> strips;
  std::vector<std::vector<int>> fans;
  Handle(Standard_Transient) link;
  DEFINE_STANDARD_RTTI_INLINE(TriangulatedPatch, StepVisual_TessellatedItem)
};

class TriangulatedFace : public TriangulatedPatch {
public:
  DEFINE_STANDARD_RTTI_INLINE(TriangulatedFace, TriangulatedPatch)
};

class ComplexTriangulatedFace : public TriangulatedPatch {
public:
  DEFINE_STANDARD_RTTI_INLINE(ComplexTriangulatedFace, TriangulatedPatch)
};

class TriangulatedSurfaceSet : public TriangulatedPatch {
public:
  DEFINE_STANDARD_RTTI_INLINE(TriangulatedSurfaceSet, TriangulatedPatch)
};

class ComplexTriangulatedSurfaceSet : public TriangulatedPatch {
public:
  DEFINE_STANDARD_RTTI_INLINE(ComplexTriangulatedSurfaceSet, TriangulatedPatch)
};

// Whether text, what the reader takes in of a file, names any of these entities. Other files are
// read with the kernel's own protocol, as they always were.
bool mentionsTessellatedEntities(const std::string& text);

// Makes the reader parse files with the tessellated entities typed. Called before the file is read.
void readTessellatedEntities(STEPCAFControl_Reader& reader);
