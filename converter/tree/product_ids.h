// The file's own identifiers of its parts and assemblies: the id of each STEP product, which the
// kernel's document does not keep (its names come from the products' names). Read from the
// reader's transfer once it is done, by the shape each product definition became.
#pragma once

#include <TopoDS_Shape.hxx>
#include <XSControl_WorkSession.hxx>

#include <string>

// Learns the id of every product definition's product whose transfer gave a shape. Never throws:
// a failure of the read leaves what was learnt until then.
void learnProductIds(const Handle(XSControl_WorkSession)& session);

// The id of the product that became shape (location and orientation aside), else of the one
// product named name (the document rebuilds the shapes of assemblies, so only their names lead
// back to their products); empty when there is none, or when it is not valid UTF-8 text.
std::string productIdOf(const TopoDS_Shape& shape, const std::string& name);
