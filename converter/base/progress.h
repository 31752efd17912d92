// Progress lines on standard output for the host application (only with --progress-json), and
// the percents each step of a run takes: reading the file's bytes, the kernel's transfer, the
// walk's bodies with the faces of the body it waits for, and the finishing steps.
#pragma once

#include <cstdint>
#include <string>

// Set by --progress-json: progress lines go to standard output only then.
extern bool gProgress;
// Whole percent of the last progress line written; -1 before the first.
extern int gLastPct;
// Body instances that got a geometry id so far.
extern int gBodiesDone;
// Solids in all free shapes, counted before the walk; the denominator of body progress.
extern int gBodiesTotal;

// Percents of the steps between the first line (2) and the walk (30): the bytes of the file are
// read up to kParsePercent, the kernel parses its text up to kEntitiesPercent, makes its entities
// of it up to kTransferPercent, and its transfer fills the rest up to kReadingEndPercent.
const int kParsePercent = 5;
const int kEntitiesPercent = 8;
const int kTransferPercent = 11;
const int kReadingEndPercent = 29;

// Writes {"stage":..,"percent":..,"done":..,"total":..} unless the whole percent is not above the
// last one written. Write failures are ignored. Safe on any thread, like the functions below.
void progress(const char* stage, double percent);

// "reading" lines with "step":"read": at of the file's of bytes have been read.
void progressRead(std::uint64_t at, std::uint64_t of);

// "reading" lines with "step":"parse": the kernel has parsed at of the text's of bytes (where the
// text is parsed in pieces side by side; the whole text in one piece reports nothing here).
void progressParse(std::uint64_t at, std::uint64_t of);

// "reading" lines with "step":"entities": by estimate, the kernel has made this fraction of its
// entities of the bytes read.
void progressEntities(double fraction);

// "reading" lines with "step":"transfer": the kernel's transfer has done this fraction and fixed
// at of the model's of faces.
void progressTransfer(double fraction, int at, int of);

// "building" lines with "step":"mesh": the mesher has done this fraction of the body the walk
// waits for and meshed at of its of faces. They stay within the percents between the last body
// line and the next one.
void progressFaces(double fraction, int at, int of);

// Writes one line holding object, the text of a JSON object, among the progress lines; it leaves
// the percent alone. For what the host may show before the package is finished.
void progressObject(const std::string& object);

// A "building" line with "step":"finish" at percent (96 to 99), for the steps after the walk.
void progressFinish(int percent);
