#include "geometry/face_retry.h"

#include "geometry/face_mesher.h"
#include "package/json.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Precision.hxx>
#include <ShapeFix_Face.hxx>
#include <ShapeFix_ShapeTolerance.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS.hxx>

#include <exception>

namespace {

bool triangulated(const TopoDS_Face& face)
{
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
  return !tri.IsNull() && tri->NbTriangles() > 0;
}

// The faces the mesher gives up on are, on real files, faces whose boundary the reader left
// shifted by a period of the surface in parameter space, and faces smaller than the tolerance of
// their own vertices, which the mesher then sees as a point. A tolerance above the mesh's
// deflection cannot change the mesh, so the copy keeps none larger, and the face fixer, which
// judges by the tolerances, mends the boundary after that. The copy is made without the face's
// location, so that its triangulation lies in the frame of the face's own geometry, as the
// mesher's would.
Handle(Poly_Triangulation) meshedCopy(const TopoDS_Face& face, double deflection)
{
  TopoDS_Shape bare = face.Located(TopLoc_Location());
  bare.Orientation(TopAbs_FORWARD);
  const TopoDS_Shape copy = BRepBuilderAPI_Copy(bare, true, false).Shape();
  ShapeFix_ShapeTolerance().LimitTolerance(copy, Precision::Confusion(), deflection);
  ShapeFix_Face fix(TopoDS::Face(copy));
  fix.Perform();
  const TopoDS_Face fixed = fix.Face();
  BRepMesh_IncrementalMesh mesher;
  mesher.SetShape(fixed);
  mesher.ChangeParameters() = meshParameters(deflection, false);
  // Named rather than the default, which the environment may change.
  mesher.Perform(new BRepMesh_Context(IMeshTools_MeshAlgoType_Watson));
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(fixed, loc);
  if (tri.IsNull() || tri->NbTriangles() == 0 || !loc.IsIdentity())
    return Handle(Poly_Triangulation)();
  return tri;
}

// A failure of the kernel on the copy leaves the face as the mesher left it.
bool remesh(const TopoDS_Face& face, double deflection)
{
  try {
    OCC_CATCH_SIGNALS
    const Handle(Poly_Triangulation) tri = meshedCopy(face, deflection);
    if (tri.IsNull())
      return false;
    BRep_Builder().UpdateFace(face, tri);
    return true;
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

std::vector<int> remeshEmptyFaces(const TopTools_IndexedMapOfShape& faces,
                                  const std::vector<double>& areas, double deflection)
{
  std::vector<int> empty;
  for (int i = 1; i <= faces.Extent(); ++i) {
    const TopoDS_Face& face = TopoDS::Face(faces(i));
    // A face the topology document records without area has nothing to show; one with a negative
    // area (its boundary runs the wrong way round) still has a surface.
    if (written(areas[i - 1]) == 0 || triangulated(face))
      continue;
    if (!remesh(face, deflection))
      empty.push_back(i - 1);
  }
  return empty;
}
