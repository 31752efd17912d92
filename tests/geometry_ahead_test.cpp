// Bodies exported ahead of the walk on worker threads give the run the same files, warnings,
// counts and tree as the walk exporting them itself, in the same order.
#include "broken_sphere.h"
#include "geometry/ahead.h"
#include "geometry/export.h"
#include "geometry/glb.h"
#include "geometry/props.h"
#include "package/files.h"
#include "package/manifest.h"
#include "run/import.h"
#include "support.h"
#include "tree/bodies.h"
#include "tree/walk.h"
#include "xde.h"

#include <BOPAlgo_Builder.hxx>
#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <OSD.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp_Explorer.hxx>
#include <gp_Pln.hxx>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// Two boxes glued along a face: two solids that share it.
TopoDS_Shape gluedBoxes()
{
  BOPAlgo_Builder glue;
  glue.AddArgument(BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 4, 4, 4).Shape());
  glue.AddArgument(BRepPrimAPI_MakeBox(gp_Pnt(4, 0, 0), 3, 4, 2).Shape());
  glue.Perform();
  return glue.Shape();
}

// An assembly with many distinct parts, some with a coloured face, repeated parts, two solids
// sharing a face, loose faces placed three times, a body with nothing to mesh and a body whose
// export faults.
void buildAssembly(Doc& d)
{
  TDF_Label top = addAssembly(d, "Top");
  for (int i = 0; i < 40; ++i) {
    TopoDS_Shape shape = i % 2 ? BRepPrimAPI_MakeCylinder(1 + i * 0.1, 2 + i).Shape()
                               : BRepPrimAPI_MakeBox(1 + i, 2, 3).Shape();
    TDF_Label part = addPart(d, shape, "");
    if (i % 4 == 0)
      setColor(d, subShape(d, part, TopExp_Explorer(shape, TopAbs_FACE).Current()), 0.9, 0.1, 0.2);
    for (int k = 0; k <= i % 3; ++k)
      place(d, top, part, translation(i * 10, k * 10, 0));
    if (i == 12) {
      place(d, top, addPart(d, gluedBoxes(), "Glued"), translation(0, -20, 0));
      TDF_Label sheet = addPart(d, compound({BRepBuilderAPI_MakeFace(gp_Pln(gp::XOY()), 0, 4, 0, 4).Face(),
                                             BRepBuilderAPI_MakeFace(gp_Pln(gp::YOZ()), 0, 2, 0, 2).Face()}),
                                "Sheet");
      for (int k = 0; k < 3; ++k)
        place(d, top, sheet, translation(k * 5, -40, 0));
    }
    if (i == 20) {
      place(d, top, addPart(d, compound({BRepBuilderAPI_MakeEdge(gp_Pnt(0, 0, 0), gp_Pnt(5, 0, 0)).Edge()}), "Wire"),
            translation(0, 0, 0));
      place(d, top, addPart(d, sphereFace(), "Broken"), translation(0, 0, 0));
    }
  }
}

// Everything a run records, in order.
struct Record {
  std::vector<std::string> files;  // name and digest of every chunk
  std::vector<std::string> warnings;
  std::vector<std::string> geoms;  // geometry id of every node
  std::uint64_t triangles = 0;
};

// Builds a fresh document, walks it and returns what the run recorded; ahead decides what is
// exported ahead of the walk, given the bodies the walk will export.
Record walk(const std::function<void(std::vector<BodyToExport>)>& ahead)
{
  gGeomCache.clear();
  gChunks.clear();
  gWarnings.clear();
  gGeomInfo.clear();
  gNodes.clear();
  gTriangles = 0;
  gOut = scratchDir();
  XCAFDoc_ShapeTool::SetAutoNaming(Standard_False);
  Doc d = newDoc();
  gBreakage = kIntact;
  buildAssembly(d);
  d.shapes->UpdateAssemblies();
  gBreakage = kMemoryFault;
  gShapes = d.shapes;
  gColors = d.colors;
  gMaterials = d.materials;
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  ahead(bodiesToExport(roots));
  for (int i = 1; i <= roots.Length(); ++i)
    visit(roots.Value(i), TopLoc_Location(), -1, -1);
  stopExportsAhead();
  gBreakage = kIntact;

  Record r;
  for (const Chunk& c : gChunks)
    r.files.push_back(c.fileName + " " + c.digest);
  r.warnings = gWarnings;
  for (const Node& n : gNodes)
    r.geoms.push_back(n.geom);
  r.triangles = gTriangles;
  return r;
}

void expectSame(const Record& got, const Record& want)
{
  EXPECT_EQ(got.files, want.files);
  EXPECT_EQ(got.warnings, want.warnings);
  EXPECT_EQ(got.geoms, want.geoms);
  EXPECT_EQ(got.triangles, want.triangles);
}

TEST(ExportsAhead, SameRecordsAsTheWalkAlone)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  const Record alone = walk([](std::vector<BodyToExport>) {});
  ASSERT_EQ(alone.warnings.size(), 2u);
  ASSERT_GT(alone.files.size(), 80u);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    expectSame(walk([](std::vector<BodyToExport> bodies) { startExportsAhead(bodies); }), alone);
  }
}

// Should the walk meet a body other than the one exported ahead for its turn, it exports by
// itself from there on, with the same outcome.
TEST(ExportsAhead, BodyOutOfTurnEndsTheExportsAhead)
{
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  const Record alone = walk([](std::vector<BodyToExport>) {});
  expectSame(walk([](std::vector<BodyToExport> bodies) {
               std::swap(bodies[5], bodies[6]);
               startExportsAhead(bodies);
             }),
             alone);
}

}  // namespace
