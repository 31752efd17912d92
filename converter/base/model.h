// The model being converted: the tools of the document the import read it into, which every later
// stage reads.
#pragma once

#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

// Null until the import has transferred the model; set once.
extern Handle(XCAFDoc_ShapeTool) gShapes;
extern Handle(XCAFDoc_ColorTool) gColors;
extern Handle(XCAFDoc_MaterialTool) gMaterials;
