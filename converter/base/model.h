// The model being converted: the tools of the document the import read it into, which every later
// stage reads.
#pragma once

#include <Resource_FormatType.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_MaterialTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

// Null until the import has transferred the model; set once.
extern Handle(XCAFDoc_ShapeTool) gShapes;
extern Handle(XCAFDoc_ColorTool) gColors;
extern Handle(XCAFDoc_MaterialTool) gMaterials;

// The code page the reader took the file's 8-bit text in: UTF-8 unless the file's bytes showed
// another one (run/codepage.h).
extern Resource_FormatType gSourceCodePage;
