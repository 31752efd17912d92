#include "tree/walk.h"

std::vector<Node> gNodes;

int addNode(const std::string& id, const std::string& kind, const std::string& name, int parent)
{
  Node n;
  n.id = id;
  n.kind = kind;
  n.name = name;
  n.parent = parent;
  gNodes.push_back(n);
  return static_cast<int>(gNodes.size()) - 1;
}
