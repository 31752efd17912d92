// The conversion run: command line, order of stages, exit statuses.
#pragma once

// Exit statuses of the converter.
enum {
  kExitOk = 0,
  kExitUsage = 2,
  kExitUnreadable = 3,  // also transfer_failed and conversion_failed
  kExitNoGeometry = 4,
  kExitWriteFailed = 5,
  kExitHostEnded = 6,  // with --exit-with-stdin, when standard input ended
};

// One whole conversion for the command line; returns the exit status. Runs once per process.
int runConversion(int argc, char** argv);
