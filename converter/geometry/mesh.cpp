#include "geometry/export.h"

#include "base/progress_feed.h"
#include "base/timing.h"
#include "base/warnings.h"
#include "geometry/ahead.h"
#include "geometry/box.h"
#include "geometry/face_mesher.h"
#include "geometry/face_order.h"
#include "geometry/face_retry.h"
#include "geometry/fit.h"
#include "geometry/glb.h"
#include "geometry/parallel.h"
#include "geometry/props.h"
#include "geometry/topology.h"
#include "package/files.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_FaceDiscret.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <new>
#include <vector>

std::map<const TopoDS_TShape*, CachedGeom> gGeomCache;

namespace {

// Why a body was skipped, as its warning gives it after the body's name.
const char kNoSurface[] = "it has no surface to mesh";
const char kFailed[] = "the kernel failed to convert it";
const char kEdgesOff[] = "an edge lies far off the face it bounds (the mesher would divide it for ever)";
const char kNotFinite[] = "its mesh has points that are not finite numbers";
const char kFarOut[] = "it reaches farther than 10,000 km from the origin";
const char kTooLarge[] = "its mesh is too large for a GLB file";
const char kNoMemory[] = "there was not enough memory to convert it";

// Whether a body of the run was skipped for lack of memory.
bool theBodiesLackedMemory = false;

// Properties are measured beside the mesh on threads of their own; where no thread can be started
// (the address space is used up), the library measures them on the calling thread when they are
// waited for, with the same results.
const std::launch kBesideIfThreadStarts = std::launch::async | std::launch::deferred;

// Millimetres from the origin that a body's box may reach. The mesher loops for ever on faces
// that reach much further while the rest of the model stays near the origin (a B-spline pole moved
// to 1e15 in a model of 1e5 spun; at 1e12 it took 30 s and 1.2 GB; at 1e10 it took no longer than
// the model without it). No engineering model comes near 10,000 km.
const double kLargestCoordinate = 1e10;

bool withinReach(const double (&box)[6])
{
  for (double v : box)
    if (!(std::fabs(v) <= kLargestCoordinate))
      return false;
  return true;
}

// The digest of the topology document written under each geometry id so far.
std::map<std::string, std::string> gTopologyDigests;

// Everything one export builds before anything is written.
struct BodyExport {
  MeshBuffers mesh;
  std::string faces;
  std::string edges;
};

std::uint32_t count32(std::size_t elements, std::size_t per)
{
  return static_cast<std::uint32_t>(elements / per);
}

void appendXyz(std::vector<float>& out, double x, double y, double z)
{
  out.push_back(static_cast<float>(x));
  out.push_back(static_cast<float>(y));
  out.push_back(static_cast<float>(z));
}

// The surface normal at a node, or (0,0,0) where it is not defined or cannot be evaluated; the
// triangle pass repairs those.
gp_XYZ nodeNormal(GeomLProp_SLProps& props, const gp_Pnt2d& uv, const gp_Trsf& trsf, bool reversed)
{
  try {
    props.SetParameters(uv.X(), uv.Y());
    if (!props.IsNormalDefined())
      return gp_XYZ(0, 0, 0);
    gp_Dir n = props.Normal();
    n.Transform(trsf);
    if (reversed)
      n.Reverse();
    return n.XYZ();
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return gp_XYZ(0, 0, 0);
}

void appendNodes(MeshBuffers& m, const Poly_Triangulation& tri, const gp_Trsf& place,
                 const BRepAdaptor_Surface& surface, bool reversed)
{
  const int n = tri.NbNodes();
  for (int k = 1; k <= n; ++k) {
    gp_Pnt p = tri.Node(k).Transformed(place);
    appendXyz(m.positions, p.X(), p.Y(), p.Z());
  }
  // A tessellated face of the file brings its normals, and no surface to take them from.
  if (tri.HasNormals()) {
    for (int k = 1; k <= n; ++k) {
      gp_Dir v = tri.Normal(k).Transformed(place);
      if (reversed)
        v.Reverse();
      appendXyz(m.normals, v.X(), v.Y(), v.Z());
    }
    return;
  }
  if (!tri.HasUVNodes()) {
    m.normals.resize(m.normals.size() + 3 * n, 0.0f);
    return;
  }
  GeomLProp_SLProps props(surface.Surface().Surface(), 1, 1e-7);
  const gp_Trsf& trsf = surface.Trsf();
  for (int k = 1; k <= n; ++k) {
    gp_XYZ v = nodeNormal(props, tri.UVNode(k), trsf, reversed);
    appendXyz(m.normals, v.X(), v.Y(), v.Z());
  }
}

// Gives a corner whose normal is still zero the normal of its triangle.
void repairNormal(MeshBuffers& m, std::uint32_t vertex, const std::uint32_t corner[3])
{
  float* n = &m.normals[3 * static_cast<std::size_t>(vertex)];
  if (!(n[0] == 0 && n[1] == 0 && n[2] == 0))
    return;
  const float* p = &m.positions[3 * static_cast<std::size_t>(corner[0])];
  const float* q = &m.positions[3 * static_cast<std::size_t>(corner[1])];
  const float* r = &m.positions[3 * static_cast<std::size_t>(corner[2])];
  gp_XYZ u(double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]);
  gp_XYZ v(double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]);
  gp_XYZ w = u.Crossed(v);
  double len = std::sqrt(w.X() * w.X() + w.Y() * w.Y() + w.Z() * w.Z());
  if (len > 1e-12) {
    n[0] = static_cast<float>(w.X() / len);
    n[1] = static_cast<float>(w.Y() / len);
    n[2] = static_cast<float>(w.Z() / len);
  } else {
    n[0] = 0;
    n[1] = 0;
    n[2] = 1;
  }
}

void appendTriangles(MeshBuffers& m, const Poly_Triangulation& tri, std::uint32_t firstVertex,
                     bool reversed)
{
  // The mesher drops any triangulation whose triangles name nodes out of range before we get here.
  const int n = tri.NbTriangles();
  for (int t = 1; t <= n; ++t) {
    int a, b, c;
    tri.Triangle(t).Get(a, b, c);
    if (reversed)
      std::swap(b, c);
    std::uint32_t corner[3] = {firstVertex + a - 1, firstVertex + b - 1, firstVertex + c - 1};
    m.indices.insert(m.indices.end(), corner, corner + 3);
    for (std::uint32_t v : corner)
      repairNormal(m, v, corner);
  }
}

void addFace(BodyExport& e, const TopoDS_Face& face, double area, const FaceColour& colour)
{
  const bool reversed = face.Orientation() == TopAbs_REVERSED;
  const std::uint32_t first = count32(e.mesh.indices.size(), 3);
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc, Poly_MeshPurpose_NONE);
  BRepAdaptor_Surface surface(face, false);
  std::uint32_t count = 0;
  if (!tri.IsNull()) {
    const std::uint32_t firstVertex = count32(e.mesh.positions.size(), 3);
    appendNodes(e.mesh, *tri, loc.Transformation(), surface, reversed);
    appendTriangles(e.mesh, *tri, firstVertex, reversed);
    count = static_cast<std::uint32_t>(tri->NbTriangles());
  }
  if (!e.faces.empty())
    e.faces += ",";
  e.faces +=
      faceRecord(face, surface, reversed, first, count, area, colour.set ? colour.rgb : nullptr);
}

// Segments appended for the edge's polygon on the triangulation of its first face.
std::uint32_t appendPolyline(MeshBuffers& m, const TopoDS_Edge& edge,
                             const TopTools_IndexedDataMapOfShapeListOfShape& edgeFaces)
{
  const int entry = edgeFaces.FindIndex(edge);
  if (entry == 0 || edgeFaces(entry).IsEmpty())
    return 0;
  TopLoc_Location loc;
  const Handle(Poly_Triangulation)& tri =
      BRep_Tool::Triangulation(TopoDS::Face(edgeFaces(entry).First()), loc, Poly_MeshPurpose_NONE);
  if (tri.IsNull())
    return 0;
  const Handle(Poly_PolygonOnTriangulation)& poly = BRep_Tool::PolygonOnTriangulation(edge, tri, loc);
  if (poly.IsNull())
    return 0;
  const gp_Trsf& place = loc.Transformation();
  const std::uint32_t firstPoint = count32(m.linePositions.size(), 3);
  const int n = poly->NbNodes();
  std::uint32_t segments = 0;
  for (int i = 1; i <= n; ++i) {
    // The node accessor raises on a number out of range, which skips the body.
    gp_Pnt p = tri->Node(poly->Node(i)).Transformed(place);
    appendXyz(m.linePositions, p.X(), p.Y(), p.Z());
    if (i >= 2) {
      m.lineIndices.push_back(firstPoint + i - 2);
      m.lineIndices.push_back(firstPoint + i - 1);
      ++segments;
    }
  }
  return segments;
}

void addEdges(BodyExport& e, const TopoDS_Shape& body)
{
  TopTools_IndexedDataMapOfShapeListOfShape edgeFaces;
  TopExp::MapShapesAndAncestors(body, TopAbs_EDGE, TopAbs_FACE, edgeFaces);
  TopTools_IndexedMapOfShape edges;
  TopExp::MapShapes(body, TopAbs_EDGE, edges);
  bool first = true;
  for (int j = 1; j <= edges.Extent(); ++j) {
    const TopoDS_Edge& edge = TopoDS::Edge(edges(j));
    if (BRep_Tool::Degenerated(edge))
      continue;
    const std::uint32_t start = count32(e.mesh.lineIndices.size(), 2);
    const std::uint32_t count = appendPolyline(e.mesh, edge, edgeFaces);
    if (!first)
      e.edges += ",";
    e.edges += edgeRecord(edge, start, count);
    first = false;
  }
}

// The body's total area adds up the area of every face occurrence, so a face met twice counts
// twice; each distinct face was measured once already.
double bodyArea(const TopoDS_Shape& body, const TopTools_IndexedMapOfShape& faces,
                const std::vector<double>& areas)
{
  double area = 0.0;
  for (TopExp_Explorer x(body, TopAbs_FACE); x.More(); x.Next())
    area += areas[faces.FindIndex(x.Current()) - 1];
  return area;
}

// A vertex that no triangle uses keeps a zero normal, which is not a unit vector and makes the
// file invalid; it gets the same fallback as a triangle too small to give a direction.
void fillUnusedNormals(std::vector<float>& normals)
{
  for (std::size_t i = 0; i + 2 < normals.size(); i += 3)
    if (normals[i] == 0 && normals[i + 1] == 0 && normals[i + 2] == 0)
      normals[i + 2] = 1;
}

// The kernel's mesher with a step of ours before it touches the body: everything up to its
// pre-processing (which may drop outdated triangulations) reads the body only, and the faces get
// their triangulations after it. Its face meshers take the costliest faces first and report a lack
// of memory in the faces they leave empty unsaid. Each of its stages catches any failure of an
// edge or a face, a lack of memory included, and marks the face as one it could not mesh, as it
// does a face that cannot be meshed at all; the C library's ENOMEM after a stage on this thread
// tells the two apart where the stage ran here.
class MeshingAfter : public BRepMesh_Context
{
public:
  MeshingAfter(std::function<void()> beforeWrites, FaceMeshing& outcome)
      : myBeforeWrites(std::move(beforeWrites)), myOutcome(outcome)
  {
    SetFaceDiscret(costliestFacesFirst(new BRepMesh_FaceDiscret(watchedFaceMeshers(outcome))));
  }

  Standard_Boolean BuildModel() override
  {
    return watched([this] { return BRepMesh_Context::BuildModel(); });
  }

  Standard_Boolean DiscretizeEdges() override
  {
    return watched([this] { return BRepMesh_Context::DiscretizeEdges(); });
  }

  Standard_Boolean HealModel() override
  {
    return watched([this] { return BRepMesh_Context::HealModel(); });
  }

  Standard_Boolean PreProcessModel() override
  {
    myBeforeWrites();
    return watched([this] { return BRepMesh_Context::PreProcessModel(); });
  }

  Standard_Boolean DiscretizeFaces(const Message_ProgressRange& range) override
  {
    return watched([this, &range] { return BRepMesh_Context::DiscretizeFaces(range); });
  }

  Standard_Boolean PostProcessModel() override
  {
    return watched([this] { return BRepMesh_Context::PostProcessModel(); });
  }

private:
  template <class Stage>
  Standard_Boolean watched(Stage stage)
  {
    errno = 0;
    const Standard_Boolean done = stage();
    if (errno == ENOMEM)
      myOutcome.outOfMemory = true;
    return done;
  }

  std::function<void()> myBeforeWrites;
  FaceMeshing& myOutcome;
};

// Meshes body as BRepMesh_IncrementalMesh(body, deflection, false, 0.3, spread) does, calling
// beforeWrites first where the mesher is about to write into the body; outcome learns whether
// memory ran out on the way.
void meshBody(const TopoDS_Shape& body, double deflection, bool spread,
              std::function<void()> beforeWrites, FaceMeshing& outcome,
              const Message_ProgressRange& progress)
{
  BRepMesh_IncrementalMesh mesher;
  mesher.SetShape(body);
  mesher.ChangeParameters() = meshParameters(deflection, spread);
  mesher.Perform(new MeshingAfter(std::move(beforeWrites), outcome), progress);
}

// The kernel's properties of a face without a vertex start from a point of the face's
// triangulation, which the mesher is yet to make; those of a body without one too.
bool everyFaceHasVertex(const TopTools_IndexedMapOfShape& faces)
{
  for (int i = 1; i <= faces.Extent(); ++i)
    if (!TopExp_Explorer(faces(i), TopAbs_VERTEX).More())
      return false;
  return true;
}

bool someFaceUntriangulated(const TopTools_IndexedMapOfShape& faces)
{
  TopLoc_Location loc;
  for (int i = 1; i <= faces.Extent(); ++i)
    if (BRep_Tool::Triangulation(TopoDS::Face(faces(i)), loc).IsNull())
      return true;
  return false;
}

// What a body lacks whose faces with an area, even meshed again, are partly without triangles: how
// many, their area, and where its topology document records them (with no triangles).
std::string missingFaces(const std::string& id, const BodyResult& r)
{
  char text[160];
  std::snprintf(text, sizeof text,
                "the mesher could not divide %zu of its faces (%.3g mm2 in all), which are missing",
                r.holes.size(), r.holesArea);
  std::string faces;
  for (std::size_t i = 0; i < r.holes.size(); ++i)
    faces += (i ? ", " : "") + std::to_string(r.holes[i]);
  return text + std::string(": ") + (r.holes.size() == 1 ? "face " : "faces ") + faces +
         " of geometry " + id;
}

BodyResult skipped(const char* warning)
{
  BodyResult r;
  r.warning = warning;
  return r;
}

BodyResult exportBody(const TopoDS_Shape& body, std::vector<FaceColour> colours)
{
  BodyResult r;
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  // The box of a face whose computation ran out of memory is left void, as that of a face
  // without a surface.
  errno = 0;
  const std::vector<Bnd_Box> boxes = timed(kStageBoxes, [&] { return faceBoxes(faces); });
  r.box = timed(kStageBoxes, [&] { return exactBoxFrom(body, boxes); });
  if (r.box.IsVoid())
    return skipped(errno == ENOMEM ? kNoMemory : kNoSurface);
  double b[6];
  r.box.Get(b[0], b[1], b[2], b[3], b[4], b[5]);
  if (!withinReach(b))
    return skipped(kFarOut);
  double d = std::sqrt((b[3] - b[0]) * (b[3] - b[0]) + (b[4] - b[1]) * (b[4] - b[1]) +
                       (b[5] - b[2]) * (b[5] - b[2]));
  // An edge that misses its face by less than the mesh's deflection changes nothing in the mesh.
  if (!timed(kStageMeshing, [&] { return edgesLieOnFaces(faces, boxes, linearDeflection(d)); }))
    return skipped(kEdgesOff);
  // A body exported on its own spreads its properties over other cores while the mesher reads
  // the body; their results do not depend on when they are computed.
  const bool spread = spreadsWork();
  const bool beside = spread && everyFaceHasVertex(faces);
  std::future<GProp_GProps> volume;
  std::future<std::vector<double>> faceAreasDone;
  const auto measure = [&](std::launch how) {
    volume = volumeProperties(body, how);
    faceAreasDone = std::async(how, [&faces] {
      return timed(kStageProperties, [&] { return faceAreas(faces); });
    });
  };
  if (beside)
    measure(kBesideIfThreadStarts);
  FaceMeshing meshing;
  timed(kStageMeshing, [&] {
    const Handle(Message_ProgressIndicator) shown = facesIndicator(faces.Extent(), awaitedByWalk());
    meshBody(body, linearDeflection(d), spread, [&] {
      if (beside) {
        volume.wait();
        faceAreasDone.wait();
      }
    }, meshing, shown.IsNull() ? Message_ProgressRange() : shown->Start());
    return 0;
  });
  if (!beside)
    measure(spread ? kBesideIfThreadStarts : std::launch::deferred);
  // A face left without triangles for lack of memory would be missing from a body that looks
  // whole. One that the mesher left so otherwise, with a failure or without a word, is one it
  // could not divide (a sliver of a freeform face, whose outcome changes with the deflection, a
  // boundary shifted by a period): it is meshed again on its own, and where that fails too it
  // costs that face only, and the body's warning says what the body lacks.
  if (meshing.outOfMemory && someFaceUntriangulated(faces))
    return skipped(kNoMemory);

  BodyExport e;
  const std::vector<double> areas = faceAreasDone.get();
  r.holes = timed(kStageMeshing, [&] { return remeshEmptyFaces(faces, areas, linearDeflection(d)); });
  for (int i : r.holes)
    r.holesArea += std::fabs(areas[i]);
  colours.resize(faces.Extent());
  std::string vertices = timed(kStageRecords, [&] {
    for (int i = 1; i <= faces.Extent(); ++i)
      addFace(e, TopoDS::Face(faces(i)), areas[i - 1], colours[i - 1]);
    addEdges(e, body);
    return vertexList(body);
  });
  if (e.mesh.indices.empty())
    return skipped(kNoSurface);
  fillUnusedNormals(e.mesh.normals);
  if (!finiteBuffers(e.mesh))
    return skipped(kNotFinite);

  std::string json = glbJson(e.mesh);
  if (!glbFits(glbLength(json.size(), glbBufferLength(e.mesh))))
    return skipped(kTooLarge);
  r.glb = timed(kStageGlb, [&] { return glbBytes(e.mesh, json); });

  const GProp_GProps volumeDone = volume.get();
  BodyProps props = timed(kStageProperties, [&] {
    return bodyProps(volumeDone, bodyArea(body, faces, areas), b);
  });
  if (std::getenv("KESTRO_DEBUG"))
    r.debugLine = debugLine(areas.size(), props);
  r.topo = timed(kStageRecords, [&] {
    return topologyDocument(propsJson(props), e.faces, e.edges, vertices);
  });
  timed(kStageGlb, [&] {
    r.glbId = geometryId(r.glb);
    r.topoDigest = sha256(r.topo);
    return 0;
  });
  r.volume = props.volume;
  r.area = props.area;
  r.faceColoured = largestColour(colours, areas, r.faceColour);
  r.triangles = e.mesh.indices.size() / 3;
  r.exported = true;
  return r;
}

// Two bodies with equal meshes but different topology documents (surface parameters, face
// colours) would share the id of their GLB, and the later topology document would overwrite the
// earlier one; the later body is then named by the contents of both its files.
std::string distinctId(const BodyResult& r)
{
  const auto taken = gTopologyDigests.emplace(r.glbId, r.topoDigest);
  if (taken.second || taken.first->second == r.topoDigest)
    return r.glbId;
  const std::string distinct = geometryId(r.glb + r.topo);
  gTopologyDigests.emplace(distinct, r.topoDigest);
  return distinct;
}

// The warning that names a body, by its name in the tree where it has one, and its number of faces.
std::string bodyWarning(const TopoDS_Shape& body, const std::string& name, const std::string& why)
{
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  const std::string which = name.empty() ? "A body" : "\"" + name + "\"";
  return which + " (" + std::to_string(faces.Extent()) + " faces) " + why + ".";
}

// Records one export in the run: its warning, or its diagnostic line, properties, files and
// triangles. Returns the body's geometry id, or "" when it was skipped.
std::string recordBody(const TopoDS_Shape& body, const std::string& name, const BodyResult& r)
{
  if (!r.exported) {
    if (r.warning == kNoMemory)
      theBodiesLackedMemory = true;
    gWarnings.push_back(bodyWarning(body, name, "was skipped: " + r.warning));
    return "";
  }
  if (!r.debugLine.empty())
    std::fputs(r.debugLine.c_str(), stderr);
  const std::string id = distinctId(r);
  if (!r.holes.empty())
    gWarnings.push_back(bodyWarning(body, name, "is kept, but " + missingFaces(id, r)));
  GeomInfo& info = gGeomInfo[id];
  info.volume = r.volume;
  info.area = r.area;
  info.faceColoured = r.faceColoured;
  std::copy(r.faceColour, r.faceColour + 3, info.faceColour);
  writeFile("geom-" + id + ".glb", r.glb, "geometry");
  writeFile("topo-" + id + ".json", r.topo, "topology");
  gTriangles += r.triangles;
  return id;
}

}  // namespace

// A kernel failure inside one body, including a memory fault the kernel's signal handlers turn
// into an exception, costs that body only.
BodyResult guardedExport(const TopoDS_Shape& body, const std::vector<FaceColour>& colours)
{
  try {
    OCC_CATCH_SIGNALS
    return exportBody(body, colours);
  } catch (const Standard_OutOfMemory&) {
    return skipped(kNoMemory);
  } catch (const std::bad_alloc&) {
    return skipped(kNoMemory);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return skipped(kFailed);
}

std::vector<FaceColour> coloursOfFaces(const BodyToExport& b)
{
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(b.body, TopAbs_FACE, faces);
  return faceColours(b.part, b.inPart, faces);
}

bool bodiesLackedMemory()
{
  return theBodiesLackedMemory;
}

double linearDeflection(double diagonal)
{
  double d = 0.001 * diagonal;
  return 0.005 > d ? 0.005 : d;
}

std::string buildGeom(const TopoDS_Shape& body, const TDF_Label& part,
                      const TopLoc_Location& inPart, const std::string& name)
{
  const TopoDS_TShape* key = body.TShape().get();
  auto hit = gGeomCache.find(key);
  if (hit != gGeomCache.end())
    return hit->second.id;
  BodyResult r;
  if (!takeExportAhead(body, r)) {
    try {
      OCC_CATCH_SIGNALS
      r = guardedExport(body, coloursOfFaces(BodyToExport{body, part, inPart}));
    } catch (const Standard_OutOfMemory&) {
      r = skipped(kNoMemory);
    } catch (const std::bad_alloc&) {
      r = skipped(kNoMemory);
    } catch (const Standard_Failure&) {
      r = skipped(kFailed);
    } catch (const std::exception&) {
      r = skipped(kFailed);
    }
  }
  const std::string id = recordBody(body, name, r);
  gGeomCache[key] = CachedGeom{body.TShape(), id, r.box};
  return id;
}
