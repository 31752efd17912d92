#include "run/tessellated_shapes.h"

#include "run/tessellated_entities.h"

#include <BRep_Builder.hxx>
#include <Interface_InterfaceModel.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPConstruct_UnitContext.hxx>
#include <StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx.hxx>
#include <StepGeom_GeometricRepresentationContextAndGlobalUnitAssignedContext.hxx>
#include <StepRepr_GlobalUnitAssignedContext.hxx>
#include <StepRepr_Representation.hxx>
#include <TColgp_HArray1OfXYZ.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TransferBRep_ShapeBinder.hxx>
#include <Transfer_TransientProcess.hxx>

#include <array>
#include <map>
#include <unordered_map>
#include <vector>

namespace {

using Triangle = std::array<int, 3>;

// Millimetres per unit of length of the representation's context, as the kernel reckons them for
// the exact geometry of the same context; 1 where the context names no unit.
double lengthFactorOf(const Handle(StepRepr_Representation)& rep)
{
  Handle(StepRepr_GlobalUnitAssignedContext) units;
  const Handle(StepRepr_RepresentationContext) context = rep->ContextOfItems();
  if (const auto c =
          Handle(StepGeom_GeomRepContextAndGlobUnitAssCtxAndGlobUncertaintyAssCtx)::DownCast(context))
    units = c->GlobalUnitAssignedContext();
  else if (const auto c =
               Handle(StepGeom_GeometricRepresentationContextAndGlobalUnitAssignedContext)::DownCast(
                   context))
    units = c->GlobalUnitAssignedContext();
  if (units.IsNull())
    return 1.0;
  STEPConstruct_UnitContext unit;
  unit.ComputeFactors(units);
  return unit.LengthFactor();
}

// The triangles of a patch, their corners numbered as its triangles, strips and fans number them.
// A strip turns every other triangle round so that all face the same way; a triangle with a
// repeated corner (strips are joined by such) covers nothing and is dropped.
std::vector<Triangle> trianglesOf(const TriangulatedPatch& p)
{
  std::vector<Triangle> out;
  const auto add = [&out](int a, int b, int c) {
    if (a != b && b != c && a != c)
      out.push_back({a, b, c});
  };
  for (const std::vector<int>& t : p.triangles)
    if (t.size() == 3)
      add(t[0], t[1], t[2]);
  for (const std::vector<int>& s : p.strips)
    for (size_t i = 0; i + 2 < s.size(); ++i) {
      if (i % 2 == 0)
        add(s[i], s[i + 1], s[i + 2]);
      else
        add(s[i + 1], s[i], s[i + 2]);
    }
  for (const std::vector<int>& f : p.fans)
    for (size_t i = 1; i + 1 < f.size(); ++i)
      add(f[0], f[i], f[i + 1]);
  return out;
}

// A face carrying the patch's triangles, with the points they use as its nodes, in millimetres;
// a null face where no triangle names points the file has.
TopoDS_Face faceOf(const TriangulatedPatch& p, double factor)
{
  if (p.coordinates.IsNull() || p.coordinates->Points().IsNull())
    return TopoDS_Face();
  const TColgp_HArray1OfXYZ& points = *p.coordinates->Points();
  const int numbered = p.pnindex.empty() ? points.Length() : static_cast<int>(p.pnindex.size());
  const auto pointOf = [&](int corner) {
    const int k = p.pnindex.empty() ? corner : p.pnindex[corner - 1];
    return points.Lower() + k - 1;
  };
  const auto named = [&](int corner) {
    if (corner < 1 || corner > numbered)
      return false;
    const int at = pointOf(corner);
    return at >= points.Lower() && at <= points.Upper();
  };
  std::vector<Triangle> triangles;
  std::map<int, int> nodeOf;
  for (const Triangle& t : trianglesOf(p)) {
    if (!named(t[0]) || !named(t[1]) || !named(t[2]))
      continue;
    triangles.push_back(t);
    for (int corner : t)
      nodeOf.emplace(corner, 0);
  }
  if (triangles.empty())
    return TopoDS_Face();
  // One normal stands for every point; otherwise there is one per numbered point, or none.
  const bool normals =
      p.normals.size() == 1 || p.normals.size() == static_cast<size_t>(numbered);
  Handle(Poly_Triangulation) mesh = new Poly_Triangulation(
      static_cast<int>(nodeOf.size()), static_cast<int>(triangles.size()), false, normals);
  int node = 0;
  for (auto& [corner, number] : nodeOf) {
    number = ++node;
    mesh->SetNode(number, gp_Pnt(points.Value(pointOf(corner)) * factor));
    if (normals) {
      const gp_XYZ& n = p.normals[p.normals.size() == 1 ? 0 : corner - 1];
      mesh->SetNormal(number, n.Modulus() > 0 ? gp_Dir(n) : gp_Dir(0, 0, 1));
    }
  }
  for (size_t i = 0; i < triangles.size(); ++i)
    mesh->SetTriangle(static_cast<int>(i) + 1,
                      Poly_Triangle(nodeOf[triangles[i][0]], nodeOf[triangles[i][1]],
                                    nodeOf[triangles[i][2]]));
  TopoDS_Face face;
  BRep_Builder().MakeFace(face, mesh);
  return face;
}

bool isBody(const Handle(Standard_Transient)& e)
{
  if (const auto s = Handle(TessellatedStructure)::DownCast(e))
    return s->link.IsNull();
  if (const auto p = Handle(TriangulatedPatch)::DownCast(e))
    return p->link.IsNull();
  return false;
}

// Makes and binds the shapes of one representation's tessellated items; faces met again (in
// another structure or representation) keep the shape made first.
class Binding {
public:
  explicit Binding(const Handle(Transfer_TransientProcess)& tp) : myTp(tp) {}

  void bindItemsOf(const Handle(StepRepr_Representation)& rep)
  {
    double factor = 0.0;
    for (int i = 1; i <= rep->NbItems(); ++i) {
      const Handle(StepRepr_RepresentationItem) item = rep->ItemsValue(i);
      if (!isBody(item) || myTp->IsBound(item))
        continue;
      if (factor == 0.0)
        factor = lengthFactorOf(rep);
      const TopoDS_Shape shape = shapeOf(item, factor);
      if (!shape.IsNull())
        myTp->Bind(item, new TransferBRep_ShapeBinder(shape));
    }
  }

private:
  TopoDS_Shape shapeOf(const Handle(Standard_Transient)& item, double factor)
  {
    if (const auto p = Handle(TriangulatedPatch)::DownCast(item))
      return patchFace(p, factor);
    const auto s = Handle(TessellatedStructure)::DownCast(item);
    BRep_Builder b;
    TopoDS_Shell shell;
    b.MakeShell(shell);
    bool any = false;
    for (const Handle(Standard_Transient)& part : s->items)
      if (const auto p = Handle(TriangulatedPatch)::DownCast(part)) {
        const TopoDS_Face face = patchFace(p, factor);
        if (!face.IsNull()) {
          b.Add(shell, face);
          any = true;
        }
      }
    if (!any)
      return TopoDS_Shape();
    if (!s->IsKind(STANDARD_TYPE(TessellatedSolid)))
      return shell;
    // A tessellated solid's faces bound it: its shell is closed by what the file says it is.
    shell.Closed(Standard_True);
    TopoDS_Solid solid;
    b.MakeSolid(solid);
    b.Add(solid, shell);
    return solid;
  }

  TopoDS_Face patchFace(const Handle(TriangulatedPatch)& p, double factor)
  {
    const auto known = myFaces.find(p.get());
    if (known != myFaces.end())
      return known->second;
    const TopoDS_Face face = faceOf(*p, factor);
    myFaces.emplace(p.get(), face);
    if (!face.IsNull() && !myTp->IsBound(p))
      myTp->Bind(p, new TransferBRep_ShapeBinder(face));
    return face;
  }

  Handle(Transfer_TransientProcess) myTp;
  std::unordered_map<const Standard_Transient*, TopoDS_Face> myFaces;
};

const char kBoundMark[] = "kestro.tessellated";

// Binds the shapes of every tessellated item of the model, once per transfer.
void bindTessellatedItems(const Handle(Transfer_TransientProcess)& tp)
{
  Handle(Standard_Transient) mark;
  if (tp->GetContext(kBoundMark, STANDARD_TYPE(Standard_Transient), mark))
    return;
  tp->SetContext(kBoundMark, new Standard_Transient);
  const Handle(Interface_InterfaceModel) model = tp->Model();
  if (model.IsNull())
    return;
  Binding binding(tp);
  for (int i = 1; i <= model->NbEntities(); ++i)
    if (const auto rep = Handle(StepRepr_Representation)::DownCast(model->Value(i)))
      binding.bindItemsOf(rep);
}

}  // namespace

Standard_Boolean TessellatedActorRead::Recognize(const Handle(Standard_Transient)& start)
{
  return isBody(start) || STEPControl_ActorRead::Recognize(start);
}

Handle(Transfer_Binder) TessellatedActorRead::Transfer(const Handle(Standard_Transient)& start,
                                                       const Handle(Transfer_TransientProcess)& tp,
                                                       const Message_ProgressRange& progress)
{
  bindTessellatedItems(tp);
  return STEPControl_ActorRead::Transfer(start, tp, progress);
}
