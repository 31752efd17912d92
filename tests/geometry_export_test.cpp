#include "geometry/export.h"
#include "geometry/glb.h"
#include "geometry/parallel.h"
#include "geometry/props.h"
#include "package/files.h"
#include "package/manifest.h"

#include "broken_sphere.h"
#include "geometry_read.h"
#include "xde.h"

#include <BRepBndLib.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <Geom_SphericalSurface.hxx>
#include <OSD.hxx>
#include <STEPControl_Reader.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <Standard_ConstructionError.hxx>
#include <gp_Pln.hxx>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

namespace {

const char kNoSurface[] = "it has no surface to mesh";
const char kFailed[] = "the kernel failed to convert it";

int facesOf(const TopoDS_Shape& body)
{
  TopTools_IndexedMapOfShape faces;
  TopExp::MapShapes(body, TopAbs_FACE, faces);
  return faces.Extent();
}

// The warning of an unnamed body that was skipped.
std::string skippedBody(const TopoDS_Shape& body, const std::string& why)
{
  return "A body (" + std::to_string(facesOf(body)) + " faces) was skipped: " + why + ".";
}

TopoDS_Shape box(double size) { return BRepPrimAPI_MakeBox(size, size, size).Shape(); }

TopoDS_Shape moved(const TopoDS_Shape& s, double dx)
{
  gp_Trsf t;
  t.SetTranslation(gp_Vec(dx, 0, 0));
  return s.Moved(TopLoc_Location(t));
}

// Every case starts from an empty run, as it does in a process of its own: the export's cache,
// the files, warnings and counts it records are run-wide.
class GeometryExport : public testing::Test {
protected:
  void SetUp() override
  {
    gGeomCache.clear();
    gGeomInfo.clear();
    gChunks.clear();
    gWarnings.clear();
    gTriangles = 0;
    gWriteFailed = false;
  }
};

std::string debugOutput(const TopoDS_Shape& body, std::string* id = nullptr)
{
  setenv("KESTRO_DEBUG", "", 1);
  testing::internal::CaptureStderr();
  std::string got = buildGeom(body);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("KESTRO_DEBUG");
  if (id)
    *id = got;
  return err;
}

TEST_F(GeometryExport, BoxWritesGlbAndTopologyUnderItsId)
{
  gOut = scratchDir();
  std::string id;
  EXPECT_EQ(debugOutput(box(10), &id), "body faces=6 V=1000 bbox 10 x 10 x 10\n");
  ASSERT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  std::string glb = readFile(gOut + "/geom-" + id + ".glb");
  EXPECT_EQ(sha256(glb).substr(0, 16), id);
  std::string topo = readFile(gOut + "/topo-" + id + ".json");
  ASSERT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gChunks[0].fileName, "geom-" + id + ".glb");
  EXPECT_EQ(gChunks[0].role, "geometry");
  EXPECT_EQ(gChunks[0].bytes, glb.size());
  EXPECT_EQ(gChunks[1].fileName, "topo-" + id + ".json");
  EXPECT_EQ(gChunks[1].role, "topology");
  EXPECT_EQ(gChunks[1].bytes, topo.size());
  EXPECT_EQ(gTriangles, 12u);
  ASSERT_EQ(gGeomInfo.count(id), 1u);
  EXPECT_NEAR(gGeomInfo[id].volume, 1000, 1e-9);
  EXPECT_NEAR(gGeomInfo[id].area, 600, 1e-9);
  EXPECT_TRUE(gGeomInfo[id].part.empty());
  EXPECT_TRUE(gGeomInfo[id].shape.empty());
  EXPECT_TRUE(gWarnings.empty());
  expectValidGlbs(gOut);
}

TEST_F(GeometryExport, UnitCubeProps)
{
  gOut = scratchDir();
  std::string id = buildGeom(box(1));
  EXPECT_EQ(readFile(gOut + "/topo-" + id + ".json")
                .rfind("{\"formatVersion\":1,\"props\":{\"volume\":1,\"area\":6,\"centroid\":[0.5,"
                       "0.5,0.5],\"bbox\":[0,0,0,1,1,1]},\"faces\":[",
                       0),
            0u);
}

TEST_F(GeometryExport, DiagnosticLineUsesStreamFormatting)
{
  BodyProps p;
  p.volume = 1234567.891;
  const double b[6] = {-0.5, 0, 0, 0.25, 1e-5, 2000000};
  std::copy(b, b + 6, p.box);
  EXPECT_EQ(debugLine(3, p), "body faces=3 V=1.23457e+06 bbox 0.75 x 1e-05 x 2e+06\n");
  EXPECT_EQ(propsJson(p).substr(0, 26), "{\"volume\":1234567.891,\"are");

  // A real body of that volume, and nothing printed without the variable.
  gOut = scratchDir();
  double side = std::cbrt(1234567.891);
  EXPECT_EQ(debugOutput(box(side)).substr(0, 28), "body faces=6 V=1.23457e+06 b");
  testing::internal::CaptureStderr();
  buildGeom(BRepPrimAPI_MakeCylinder(1, 2).Shape());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Later instances of a shape, at any placement or orientation, cost one lookup and produce
// nothing more.
TEST_F(GeometryExport, SecondInstanceComesFromTheCache)
{
  gOut = scratchDir();
  TopoDS_Shape body = box(4);
  std::string id = buildGeom(body);
  ASSERT_FALSE(id.empty());
  const auto triangles = gTriangles;
  EXPECT_EQ(debugOutput(moved(body, 50)), "");
  EXPECT_EQ(buildGeom(moved(body, 50)), id);
  EXPECT_EQ(buildGeom(body.Reversed()), id);
  EXPECT_EQ(gChunks.size(), 2u);
  EXPECT_EQ(gTriangles, triangles);
  EXPECT_EQ(gGeomCache.size(), 1u);
}

// Shapes made and dropped one after another (like the compound of a part's free faces) must never
// be answered with the geometry of an earlier one, even if they reuse its memory.
TEST_F(GeometryExport, CacheKeepsItsShapesAlive)
{
  gOut = scratchDir();
  std::set<std::string> ids;
  for (int i = 1; i <= 6; ++i) {
    std::string id = buildGeom(compound({box(i)}));
    ASSERT_FALSE(id.empty());
    ids.insert(id);
    EXPECT_EQ(readGlbFile(gOut, id).json["accessors"][0]["max"][0], i);
  }
  EXPECT_EQ(ids.size(), 6u);
  for (const auto& entry : gGeomCache)
    EXPECT_EQ(entry.first, entry.second.shape.get());
}

// Two distinct shapes with identical meshes share the id; each export writes and records its files.
TEST_F(GeometryExport, IdenticalMeshesShareTheirId)
{
  gOut = scratchDir();
  std::string a = buildGeom(box(3)), b = buildGeom(box(3));
  EXPECT_EQ(a, b);
  EXPECT_EQ(gGeomCache.size(), 2u);
  ASSERT_EQ(gChunks.size(), 4u);
  EXPECT_EQ(gChunks[0].digest, gChunks[2].digest);
  EXPECT_EQ(gChunks[1].fileName, gChunks[3].fileName);
  EXPECT_EQ(gTriangles, 24u);
}

// Bodies with nothing to mesh: only edges, or nothing bounded at all.
TEST_F(GeometryExport, NothingToMeshWarnsOncePerShape)
{
  TopoDS_Shape wire = compound({BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(5, 0, 0)).Edge()});
  TopoDS_Shape empty = compound({});
  for (const TopoDS_Shape& body : {wire, empty}) {
    gOut = scratchDir();
    gWarnings.clear();
    EXPECT_EQ(debugOutput(body), "");
    EXPECT_EQ(buildGeom(moved(body, 1)), "");
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], skippedBody(body, kNoSurface));
    EXPECT_TRUE(gChunks.empty());
    EXPECT_TRUE(gGeomInfo.empty());
    EXPECT_EQ(gTriangles, 0u);
    EXPECT_TRUE(std::filesystem::is_empty(gOut));
  }
}

// The mesher looped for ever on bodies reaching far beyond any real model, and coordinates beyond
// the range of a float would be infinities in the GLB.
TEST_F(GeometryExport, BodiesReachingTooFarAreSkipped)
{
  for (double at : {2e10, -1e20, 1e39}) {
    gOut = scratchDir();
    gWarnings.clear();
    const TopoDS_Shape body = BRepPrimAPI_MakeBox(gp_Pnt(at, 0, 0), 1, 1, 1).Shape();
    EXPECT_EQ(buildGeom(body), "") << at;
    ASSERT_EQ(gWarnings.size(), 1u) << at;
    EXPECT_EQ(gWarnings[0],
              skippedBody(body, "it reaches farther than 10,000 km from the origin"));
    EXPECT_TRUE(gChunks.empty()) << at;
  }
  gOut = scratchDir();
  EXPECT_NE(buildGeom(BRepPrimAPI_MakeBox(gp_Pnt(-5e9, 0, 0), 1e10, 1, 1).Shape()), "");
}

// A cone whose semi-angle was written 100,000 times too small under circles that kept their radius
// made the mesher divide the needle for ever, alone or on a plate ten times its size; a cylinder's
// or a torus's radius changed under its edges leaves the same kind of body. A body with an edge
// that misses its face by a sizeable part of the face's size is skipped before the mesher sees it;
// a small misfit, and a seam that shape healing moved under a coarse uncertainty, still convert.
TEST_F(GeometryExport, BodiesWhoseEdgesMissTheirFacesAreSkipped)
{
  const char* cone = "CONICAL_SURFACE('',#32,0.,26.565051177078)";
  const char* cylinder = "CYLINDRICAL_SURFACE('',#32,0.5)";
  const char* torus = "TOROIDAL_SURFACE('',#32,1.,0.25)";
  const char* spike = "CONICAL_SURFACE('',#283,0.5,0.463647609001)";
  const struct {
    const char* file;
    const char* from;
    const char* to;
    bool exported;
  } cases[] = {
      {"cone-degrees.step", cone, cone, true},
      {"cone-degrees.step", cone, "CONICAL_SURFACE('',#32,0.,26.)", true},
      {"cone-degrees.step", "LENGTH_MEASURE(1.E-07)", "LENGTH_MEASURE(0.1)", true},
      {"cone-degrees.step", cone, "CONICAL_SURFACE('',#32,0.,26.565051177078E-3)", false},
      {"cone-degrees.step", cone, "CONICAL_SURFACE('',#32,0.,26.565051177078E-5)", false},
      {"cone-degrees.step", cone, "CONICAL_SURFACE('',#32,0.,26.565051177078E-7)", false},
      {"cylinder.step", cylinder, cylinder, true},
      {"cylinder.step", cylinder, "CYLINDRICAL_SURFACE('',#32,0.505)", true},
      {"cylinder.step", cylinder, "CYLINDRICAL_SURFACE('',#32,1.E-7)", false},
      {"cylinder.step", cylinder, "CYLINDRICAL_SURFACE('',#32,50.)", false},
      {"torus.step", torus, torus, true},
      {"cone-on-plate.step", spike, spike, true},
      {"cone-on-plate.step", spike, "CONICAL_SURFACE('',#283,0.5E-5,0.463647609001E-5)", false},
      {"torus.step", torus, "TOROIDAL_SURFACE('',#32,1.E-6,0.25)", false},
  };
  const std::string dir = scratchDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = readFile(std::string(TEST_DATA) + "/" + c.file);
    const std::size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    writeText(dir + "/model.step", text.replace(at, std::string(c.from).size(), c.to));
    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile((dir + "/model.step").c_str()), IFSelect_RetDone);
    ASSERT_GT(reader.TransferRoots(), 0);
    gOut = scratchDir();
    gWarnings.clear();
    const std::string id = buildGeom(reader.OneShape());
    if (c.exported) {
      EXPECT_FALSE(id.empty());
      EXPECT_TRUE(gWarnings.empty());
    } else {
      EXPECT_EQ(id, "");
      EXPECT_EQ(gWarnings, std::vector<std::string>{skippedBody(
                               reader.OneShape(), "an edge lies far off the face it bounds (the "
                                                  "mesher would divide it for ever)")});
      EXPECT_TRUE(std::filesystem::is_empty(gOut));
    }
  }
}

// A surface modeller's sphere as B-spline patches, some small, whose edges lie within their own
// tolerance of the patches but more than a tenth of a small patch's size from it, is valid B-rep:
// both bodies of the model convert without a warning.
TEST_F(GeometryExport, EdgesWithinTheirToleranceOfSmallPatchesKeepTheBody)
{
  STEPControl_Reader reader;
  ASSERT_EQ(reader.ReadFile(fixturePath("patched-sphere.step").c_str()), IFSelect_RetDone);
  ASSERT_GT(reader.TransferRoots(), 0);
  std::vector<TopoDS_Shape> solids;
  for (TopExp_Explorer s(reader.OneShape(), TopAbs_SOLID); s.More(); s.Next())
    solids.push_back(s.Current());
  ASSERT_EQ(solids.size(), 2u);
  // The fixture still has the shape the check once refused: a patch with an edge whose tolerance
  // is above a tenth of the patch's diagonal.
  double largestShare = 0;
  for (TopExp_Explorer f(solids[1], TopAbs_FACE); f.More(); f.Next()) {
    Bnd_Box patch;
    BRepBndLib::AddOptimal(f.Current(), patch, false, false);
    for (TopExp_Explorer e(f.Current(), TopAbs_EDGE); e.More(); e.Next())
      largestShare = std::max(largestShare, BRep_Tool::Tolerance(TopoDS::Edge(e.Current())) /
                                                std::sqrt(patch.SquareExtent()));
  }
  EXPECT_GT(largestShare, 0.1);
  gOut = scratchDir();
  for (const TopoDS_Shape& solid : solids)
    EXPECT_NE(buildGeom(solid), "");
  EXPECT_EQ(gWarnings, std::vector<std::string>{});
  EXPECT_GT(gTriangles, 1000u);
}

// A file that cannot be written costs nothing but the file: the run learns of it through
// gWriteFailed, and the export completes as usual.
TEST_F(GeometryExport, FailedWritesDoNotStopTheExport)
{
  gOut = scratchDir() + "/missing/folder";
  TopoDS_Shape body = box(2);
  std::string id = buildGeom(body);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_TRUE(gWriteFailed);
  EXPECT_EQ(gGeomInfo.count(id), 1u);
  EXPECT_EQ(buildGeom(body), id);
  EXPECT_EQ(gTriangles, 12u);
}

// A failure inside one body's export skips that body alone: no files, no record, one warning,
// and the rest of the run goes on.
TEST_F(GeometryExport, KernelFailureSkipsOnlyThatBody)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  struct Case {
    const char* name;
    TopoDS_Shape body;
    Breakage breakage;
  };
  const Case cases[] = {
      // Several faces, so that some are measured on worker threads.
      {"memory fault", compound({sphereFace(), sphereFace(), sphereFace(), sphereFace()}),
       kMemoryFault},
      {"kernel exception", compound({sphereFace(), sphereFace()}), kKernelException},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gBreakage = c.breakage;
    gOut = scratchDir();
    gWarnings.clear();
    gChunks.clear();
    gGeomInfo.clear();
    EXPECT_EQ(buildGeom(c.body), "");
    gBreakage = kIntact;
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_EQ(gWarnings[0], skippedBody(c.body, kFailed));
    EXPECT_TRUE(std::filesystem::is_empty(gOut));
    EXPECT_TRUE(gChunks.empty());
    EXPECT_TRUE(gGeomInfo.empty());
    EXPECT_EQ(buildGeom(c.body), "");
    EXPECT_EQ(gWarnings.size(), 1u);

    std::string id = buildGeom(box(2));
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(gChunks.size(), 2u);
  }
}

// Work that runs off the calling thread hands its failures back, memory faults included, instead
// of ending the process.
TEST_F(GeometryExport, FailuresOnOtherThreadsComeBack)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  std::atomic<int> calls{0};
  EXPECT_THROW(parallelFor(64,
                           [&](int i) {
                             ++calls;
                             if (i % 7 == 0)
                               std::raise(SIGSEGV);
                           }),
               Standard_Failure);
  EXPECT_GT(calls.load(), 0);

  TopoDS_Shape face = sphereFace();
  gBreakage = kMemoryFault;
  std::future<GProp_GProps> volume = volumeProperties(face, std::launch::async);
  EXPECT_THROW(volume.get(), Standard_Failure);
  gBreakage = kIntact;
}

}  // namespace

namespace {

// A sphere face bounded by its surface alone: no edge, no vertex.
TopoDS_Shape boundlessSphere()
{
  BRep_Builder b;
  TopoDS_Face face;
  b.MakeFace(face, new Geom_SphericalSurface(gp_Ax3(), 3), 1e-7);
  return face;
}

bool sameBits(double a, double b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectSameBox(const Bnd_Box& a, const Bnd_Box& b)
{
  ASSERT_EQ(a.IsVoid(), b.IsVoid());
  if (a.IsVoid())
    return;
  double p[6], q[6];
  a.Get(p[0], p[1], p[2], p[3], p[4], p[5]);
  b.Get(q[0], q[1], q[2], q[3], q[4], q[5]);
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(sameBits(p[i], q[i])) << i;
}

// An export gives the same result whether its kernel work spreads over the cores, with the body's
// properties measured beside the mesher, or stays on the exporting thread. A body with a face
// without vertices is measured after the mesher either way (the kernel fails on such a face).
TEST_F(GeometryExport, SpreadOrNotAnExportIsTheSame)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  struct Case {
    const char* name;
    std::function<TopoDS_Shape()> make;  // a fresh body each time: the mesher keeps its mesh in it
    bool exported;
  };
  const Case cases[] = {
      {"box", [] { return box(3); }, true},
      {"cylinder", [] { return BRepPrimAPI_MakeCylinder(2, 5).Shape(); }, true},
      {"sphere", [] { return BRepPrimAPI_MakeSphere(4).Shape(); }, true},
      {"torus", [] { return BRepPrimAPI_MakeTorus(6, 1.5).Shape(); }, true},
      {"faces without vertices beside a box",
       [] { return compound({box(2), moved(boundlessSphere(), 10)}); }, false},
      {"face without vertices alone", boundlessSphere, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyResult got[2];
    for (bool spread : {false, true}) {
      setSpreadsWork(spread);
      got[spread] = guardedExport(c.make(), {});
    }
    setSpreadsWork(true);
    EXPECT_EQ(got[true].exported, c.exported) << got[true].warning;
    EXPECT_EQ(got[false].exported, got[true].exported);
    EXPECT_EQ(got[false].warning, got[true].warning);
    EXPECT_EQ(got[false].glb, got[true].glb);
    EXPECT_EQ(got[false].topo, got[true].topo);
    EXPECT_TRUE(sameBits(got[false].volume, got[true].volume));
    EXPECT_TRUE(sameBits(got[false].area, got[true].area));
    EXPECT_EQ(got[false].triangles, got[true].triangles);
    expectSameBox(got[false].box, got[true].box);
  }
}

// A kernel failure or memory fault in a spread export, on whichever thread it comes, skips the body
// as one on the exporting thread alone does.
TEST_F(GeometryExport, SpreadExportFailuresSkipTheBody)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  for (Breakage breakage : {kMemoryFault, kKernelException}) {
    for (bool spread : {false, true}) {
      SCOPED_TRACE(std::string(breakage == kMemoryFault ? "memory fault" : "kernel exception") +
                   (spread ? ", spread" : ", on its thread"));
      setSpreadsWork(spread);
      const TopoDS_Shape body = compound({box(2), sphereFace(), sphereFace(), sphereFace()});
      gBreakage = breakage;
      const BodyResult r = guardedExport(body, {});
      gBreakage = kIntact;
      EXPECT_FALSE(r.exported);
      EXPECT_EQ(r.warning, kFailed);
      EXPECT_TRUE(r.glb.empty());
      EXPECT_TRUE(guardedExport(box(2), {}).exported);
    }
  }
  setSpreadsWork(true);
}

}  // namespace
