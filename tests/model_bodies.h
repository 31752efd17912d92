// The free shapes of a model read by the converter's import, and its bodies as the walk meets them.
#pragma once

#include "run/import.h"

#include <TDF_LabelSequence.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shape.hxx>
#include <gtest/gtest.h>

#include <string>
#include <vector>

inline std::vector<TopoDS_Shape> freeShapesOf(const std::string& path)
{
  std::string units;
  EXPECT_EQ(importStep(path, units), kImportDone) << path;
  std::vector<TopoDS_Shape> shapes;
  TDF_LabelSequence roots;
  gShapes->GetFreeShapes(roots);
  for (int i = 1; i <= roots.Length(); ++i)
    shapes.push_back(XCAFDoc_ShapeTool::GetShape(roots.Value(i)));
  return shapes;
}

// Every solid, every shell outside a solid and, for a free shape with neither, the free shape
// itself, each where the model places it.
inline std::vector<TopoDS_Shape> placedBodiesOf(const std::string& path)
{
  std::vector<TopoDS_Shape> bodies;
  for (const TopoDS_Shape& root : freeShapesOf(path)) {
    const std::size_t before = bodies.size();
    for (TopExp_Explorer e(root, TopAbs_SOLID); e.More(); e.Next())
      bodies.push_back(e.Current());
    for (TopExp_Explorer e(root, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next())
      bodies.push_back(e.Current());
    if (bodies.size() == before)
      bodies.push_back(root);
  }
  return bodies;
}
