// Shared test helpers: running the real converter, locating fixtures and shared models,
// validating GLB files with the Khronos validator, scratch folders.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;  // exit status, or 128 + signal when the process was killed
  std::string out;  // standard output
  std::string err;  // standard error
  // Processor seconds of the process and its threads: a bound on work that a loaded machine, which
  // stretches the wall time of every run, leaves alone.
  double cpuSeconds = 0;
};

// Runs the converter binary with these arguments (no shell involved) and collects both streams.
// Extra environment entries ("NAME=value") are added to the converter's environment.
RunResult runConverter(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Runs any program (argv[0] a path) the same way.
RunResult runProgram(const std::vector<std::string>& argv);
// Runs the converter with standard output on a pipe whose reading end is already closed, as when
// the host stops reading; out stays empty.
RunResult runConverterWithBrokenStdout(const std::vector<std::string>& args);

// Runs check in a child process of this test, so that a fault that kills the process (a kernel crash
// on one model, a stack that overflows) fails the test for `what` and the caller goes on with the
// next. The child's failures are printed as they happen and also fail the test. Call it before
// this process starts threads of its own: the child has only the thread that forked it.
void inChildProcess(const std::string& what, const std::function<void()>& check);

// A fresh, empty folder for this test case, under the build tree.
std::string scratchDir();

// Path of a generated STEP fixture, e.g. fixturePath("single-solid.step").
std::string fixturePath(const std::string& name);

// Path of a shared real-world model, or "" when the shared models folder is not there.
std::string sharedModel(const std::string& name);
// Every .step/.stp file of the shared models folder (empty when the folder is not there).
std::vector<std::string> sharedModels();

// Every fixture, then every shared model.
std::vector<std::string> fixturesAndSharedModels();

// A test name for a model of fixturesAndSharedModels: its folder's kind and its file name, with
// every character other than a letter or digit made "_".
std::string modelTestName(const std::string& path);

// The progress lines of the first protocol among lines: those with a stage and no "step" member.
std::string oldProgressLines(const std::string& lines);

std::string readFile(const std::string& path);
// Every file under dir with its bytes, by path relative to dir (folders with empty bytes).
std::map<std::string, std::string> filesOf(const std::string& dir);
// The names of the files that differ between two such listings, or are in one only.
std::string differences(const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b);
void writeText(const std::string& path, const std::string& text);

// Runs the Khronos glTF validator on each file; returns its JSON report per file, in order.
// Fails the calling test when the validator cannot be run.
std::vector<std::string> validateGlbs(const std::vector<std::string>& paths);
// Number of errors in one validator report.
int validatorErrors(const std::string& report);
