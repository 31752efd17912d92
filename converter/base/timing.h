// Seconds spent in each stage of a run, printed on standard error when KESTRO_TIMING is set, for
// the benchmark's breakdown. Stages that run on several threads add up the time of every thread.
#pragma once

enum Stage {
  kStageImport,
  kStageBuilding,  // the walk with everything done inside it
  kStageBoxes,
  kStageMeshing,
  kStageProperties,
  kStageRecords,
  kStageGlb,
  kStageWrites,
  kStageCount
};

// A point in time to hand to addStageTime later.
double stageClock();

// Adds the time since start (a stageClock value) to stage; safe on any thread.
void addStageTime(Stage stage, double start);

// Runs work() and adds its time to stage; returns what work() returns.
template <typename Work>
auto timed(Stage stage, const Work& work)
{
  struct Adder {
    Stage stage;
    double start;
    ~Adder() { addStageTime(stage, start); }
  } adder{stage, stageClock()};
  return work();
}

// One "timing: <stage> <seconds> s" line per stage on standard error, when KESTRO_TIMING is set.
void printStageTimes();
