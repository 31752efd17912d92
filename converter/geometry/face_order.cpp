#include "geometry/face_order.h"

#include "geometry/cost.h"

#include <IMeshData_Curve.hxx>
#include <IMeshData_Edge.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshData_Wire.hxx>

#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// The model seen with its faces reordered; everything else is the model's own.
class ReorderedFaces : public IMeshData_Model
{
public:
  ReorderedFaces(const Handle(IMeshData_Model)& model, std::vector<int> order)
      : IMeshData_Model(model->GetShape()), myModel(model), myOrder(std::move(order))
  {
  }

  Standard_Real GetMaxSize() const override { return myModel->GetMaxSize(); }
  Standard_Integer FacesNb() const override { return myModel->FacesNb(); }
  const IMeshData::IFaceHandle& AddFace(const TopoDS_Face& face) override
  {
    return myModel->AddFace(face);
  }
  const IMeshData::IFaceHandle& GetFace(const Standard_Integer index) const override
  {
    return myModel->GetFace(myOrder[index]);
  }
  Standard_Integer EdgesNb() const override { return myModel->EdgesNb(); }
  const IMeshData::IEdgeHandle& AddEdge(const TopoDS_Edge& edge) override
  {
    return myModel->AddEdge(edge);
  }
  const IMeshData::IEdgeHandle& GetEdge(const Standard_Integer index) const override
  {
    return myModel->GetEdge(index);
  }

private:
  Handle(IMeshData_Model) myModel;
  std::vector<int> myOrder;  // model face index by position
};

// What meshing a face is estimated to cost. Its boundary has the nodes of its edges' polygons,
// spaced as the deflection asks. The kernel's triangulation recovers every boundary link in the
// triangulation made so far, which costs about the square of the boundary's nodes, plane or not
// (a plane bounded by 11,640 nodes took longer than 100 curved faces of 1,850 together). A curved
// face gets nodes inside at about the boundary's spacing, at most as many as fit in the largest
// area such a boundary encloses, a disc: n * n / (4 * pi) for n nodes, each placed by evaluating
// the surface.
double meshCost(const IMeshData::IFaceHandle& face)
{
  double boundary = 0.0;
  for (int w = 0; w < face->WiresNb(); ++w) {
    const IMeshData::IWireHandle& wire = face->GetWire(w);
    for (int e = 0; e < wire->EdgesNb(); ++e)
      boundary += wire->GetEdge(e)->GetCurve()->ParametersNb();
  }
  const double recovery = boundary * boundary;
  if (face->GetSurface()->GetType() == GeomAbs_Plane)
    return recovery;
  return recovery + boundary * boundary / (4.0 * kPi) * evaluationCost(face->GetFace());
}

class CostliestFirst : public IMeshTools_ModelAlgo
{
public:
  explicit CostliestFirst(const Handle(IMeshTools_ModelAlgo)& faceDiscret)
      : myFaceDiscret(faceDiscret)
  {
  }

protected:
  Standard_Boolean performInternal(const Handle(IMeshData_Model)& model,
                                   const IMeshTools_Parameters& parameters,
                                   const Message_ProgressRange& range) override
  {
    if (model.IsNull())
      return Standard_False;
    std::vector<double> costs(model->FacesNb());
    for (int i = 0; i < model->FacesNb(); ++i)
      costs[i] = meshCost(model->GetFace(i));
    std::vector<int> order = largestFirst(costs);
    for (int& i : order)
      --i;
    return myFaceDiscret->Perform(new ReorderedFaces(model, std::move(order)), parameters, range);
  }

private:
  Handle(IMeshTools_ModelAlgo) myFaceDiscret;
};

}  // namespace

Handle(IMeshTools_ModelAlgo) costliestFacesFirst(const Handle(IMeshTools_ModelAlgo)& faceDiscret)
{
  return new CostliestFirst(faceDiscret);
}
