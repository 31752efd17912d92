// Times the tree tidy-up on node lists of 100,000 nodes of several shapes and prints one line per
// shape: nodes before and after, and milliseconds.
#include "tree/document.h"
#include "tree/walk.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace {

const int kNodes = 100000;

// One root over a chain of single-child components with exporter names, ending in a body: every
// level but the root goes, one after another.
void genericChain()
{
  addNode(extendPath(-1, "/0"), "component", "Top", -1);
  for (int i = 1; i < kNodes - 1; ++i)
    addNode(extendPath(-1, "/" + std::to_string(i)), "component", i % 2 ? "COMPOUND" : "Top",
            i - 1);
  addNode(extendPath(-1, "/end"), "body", "Bolt", kNodes - 2);
}

// The same chain with meaningful names: nothing goes, every level is examined.
void namedChain()
{
  addNode(extendPath(-1, "/0"), "component", "Top", -1);
  for (int i = 1; i < kNodes - 1; ++i)
    addNode(extendPath(-1, "/" + std::to_string(i)), "component",
            "Level " + std::to_string(i) + "x", i - 1);
  addNode(extendPath(-1, "/end"), "body", "Bolt", kNodes - 2);
}

// A flat assembly: one root, every other node a body under it.
void flat()
{
  addNode(extendPath(-1, "/0"), "component", "Board", -1);
  for (int i = 1; i < kNodes; ++i)
    addNode(extendPath(-1, "/" + std::to_string(i)), "body", "Resistor", 0);
}

// Random nesting with a few repeating names, as in real assemblies with generic levels.
void mixed()
{
  const char* names[] = {"Frame", "COMPOUND", "PART_2", "SOLID_1", "Frame", "Motor"};
  std::mt19937 rng(7);
  addNode(extendPath(-1, "/0"), "component", "Top", -1);
  for (int i = 1; i < kNodes; ++i) {
    int parent = rng() % 3 ? i - 1 : static_cast<int>(rng() % i);
    while (gNodes[parent].kind == "body")
      parent = gNodes[parent].parent;
    addNode(extendPath(-1, "/" + std::to_string(i)), rng() % 4 ? "component" : "body",
            names[rng() % 6], parent);
  }
}

void run(const char* label, const std::function<void()>& build)
{
  gNodes.clear();
  build();
  const size_t before = gNodes.size();
  auto start = std::chrono::steady_clock::now();
  finaliseTree();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-14s %7zu -> %7zu nodes  %8.2f ms\n", label, before, gNodes.size(), ms);
}

}  // namespace

int main()
{
  run("generic chain", genericChain);
  run("named chain", namedChain);
  run("flat", flat);
  run("mixed", mixed);
  return 0;
}
