// Reading back what the body export wrote: the GLB's JSON and its five buffers, the topology
// document, and the validator's verdict on every GLB file of a folder.
#pragma once

#include "support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

struct ReadGlb {
  nlohmann::json json;
  std::vector<float> positions, normals, linePositions;
  std::vector<std::uint32_t> indices, lineIndices;
};

template <typename T>
inline std::vector<T> readView(const std::string& bin, std::uint64_t offset, std::uint64_t length)
{
  std::vector<T> v(length / sizeof(T));
  std::memcpy(v.data(), bin.data() + offset, length);
  return v;
}

// The buffers are read at the offsets the JSON gives: views 0 to 2, and 3 and 4 with lines.
inline ReadGlb readGlb(const std::string& bytes)
{
  ReadGlb g;
  std::uint32_t jsonLength;
  std::memcpy(&jsonLength, bytes.data() + 12, 4);
  g.json = nlohmann::json::parse(bytes.substr(20, jsonLength));
  std::string bin = bytes.substr(28 + jsonLength);
  const auto& views = g.json["bufferViews"];
  auto at = [&](int i, const char* key) { return views[i][key].get<std::uint64_t>(); };
  g.positions = readView<float>(bin, at(0, "byteOffset"), at(0, "byteLength"));
  g.normals = readView<float>(bin, at(1, "byteOffset"), at(1, "byteLength"));
  g.indices = readView<std::uint32_t>(bin, at(2, "byteOffset"), at(2, "byteLength"));
  if (views.size() == 5) {
    g.linePositions = readView<float>(bin, at(3, "byteOffset"), at(3, "byteLength"));
    g.lineIndices = readView<std::uint32_t>(bin, at(4, "byteOffset"), at(4, "byteLength"));
  }
  return g;
}

inline ReadGlb readGlbFile(const std::string& folder, const std::string& id)
{
  return readGlb(readFile(folder + "/geom-" + id + ".glb"));
}

inline nlohmann::json readTopology(const std::string& folder, const std::string& id)
{
  return nlohmann::json::parse(readFile(folder + "/topo-" + id + ".json"));
}

// Every GLB in the folder passes the validator without error.
inline void expectValidGlbs(const std::string& folder)
{
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".glb")
      paths.push_back(e.path().string());
  ASSERT_FALSE(paths.empty());
  auto reports = validateGlbs(paths);
  for (std::size_t i = 0; i < reports.size(); ++i)
    EXPECT_EQ(validatorErrors(reports[i]), 0) << paths[i] << "\n" << reports[i];
}
