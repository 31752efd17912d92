// Package files: every file but the manifest is written through writeFile, which records a Chunk
// with the file's SHA-256 digest, role and length for the manifest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Chunk {
  std::string fileName;  // relative to the output directory
  std::string digest;    // SHA-256, 64 lower-case hex digits
  std::string role;      // "geometry", "topology" or "tree"
  std::uint64_t bytes = 0;
};

// Every file written so far, in the order of writing.
extern std::vector<Chunk> gChunks;

// Set once any package file could not be written completely; the run then ends with write_failed.
extern bool gWriteFailed;

// FIPS 180-4 SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256(const std::string& bytes);

// Writes content to gOut + "/" + fileName in one piece and records its Chunk. Returns false, records
// nothing and sets gWriteFailed when the file cannot be opened, written or closed.
bool writeFile(const std::string& fileName, const std::string& content, const std::string& role);

// Writes content to path so that it appears complete or not at all and never lands anywhere but in
// path's folder: into a file created anew under path + ".tmp", renamed over path. An entry already
// there, a symbolic link included, is replaced, never written through. False, with the temporary
// file removed, when creating, writing, closing or renaming fails.
bool writeWhole(const std::string& path, const std::string& content);
