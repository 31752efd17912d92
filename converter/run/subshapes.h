// Sub-shape names (of the solids, shells, faces, wires, edges and vertices inside a part) in time
// linear in the size of the model.
//
// With "read.stepcaf.subshapes.name" at 1, the kernel's reader gathers the representation items of
// every part by following each representation relationship from the part's representation, and so
// every placement up into the parent assembly, whose items it appends once per placement: a part
// placed N times costs N^2 in time and memory. This reader transfers with the setting at 0 and then
// runs the kernel's own expansion steps, gathering each representation's items once.
#pragma once

#include <STEPCAFControl_Reader.hxx>
#include <TDocStd_Document.hxx>

class SubShapeNameReader : public STEPCAFControl_Reader {
 public:
  // Adds to doc the sub-shape labels, with their names, that the kernel's transfer adds with the
  // setting at 1. Call once, after Transfer(doc) made with the setting at 0 and for the document of
  // that transfer. Where the kernel faults (a representation without its list of items, a null
  // item, or in its own expansion steps), this throws a Standard_Failure instead. False where the
  // kernel would recurse without end, on a cycle of representations. After either, doc holds only
  // part of the labels.
  bool addSubShapeNames(const Handle(TDocStd_Document)& doc) const;
};
