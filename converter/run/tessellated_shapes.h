// Tessellated bodies: shapes made from the tessellated entities of the parsed model
// (run/tessellated_entities.h), given to the kernel's transfer as the results of those entities.
//
// Each triangulated face becomes a face that carries its triangles as its triangulation and has
// no surface, no edge and no vertex (the file gives none); a tessellated shell becomes a shell of
// such faces and a tessellated solid a solid of one. The actor binds every one of them before the
// kernel transfers the first product, so that the kernel's own steps place them in their products,
// apply the placements and find the styles that colour them, as they do for exact geometry. A
// tessellated item whose link names the exact geometry it stands for is left out: that geometry
// is in the file and is the body.
#pragma once

#include <STEPControl_ActorRead.hxx>

class TessellatedActorRead : public STEPControl_ActorRead {
public:
  Standard_Boolean Recognize(const Handle(Standard_Transient)& start) override;
  Handle(Transfer_Binder) Transfer(const Handle(Standard_Transient)& start,
                                   const Handle(Transfer_TransientProcess)& tp,
                                   const Message_ProgressRange& progress = Message_ProgressRange()) override;
};
