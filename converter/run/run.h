// The conversion run: command line, order of stages, exit statuses.
#pragma once

#include <string>

// The output directory exactly as given; every package file goes to gOut + "/" + name.
extern std::string gOut;
// Set by --progress-json: progress lines go to standard output only then.
extern bool gProgress;
// Solids in all free shapes, counted before the walk; the denominator of body progress.
extern int gBodiesTotal;

// Exit statuses of the converter.
enum {
  kExitOk = 0,
  kExitUsage = 2,
  kExitUnreadable = 3,  // also transfer_failed and conversion_failed
  kExitNoGeometry = 4,
  kExitWriteFailed = 5,
};

// One whole conversion for the command line; returns the exit status. Runs once per process.
int runConversion(int argc, char** argv);
