#include "package/files.h"

#include "run/run.h"
#include "run/timing.h"

#include <filesystem>
#include <fstream>

std::vector<Chunk> gChunks;
bool gWriteFailed = false;

bool writeWhole(const std::string& path, const std::string& content)
{
  std::ofstream f(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  if (!f)
    return false;
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  f.close();
  return !f.fail();
}

bool writeFile(const std::string& fileName, const std::string& content, const std::string& role)
{
  return timed(kStageWrites, [&] {
    if (!writeWhole(gOut + "/" + fileName, content)) {
      gWriteFailed = true;
      return false;
    }
    gChunks.push_back({fileName, sha256(content), role, content.size()});
    return true;
  });
}
