// The tree document: tidying the finished node list and writing it as tree.json.
#pragma once

// Drops every component that is the only child of a component and whose name is generic
// (genericName) below its parent, lifting its children one level; the topmost such level goes
// first, exactly as repeated passes over the list would. Ids are left as the walk made them.
// Linear in the number of nodes.
void finaliseTree();

// Writes tree.json for gNodes, one line, as a package file with role "tree"; in pieces, so that the
// document is never held whole in memory.
void writeTree();
