/*
 * Turns one body's mesh buffers into the bytes of a binary glTF file and derives an id from them.
 * The export checks the floats with finiteBuffers, builds the text with glbJson, checks the size
 * with glbFits, and then passes that same text and the unchanged buffers to glbBytes. The offsets
 * in the JSON and the order in which glbBytes appends the buffers are written separately and must
 * agree: positions, normals, indices, line positions, line indices.
 */
#include "geometry/glb.h"

#include "package/files.h"
#include "package/json.h"

#include <cmath>
#include <locale>
#include <sstream>


std::uint64_t gTriangles = 0;

namespace {

// This text is part of the hashed file, so changing it gives bodies new geometry ids.
const char kGenerator[] = "kestro-convert 0.3.0";

// A declared bound must equal the extreme coordinate, or validators reject the file. num writes
// magnitudes below 1e-12 as 0, so such a bound is written with num's format but its own value.
std::string boundText(float v)
{
  double d = v;
  if (d == 0 || std::fabs(d) >= 1e-12)
    return num(d);
  // The classic locale keeps the decimal point a dot, and ten significant digits are enough to
  // read back the same float.
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s.precision(10);
  s << d;
  return s.str();
}

// Rounds up to the four-byte multiple that GLB chunks need: 5 gives 8, and 8 stays 8.
std::uint64_t padded(std::uint64_t n) { return (n + 3) / 4 * 4; }

// Per-axis minimum and maximum over x, y, z triples, compared as floats, as "min":[..],"max":[..].
std::string bounds(const std::vector<float>& xyz)
{
  float lo[3] = {1e30f, 1e30f, 1e30f};
  float hi[3] = {-1e30f, -1e30f, -1e30f};
  for (std::size_t i = 0; i + 2 < xyz.size(); i += 3)
    for (int a = 0; a < 3; ++a) {
      // The two tests are independent, so the first vertex replaces both start values.
      float v = xyz[i + a];
      if (v > hi[a])
        hi[a] = v;
      if (v < lo[a])
        lo[a] = v;
    }
  return "\"min\":[" + boundText(lo[0]) + "," + boundText(lo[1]) + "," + boundText(lo[2]) +
         "],\"max\":[" + boundText(hi[0]) + "," + boundText(hi[1]) + "," + boundText(hi[2]) + "]";
}

std::string view(std::uint64_t offset, std::uint64_t length, int target)
{
  return "{\"buffer\":0,\"byteOffset\":" + std::to_string(offset) +
         ",\"byteLength\":" + std::to_string(length) + ",\"target\":" + std::to_string(target) + "}";
}

void appendU32(std::string& out, std::uint64_t value)
{
  // The cast keeps the low 32 bits, so lengths must have passed glbFits first. The low byte goes
  // out first: 28 becomes 1C 00 00 00.
  auto v = static_cast<std::uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  out.append(reinterpret_cast<const char*>(b), 4);
}

// The file is little-endian like every platform we build for, so elements are copied as they are.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the GLB writer assumes a little-endian platform"
#endif
template <typename T>
void appendRaw(std::string& out, const std::vector<T>& v)
{
  out.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

}  // namespace

bool finiteBuffers(const MeshBuffers& m)
{
  for (const std::vector<float>* buffer : {&m.positions, &m.normals, &m.linePositions})
    for (float v : *buffer)
      if (!std::isfinite(v))
        return false;
  return true;
}

std::uint64_t glbBufferLength(const MeshBuffers& m)
{
  // Floats and indices both take 4 bytes, so one factor serves all five buffers and each starts on
  // a four-byte boundary without gaps.
  return 4 * (static_cast<std::uint64_t>(m.positions.size()) + m.normals.size() + m.indices.size() +
              m.linePositions.size() + m.lineIndices.size());
}

std::string glbJson(const MeshBuffers& m)
{
  // A lone triangle with three vertices gives P = 36, N = 36 and I = 12, so its indices start at
  // byte 72 and line data at byte 84.
  const std::uint64_t V = m.positions.size() / 3, P = 12 * V, N = 4 * m.normals.size();
  const std::uint64_t K = m.indices.size(), I = 4 * K;
  const std::uint64_t W = m.linePositions.size() / 3, LP = 4 * m.linePositions.size();
  const std::uint64_t S = m.lineIndices.size(), LI = 4 * S;
  // Without segments the line primitive, its two views and its two accessors are left out
  // together, since glTF allows no empty accessor.
  const bool lines = S > 0;

  std::string j = "{\"asset\":{\"version\":\"2.0\",\"generator\":\"";
  j += kGenerator;
  j += "\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0}],";
  j += "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1},\"indices\":2,\"mode\":4}";
  if (lines)
    j += ",{\"attributes\":{\"POSITION\":3},\"indices\":4,\"mode\":1}";
  j += "]}],\"buffers\":[{\"byteLength\":" + std::to_string(glbBufferLength(m));
  j += "}],\"bufferViews\":[";
  j += view(0, P, 34962) + "," + view(P, N, 34962) + "," + view(P + N, I, 34963);
  if (lines)
    j += "," + view(P + N + I, LP, 34962) + "," + view(P + N + I + LP, LI, 34963);
  j += "],\"accessors\":[";
  j += "{\"bufferView\":0,\"componentType\":5126,\"count\":" + std::to_string(V) +
       ",\"type\":\"VEC3\"," + bounds(m.positions) + "},";
  j += "{\"bufferView\":1,\"componentType\":5126,\"count\":" + std::to_string(N / 12) +
       ",\"type\":\"VEC3\"},";
  j += "{\"bufferView\":2,\"componentType\":5125,\"count\":" + std::to_string(K) +
       ",\"type\":\"SCALAR\"}";
  if (lines) {
    j += ",{\"bufferView\":3,\"componentType\":5126,\"count\":" + std::to_string(W) +
         ",\"type\":\"VEC3\"," + bounds(m.linePositions) + "},";
    j += "{\"bufferView\":4,\"componentType\":5125,\"count\":" + std::to_string(S) +
         ",\"type\":\"SCALAR\"}";
  }
  j += "]}";
  return j;
}

std::uint64_t glbLength(std::uint64_t jsonLength, std::uint64_t bufferLength)
{
  // The 28 bytes are a 12-byte file header and two 8-byte chunk headers: 101 bytes of JSON and 84
  // of buffers give 104 + 84 + 28 = 216.
  return padded(jsonLength) + padded(bufferLength) + 28;
}

bool glbFits(std::uint64_t totalLength) { return totalLength <= 0xFFFFFFFFull; }

std::string glbBytes(const MeshBuffers& m, const std::string& json)
{
  const std::uint64_t B = glbBufferLength(m);
  const std::uint64_t J = padded(json.size()), Bp = padded(B);
  std::string out;
  out.reserve(glbLength(json.size(), B));
  out.append("glTF", 4);
  appendU32(out, 2);
  appendU32(out, J + Bp + 28);
  appendU32(out, J);
  out.append("JSON", 4);
  out += json;
  // JSON is padded with spaces, which parsers skip, and the chunk length written above already
  // counts them.
  out.append(J - json.size(), ' ');
  appendU32(out, Bp);
  // The explicit length keeps the zero byte that ends the chunk type.
  out.append("BIN\0", 4);
  appendRaw(out, m.positions);
  appendRaw(out, m.normals);
  appendRaw(out, m.indices);
  appendRaw(out, m.linePositions);
  appendRaw(out, m.lineIndices);
  out.append(Bp - B, '\0');
  return out;
}

std::string geometryId(const std::string& glb) { return sha256(glb).substr(0, 16); }
