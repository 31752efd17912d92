// Times the body export on real models and prints one line per model: bodies, distinct
// geometries, triangles, and seconds for the import and for the export of all its bodies.
// Usage: geometry-bench <output-dir> <model.step>...
#include "geometry/export.h"
#include "geometry/glb.h"
#include "run/import.h"
#include "package/files.h"

#include <OSD.hxx>
#include <TDF_LabelSequence.hxx>
#include <TopExp_Explorer.hxx>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Solids, shells outside solids, or a root of free faces, each with its placement removed.
std::vector<TopoDS_Shape> bodies()
{
  std::vector<TopoDS_Shape> found;
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  for (int i = 1; i <= roots.Length(); ++i) {
    TopoDS_Shape root = XCAFDoc_ShapeTool::GetShape(roots.Value(i));
    std::size_t before = found.size();
    for (TopExp_Explorer e(root, TopAbs_SOLID); e.More(); e.Next())
      found.push_back(e.Current().Located(TopLoc_Location()));
    for (TopExp_Explorer e(root, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next())
      found.push_back(e.Current().Located(TopLoc_Location()));
    if (found.size() == before)
      found.push_back(root.Located(TopLoc_Location()));
  }
  return found;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: geometry-bench <output-dir> <model.step>...\n");
    return 2;
  }
  OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
  for (int a = 2; a < argc; ++a) {
    gOut = std::string(argv[1]) + "/" + std::filesystem::path(argv[a]).stem().string();
    std::filesystem::create_directories(gOut);
    auto start = std::chrono::steady_clock::now();
    std::string units;
    if (importStep(argv[a], units) != kImportDone) {
      std::printf("%s: not imported\n", argv[a]);
      continue;
    }
    double importSeconds = secondsSince(start);
    std::vector<TopoDS_Shape> found = bodies();
    const auto trianglesBefore = gTriangles;
    std::set<std::string> ids;
    start = std::chrono::steady_clock::now();
    for (const TopoDS_Shape& body : found) {
      std::string id = buildGeom(body);
      if (!id.empty())
        ids.insert(id);
    }
    std::printf("%s: %zu bodies, %zu geometries, %llu triangles, import %.2f s, export %.2f s\n",
                argv[a], found.size(), ids.size(),
                static_cast<unsigned long long>(gTriangles - trianglesBefore), importSeconds,
                secondsSince(start));
  }
  return 0;
}
