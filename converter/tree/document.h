// The tree document: tidying the finished node list and writing it as tree.json.
#pragma once

#include <string>

// Drops every component that is the only child of a component and whose name is generic
// (genericName) below its parent, lifting its children one level; the topmost such level goes
// first, exactly as repeated passes over the list would. Ids are left as the walk made them.
// Linear in the number of nodes.
void finaliseTree();

struct Node;

// The object tree.json holds for node: its parent as an index into gNodes, and a component's body
// count as it stands when called.
std::string nodeJson(const Node& n);

// Writes tree.json for gNodes, one line, as a package file with role "tree"; in pieces, so that the
// document is never held whole in memory.
void writeTree();
