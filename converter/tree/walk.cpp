/*
 * Walks the label tree of the document and flattens it into gNodes. visit resolves an instance to
 * its part, extends the id and the placement, and either recurses through an assembly or passes a
 * part to visitPart, which splits it with bodiesOf and calls addBody. bodiesToExport and outlineOf
 * run the same recursion without touching gNodes, so a change to the order, naming or splitting in
 * one must be carried to the others. All three share the bodies kept in gPartBodies.
 */
#include "tree/walk.h"

#include "base/model.h"
#include "base/warnings.h"
#include "tree/announce.h"
#include "tree/bodies.h"
#include "tree/names.h"
#include "tree/product_ids.h"

#include <TCollection_AsciiString.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDF_Tool.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <unordered_set>

std::vector<Node> gNodes;
std::vector<PathId> gPathIds;
NCollection_DataMap<TopoDS_Shape, std::vector<TopoDS_Shape>, TopTools_OrientedShapeMapHasher>
    gPartBodies;

// base must be -1 or a position already in gPathIds. Each id then points only to an earlier one,
// which is what lets pathText come to an end.
int extendPath(int base, const std::string& tail)
{
  gPathIds.push_back(PathId{base, tail});
  return static_cast<int>(gPathIds.size()) - 1;
}

std::string pathText(int id)
{
  std::vector<int> steps;
  size_t length = 0;
  // Runs from the last step back to the root, so the steps are joined in reverse afterwards:
  // "/0:1:1:1", "/0:1:1:2" and "#0" become "/0:1:1:1/0:1:1:2#0".
  for (int at = id; at >= 0; at = gPathIds[at].base) {
    steps.push_back(at);
    length += gPathIds[at].tail.size();
  }
  std::string text;
  text.reserve(length);
  for (auto step = steps.rbegin(); step != steps.rend(); ++step)
    text += gPathIds[*step].tail;
  return text;
}

// Callers keep the index rather than a reference, since a later push_back may move the nodes.
int addNode(int id, const std::string& kind, const std::string& name, int parent)
{
  Node n;
  n.id = id;
  n.kind = kind;
  n.name = name;
  n.parent = parent;
  gNodes.push_back(n);
  return static_cast<int>(gNodes.size()) - 1;
}

namespace {

std::string defaultName(const char* word, size_t number)
{
  return std::string(word) + " " + std::to_string(number);
}

// The part a label stands for: an instance's referred shape, else the label itself.
TDF_Label partOf(const TDF_Label& label)
{
  TDF_Label part = label;
  if (XCAFDoc_ShapeTool::IsReference(label))
    XCAFDoc_ShapeTool::GetReferredShape(label, part);
  return part;
}

// The step a label adds to its parent's id: the instance's own entry keeps the ids of two
// placements of one part apart.
std::string idStep(const TDF_Label& label)
{
  // The entry is the label's path of tags in the document, such as 0:1:1:3, which makes the step
  // "/0:1:1:3".
  TCollection_AsciiString entry;
  TDF_Tool::Entry(label, entry);
  return std::string("/") + entry.ToCString();
}

struct Naming {
  std::string name;  // 7-bit, empty where neither label is named
  std::string full;  // the whole name of the label the name came from
};

// The part's name, else the instance's.
Naming namingOf(const TDF_Label& label, const TDF_Label& part)
{
  // Follows the label that supplied the 7-bit name, so that the full name never comes from the
  // other one.
  TDF_Label named = part;
  Naming n{labelName(part), ""};
  if (n.name.empty()) {
    named = label;
    n.name = labelName(label);
  }
  n.full = labelFullName(named);
  return n;
}

// Solids, then shells outside solids, then all faces outside shells as one new compound.
std::vector<TopoDS_Shape> bodiesOf(const TopoDS_Shape& shape)
{
  // MakeCompound below makes a new TShape at each call. Without this lookup two instances of a
  // part with loose faces would get different compounds, and collectBodies, which compares
  // TShapes, would list both.
  if (const std::vector<TopoDS_Shape>* known = gPartBodies.Seek(shape))
    return *known;
  std::vector<TopoDS_Shape> bodies;
  for (TopExp_Explorer e(shape, TopAbs_SOLID); e.More(); e.Next())
    bodies.push_back(e.Current());
  for (TopExp_Explorer e(shape, TopAbs_SHELL, TopAbs_SOLID); e.More(); e.Next())
    bodies.push_back(e.Current());
  TopExp_Explorer faces(shape, TopAbs_FACE, TopAbs_SHELL);
  if (faces.More()) {
    TopoDS_Builder builder;
    TopoDS_Compound loose;
    builder.MakeCompound(loose);
    for (; faces.More(); faces.Next())
      builder.Add(loose, faces.Current());
    bodies.push_back(loose);
  }
  gPartBodies.Bind(shape, bodies);
  return bodies;
}

// Bodies of one part often carry the material on one body's label only; the others take it over
// unless they have a material of their own.
void shareMaterial(int component)
{
  // Treats every node behind component as one of its bodies, so it has to run right after they are
  // added and before any other node follows.
  const Node* source = nullptr;
  for (size_t i = component + 1; i < gNodes.size() && !source; ++i)
    if (!gNodes[i].material.empty() || gNodes[i].density > 0)
      source = &gNodes[i];
  if (!source)
    return;
  const std::string material = source->material;
  const double density = source->density;
  // A name or a density alone counts as a material of its own: with bodies (none, "Steel" 7850,
  // "Brass" 0), the first takes over steel and the third stays as it is.
  for (size_t i = component + 1; i < gNodes.size(); ++i)
    if (gNodes[i].material.empty() && gNodes[i].density == 0.0) {
      gNodes[i].material = material;
      gNodes[i].density = density;
    }
}

// A body of a part with several bodies is named by its sub-shape label, else by its place.
Naming bodyNaming(const TDF_Label& part, const TopoDS_Shape& body, size_t i)
{
  Naming n;
  TDF_Label sub;
  if (gShapes->FindSubShape(part, body, sub)) {
    n.name = labelName(sub);
    n.full = labelFullName(sub);
  }
  // Numbered from 1 for display, while the id suffix counts from 0: the unnamed body with "#0" is
  // "Body 1".
  if (n.name.empty())
    n.name = defaultName("Body", i + 1);
  return n;
}

void visitPart(const TDF_Label& part, const TDF_Label& instance, const TopLoc_Location& location,
               int parent, int id, std::string name, const std::string& label)
{
  const std::vector<TopoDS_Shape> bodies = bodiesOf(XCAFDoc_ShapeTool::GetShape(part));
  // The number is the place the next node would take: with four nodes made, the name is "Component
  // 5". It is made up before the test for bodies because the warning quotes it.
  if (name.empty())
    name = defaultName("Component", gNodes.size() + 1);
  if (bodies.empty()) {
    gWarnings.push_back("\"" + name + "\" has no solid or surface geometry and was skipped.");
    return;
  }
  // Searched with the full name, as the 7-bit one may have lost characters that the product's name
  // has.
  const std::string partId = productIdOf(XCAFDoc_ShapeTool::GetShape(part), label);
  // A lone body stands for the part itself: it takes the part's id, name, label and product id,
  // and no component is put above it.
  if (bodies.size() == 1) {
    addBody(bodies[0], location, part, instance, id, name, label, partId, parent);
    return;
  }
  const int index = addNode(id, "component", name, parent);
  gNodes[index].label = label;
  gNodes[index].partId = partId;
  announceComponent(index);
  for (size_t i = 0; i < bodies.size(); ++i) {
    const Naming body = bodyNaming(part, bodies[i], i);
    // The product id is left empty, since it belongs to the part and is already on the component.
    addBody(bodies[i], location, part, instance, extendPath(id, "#" + std::to_string(i)), body.name,
            body.full, "", index);
  }
  shareMaterial(index);
}

// The walk's recursion without its nodes: the bodies it will hand to addBody, in order.
void collectBodies(const TDF_Label& label, std::vector<BodyToExport>& out,
                   std::unordered_set<const TopoDS_TShape*>& seen)
{
  const TDF_Label part = partOf(label);
  if (!XCAFDoc_ShapeTool::IsAssembly(part)) {
    for (const TopoDS_Shape& body : bodiesOf(XCAFDoc_ShapeTool::GetShape(part))) {
      // The placement inside the part is taken off here and handed over beside the shape as
      // body.Location().
      const TopoDS_Shape unplaced = body.Located(TopLoc_Location());
      // Goes by TShape alone, so a part placed ten times gives its bodies once, with the part
      // label under which they were first met.
      if (seen.insert(unplaced.TShape().get()).second)
        out.push_back(BodyToExport{unplaced, part, body.Location()});
    }
    return;
  }
  TDF_LabelSequence components;
  // False asks for the direct components only; the recursion goes down the further levels itself.
  XCAFDoc_ShapeTool::GetComponents(part, components, Standard_False);
  for (int i = 1; i <= components.Length(); ++i)
    collectBodies(components.Value(i), out, seen);
}

// The walk's recursion with its nodes' structure alone, into out.
void outlineFrom(const TDF_Label& label, int parent, const std::string& parentId,
                 std::vector<OutlineNode>& out)
{
  const TDF_Label part = partOf(label);
  const std::string id = parentId + idStep(label);
  Naming naming = namingOf(label, part);
  const auto add = [&out](const char* kind, std::string id, int parent, const Naming& n) {
    out.push_back(OutlineNode{std::move(id), parent, kind, n.name, n.full});
    return static_cast<int>(out.size()) - 1;
  };
  // Counts the outline's own nodes the way visit and visitPart count gNodes, and does so before
  // the bodies are known, as visitPart does.
  if (naming.name.empty())
    naming.name = defaultName("Component", out.size() + 1);
  if (XCAFDoc_ShapeTool::IsAssembly(part)) {
    const int index = add("component", id, parent, naming);
    TDF_LabelSequence components;
    XCAFDoc_ShapeTool::GetComponents(part, components, Standard_False);
    for (int i = 1; i <= components.Length(); ++i)
      outlineFrom(components.Value(i), index, id, out);
    return;
  }
  const std::vector<TopoDS_Shape> bodies = bodiesOf(XCAFDoc_ShapeTool::GetShape(part));
  if (bodies.size() == 1)
    add("body", id, parent, naming);
  // A part without bodies leaves no entry, just as visitPart skips it; a single body has been
  // added above.
  if (bodies.size() < 2)
    return;
  const int index = add("component", id, parent, naming);
  for (size_t i = 0; i < bodies.size(); ++i)
    add("body", id + "#" + std::to_string(i), index, bodyNaming(part, bodies[i], i));
}

}  // namespace

std::vector<BodyToExport> bodiesToExport(const TDF_LabelSequence& roots)
{
  std::vector<BodyToExport> bodies;
  // One set for all roots, so a body shared between two free shapes is listed once.
  std::unordered_set<const TopoDS_TShape*> seen;
  for (int i = 1; i <= roots.Length(); ++i)
    collectBodies(roots.Value(i), bodies, seen);
  return bodies;
}

void visit(const TDF_Label& label, const TopLoc_Location& location, int parent, int parentId)
{
  const TDF_Label part = partOf(label);
  // Only an instance adds a placement, and it is applied before those around it: a part moved 10
  // along X in an assembly itself moved 5 along X ends at 15.
  TopLoc_Location placed = location;
  if (XCAFDoc_ShapeTool::IsReference(label))
    placed = location.Multiplied(XCAFDoc_ShapeTool::GetLocation(label));
  const int id = extendPath(parentId, idStep(label));
  Naming naming = namingOf(label, part);

  if (!XCAFDoc_ShapeTool::IsAssembly(part)) {
    visitPart(part, label, placed, parent, id, naming.name, naming.full);
    return;
  }
  if (naming.name.empty())
    naming.name = defaultName("Component", gNodes.size() + 1);
  // Added before the recursion, which puts a parent ahead of its children in gNodes and gives them
  // an index to refer to.
  const int index = addNode(id, "component", naming.name, parent);
  // The fields are filled before announceComponent is given the index, and through the index
  // because the recursion below may move the vector's storage.
  gNodes[index].label = naming.full;
  gNodes[index].partId = productIdOf(XCAFDoc_ShapeTool::GetShape(part), naming.full);
  announceComponent(index);
  TDF_LabelSequence components;
  XCAFDoc_ShapeTool::GetComponents(part, components, Standard_False);
  // The children get the combined placement and this node's id, so both build up level by level.
  for (int i = 1; i <= components.Length(); ++i)
    visit(components.Value(i), placed, index, id);
}

std::vector<OutlineNode> outlineOf(const TDF_LabelSequence& roots)
{
  std::vector<OutlineNode> out;
  // A root has no parent and starts from an empty path, matching the -1 that visit takes as
  // parentId at a free shape.
  for (int i = 1; i <= roots.Length(); ++i)
    outlineFrom(roots.Value(i), -1, "", out);
  return out;
}
