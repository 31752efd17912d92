#include "geometry/face_mesher.h"

#include <BRepMesh_MeshAlgoFactory.hxx>
#include <BRep_Tool.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshTools_MeshAlgo.hxx>
#include <Poly_Triangulation.hxx>

#include <cerrno>

namespace {

// A face mesher of the kernel with a look at the face after it: the kernel's mesher reports a face
// it could not triangulate with a failure, but a face whose meshing threw (an allocation that
// failed, among others) it leaves as it found it. The C library says ENOMEM for an allocation that
// failed, and says nothing for one that succeeded.
class WatchedMesher : public IMeshTools_MeshAlgo
{
public:
  WatchedMesher(const Handle(IMeshTools_MeshAlgo)& mesher, FaceMeshing& outcome)
      : myMesher(mesher), myOutcome(outcome)
  {
  }

  void Perform(const IMeshData::IFaceHandle& face, const IMeshTools_Parameters& parameters,
               const Message_ProgressRange& range) override
  {
    // The stage around the face meshers looks at errno after them all: what an earlier face left
    // there stays.
    const int before = errno;
    errno = 0;
    myMesher->Perform(face, parameters, range);
    const bool outOfMemory = errno == ENOMEM;
    if (errno == 0)
      errno = before;
    TopLoc_Location loc;
    if (!BRep_Tool::Triangulation(face->GetFace(), loc).IsNull() || face->IsSet(IMeshData_Failure) ||
        !range.More())
      return;
    if (outOfMemory)
      myOutcome.outOfMemory = true;
  }

private:
  Handle(IMeshTools_MeshAlgo) myMesher;
  FaceMeshing& myOutcome;
};

class WatchedFactory : public IMeshTools_MeshAlgoFactory
{
public:
  explicit WatchedFactory(FaceMeshing& outcome) : myOutcome(outcome) {}

  Handle(IMeshTools_MeshAlgo) GetAlgo(const GeomAbs_SurfaceType type,
                                      const IMeshTools_Parameters& parameters) const override
  {
    const Handle(IMeshTools_MeshAlgo) mesher = myFactory->GetAlgo(type, parameters);
    if (mesher.IsNull())
      return mesher;
    return new WatchedMesher(mesher, myOutcome);
  }

private:
  Handle(IMeshTools_MeshAlgoFactory) myFactory = new BRepMesh_MeshAlgoFactory;
  FaceMeshing& myOutcome;
};

}  // namespace

Handle(IMeshTools_MeshAlgoFactory) watchedFaceMeshers(FaceMeshing& outcome)
{
  return new WatchedFactory(outcome);
}

IMeshTools_Parameters meshParameters(double deflection, bool spread)
{
  IMeshTools_Parameters p;
  p.Deflection = deflection;
  p.Angle = 0.3;
  p.Relative = false;
  p.InParallel = spread;
  return p;
}
