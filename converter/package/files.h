// Package files: every file but the manifest is written through writeFile, which records a Chunk
// with the file's SHA-256 digest, role and length for the manifest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

struct Chunk {
  std::string fileName;  // relative to the output directory
  std::string digest;    // SHA-256, 64 lower-case hex digits
  std::string role;      // "geometry", "topology" or "tree"
  std::uint64_t bytes = 0;
};

// The output directory exactly as given; every package file goes to gOut + "/" + name.
extern std::string gOut;

// Every file written so far, in the order of writing.
extern std::vector<Chunk> gChunks;

// Set once any package file could not be written completely; the run then ends with write_failed.
extern bool gWriteFailed;

// FIPS 180-4 SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256(const std::string& bytes);

// SHA-256 of bytes given in pieces: a fresh record, sha256Add for every piece in order, then
// sha256Hex once.
struct Sha256 {
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block[64] = {};  // bytes not hashed yet
  std::size_t filled = 0;        // how many of block hold them
  std::uint64_t length = 0;      // bytes added so far
};
void sha256Add(Sha256& state, const char* data, std::size_t size);
std::string sha256Hex(Sha256& state);

// Writes content to gOut + "/" + fileName in one piece and records its Chunk. Returns false, records
// nothing and sets gWriteFailed when the file cannot be opened, written or closed.
bool writeFile(const std::string& fileName, const std::string& content, const std::string& role);

// A package file written in pieces, for one too large to be held whole in memory. Like a file of
// writeFile, it appears complete or not at all and gets its Chunk.
struct PieceFile {
  std::string name;           // relative to the output directory
  std::FILE* file = nullptr;  // the temporary file
  bool written = true;        // false once a piece could not be written
  Sha256 digest;
  std::uint64_t bytes = 0;
};

// Creates the temporary file for fileName. False, with gWriteFailed set, when it cannot.
bool startFile(PieceFile& f, const std::string& fileName);
// Appends piece to a started file.
void addPiece(PieceFile& f, const std::string& piece);
// Puts a started file in place under its name and records its Chunk with role. False, with
// nothing recorded, the temporary file removed and gWriteFailed set, when any step failed.
bool finishFile(PieceFile& f, const std::string& role);

// Removes the entry at path unless it is a folder: a file, or a symbolic link itself (pointing
// anywhere or nowhere), never what a link points at. True when nothing is left under the name;
// false when the entry could not be removed or is a folder.
bool removeEntry(const std::filesystem::path& path);

// Writes content to path so that it appears complete or not at all and never lands anywhere but in
// path's folder: into a file created anew under path + ".tmp", renamed over path. An entry already
// there, a symbolic link included, is replaced, never written through. False, with the temporary
// file removed, when creating, writing, closing or renaming fails.
bool writeWhole(const std::string& path, const std::string& content);
