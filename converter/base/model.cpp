/*
 * Defines the model's shared tool handles, null at start, and its code page.
 */
#include "base/model.h"

Handle(XCAFDoc_ShapeTool) gShapes;
Handle(XCAFDoc_ColorTool) gColors;
Handle(XCAFDoc_MaterialTool) gMaterials;
Resource_FormatType gSourceCodePage = Resource_FormatType_UTF8;
