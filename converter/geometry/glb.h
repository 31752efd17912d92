// The GLB container of one body: a glTF 2.0 binary file with one mesh whose triangle primitive
// carries the faces and, when there are polylines, a line primitive carrying the edges.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The five buffers of one body export, little-endian as they go into the file.
struct MeshBuffers {
  std::vector<float> positions;         // x, y, z per mesh vertex, body frame, millimetres
  std::vector<float> normals;           // one unit vector per mesh vertex
  std::vector<std::uint32_t> indices;   // three vertex numbers per triangle
  std::vector<float> linePositions;     // x, y, z per polyline point
  std::vector<std::uint32_t> lineIndices;  // two point numbers per segment
};

// Triangles of every body exported in the run, each body counted once.
extern std::uint64_t gTriangles;

// True when every float of the buffers is finite: a GLB must hold no infinity and no NaN.
bool finiteBuffers(const MeshBuffers& m);

// The container's JSON text, unpadded, describing these buffers.
std::string glbJson(const MeshBuffers& m);

// Byte length of the buffers laid end to end (the BIN chunk before padding).
std::uint64_t glbBufferLength(const MeshBuffers& m);

// Total file length for a JSON text and a buffer of these lengths, padding and headers included.
std::uint64_t glbLength(std::uint64_t jsonLength, std::uint64_t bufferLength);

// True when a file of this total length fits the container's 32-bit length fields.
bool glbFits(std::uint64_t totalLength);

// The complete file: header, padded JSON chunk made from json, padded BIN chunk of the buffers.
std::string glbBytes(const MeshBuffers& m, const std::string& json);

// First 16 hex digits of the SHA-256 of the file's bytes.
std::string geometryId(const std::string& glb);
