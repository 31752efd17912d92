// Body instances: each solid, free shell or free-face compound met by the walk at one placement.
#pragma once

#include <Bnd_Box.hxx>
#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS_Shape.hxx>

#include <string>

// Body instances that got a geometry id so far.
extern int gBodiesDone;
// Union of the boxes of all placed body instances.
extern Bnd_Box gBox;

// Exports the body (once per shared shape) and appends its body node under parent, with placement,
// colour and material; grows gBox and the ancestors' body counts. Appends nothing when the body
// has no triangle.
void addBody(const TopoDS_Shape& body, const TopLoc_Location& location, const TDF_Label& part,
             const TDF_Label& instance, const std::string& id, const std::string& name, int parent);
