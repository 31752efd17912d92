// The converter's command line, exit statuses, error lines and progress protocol, run as a real
// process.
#include "support.h"

#include "base/progress.h"
#include "package/files.h"
#include "tree/bodies.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

const std::string kUsage = "usage: kestro-convert <input.step> <output-dir> [--progress-json]\n";
const std::string kReadingLine = "{\"stage\":\"reading\",\"percent\":2,\"done\":0,\"total\":0}\n";

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n') + 1); }

struct Edit {
  std::string model;
  const char* from;
  const char* to;
};

// Converts model with the first from replaced by to, in dir.
RunResult convertEdited(const Edit& e, const std::string& dir)
{
  std::string text = readFile(e.model);
  const std::size_t at = text.find(e.from);
  EXPECT_NE(at, std::string::npos) << e.from;
  if (at != std::string::npos)
    text.replace(at, std::string(e.from).size(), e.to);
  writeText(dir + "/model.step", text);
  fs::remove_all(dir + "/out");
  return runConverter({dir + "/model.step", dir + "/out"});
}

}  // namespace

TEST(CommandLine, TooFewArgumentsPrintUsageAndCreateNothing)
{
  std::string dir = scratchDir();
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {dir + "/only-one"}}) {
    RunResult r = runConverter(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(dir + "/only-one"));
}

TEST(CommandLine, ProgressFlagIsRecognisedOnlyAsAWholeArgumentAfterThePaths)
{
  struct Case {
    std::vector<std::string> extra;
    bool progress;
  } cases[] = {
      {{"--progress-json"}, true},
      {{"--progress-json", "extra"}, true},
      {{"extra", "--progress-json"}, true},
      {{"--Progress-Json"}, false},
      {{"--progress-json=1"}, false},
      {{"-progress-json"}, false},
      {{}, false},
  };
  std::string model = fixturePath("single-solid.step");
  for (const Case& c : cases) {
    std::vector<std::string> args{model, scratchDir() + "/out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = runConverter(args);
    std::string label = c.extra.empty() ? "(none)" : c.extra[0];
    if (c.progress)
      EXPECT_EQ(firstLine(r.out), kReadingLine) << label;
    else
      EXPECT_EQ(r.out, "") << label;
  }
}

TEST(CommandLine, FlagInFirstPositionIsTakenAsTheInputPath)
{
  std::string dir = scratchDir();
  RunResult r = runConverter({"--progress-json", dir + "/model.step", dir + "/out"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "{\"error\":\"unsupported_or_unreadable\"}\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_directory(dir + "/model.step"));
}

TEST(Errors, UnreadableInputsEndWithStatus3AndAnEmptyOutputDirectory)
{
  std::string dir = scratchDir();
  writeText(dir + "/text.step", "this is not a STEP file\n");
  writeText(dir + "/empty.step", "");
  std::string single = readFile(fixturePath("single-solid.step"));
  writeText(dir + "/truncated.step", single.substr(0, single.size() / 2));
  for (std::string name : {"text.step", "empty.step", "truncated.step", "missing.step"}) {
    std::string out = dir + "/out-" + name;
    RunResult r = runConverter({dir + "/" + name, out, "--progress-json"});
    EXPECT_EQ(r.status, 3) << name;
    EXPECT_EQ(r.err, "{\"error\":\"unsupported_or_unreadable\"}\n") << name;
    EXPECT_EQ(firstLine(r.out), kReadingLine) << name;
    EXPECT_EQ(r.out.find("\"stage\":\"building\""), std::string::npos) << name;
    EXPECT_TRUE(fs::is_directory(out)) << name;
    EXPECT_TRUE(fs::is_empty(out)) << name;
  }
}

// A host that looks for manifest.json must never find the one of an earlier run after a failure.
TEST(Errors, FailedRunLeavesNoManifestOfAnEarlierRun)
{
  std::string dir = scratchDir();
  writeText(dir + "/text.step", "this is not a STEP file\n");
  struct Case {
    std::string input;
    int status;
  } cases[] = {{dir + "/missing.step", 3}, {dir + "/text.step", 3}, {dir, 3}};
  for (const Case& c : cases) {
    std::string out = dir + "/out";
    ASSERT_EQ(runConverter({fixturePath("single-solid.step"), out}).status, 0);
    ASSERT_TRUE(fs::exists(out + "/manifest.json"));
    RunResult r = runConverter({c.input, out});
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/manifest.json"))) << c.input;
  }
}

// Reading a FIFO would wait for a writer for ever.  A writer's open that does not wait succeeds
// only while a reader has the FIFO open, so the watcher sees a converter that opened it, however
// long the run takes, and its open then ends the run that waits.
TEST(Errors, InputThatIsNotARegularFileIsRefusedAtOnce)
{
  std::string dir = scratchDir();
  std::string fifo = dir + "/model.step";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> finished{false};
  std::atomic<bool> opened{false};
  std::thread watcher([&] {
    while (!finished) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        opened = true;
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  RunResult r = runConverter({fifo, dir + "/out", "--progress-json"});
  finished = true;
  watcher.join();
  EXPECT_FALSE(opened) << "the converter opened the FIFO and waited for a writer";
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "{\"error\":\"unsupported_or_unreadable\"}\n");
  EXPECT_EQ(r.out, kReadingLine);
}

// Gathering sub-shape names, the kernel recurses without end on a shape representation related to
// itself. The run ends with the error line of its stage instead of dying from an exhausted stack.
TEST(Errors, EndlessRecursionInTheKernelEndsWithStatus3)
{
  std::string out = scratchDir() + "/out";
  RunResult r = runConverter(
      {std::string(TEST_DATA) + "/representation-cycle.step", out, "--progress-json"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "{\"error\":\"transfer_failed\"}\n");
  EXPECT_EQ(firstLine(r.out), kReadingLine);
  EXPECT_EQ(r.out.find("\"stage\":\"building\""), std::string::npos);
  EXPECT_FALSE(fs::exists(out + "/manifest.json"));
}

// 6,000 levels overflowed the stack of the main thread. Every id is the whole instance path, so
// the ids alone make a tree.json of over 200 MB.
TEST(Limits, AssemblyThousandsOfLevelsDeepConverts)
{
  std::string dir = scratchDir();
  RunResult made = runProgram({MAKE_FIXTURES, "--deep", "6000", dir + "/deep.step"});
  ASSERT_EQ(made.status, 0) << made.err;
  RunResult r = runConverter({dir + "/deep.step", dir + "/out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "converted: 6000 components, 1 bodies, 12 triangles\n");

  const std::string text = readFile(dir + "/out/tree.json");
  const nlohmann::json nodes = nlohmann::json::parse(text)["nodes"];
  ASSERT_EQ(nodes.size(), 6001u);
  // Level 0 is the free shape 0:1:1:1; the assembly of level k is 0:1:1:k+1, and its one
  // component, the instance label 0:1:1:k+1:1, places level k+1 (the box below the last level).
  std::string id = "/0:1:1:1";
  for (int k = 0; k <= 6000; ++k) {
    if (k > 0)
      id += "/0:1:1:" + std::to_string(k) + ":1";
    ASSERT_EQ(nodes[k]["id"].get<std::string>(), id) << "node " << k;
    ASSERT_EQ(nodes[k]["parent"].get<int>(), k - 1) << "node " << k;
  }
  EXPECT_EQ(nodes[6000]["kind"], "body");
  const nlohmann::json manifest = nlohmann::json::parse(readFile(dir + "/out/manifest.json"));
  const nlohmann::json& tree = manifest["chunks"].back();
  EXPECT_EQ(tree["name"], "tree.json");
  EXPECT_EQ(tree["bytes"].get<std::size_t>(), text.size());
  EXPECT_EQ(tree["sha256"], sha256(text));
  fs::remove_all(dir);
}

// A number that overflows to infinity made the kernel's shape healing loop for ever, wherever it
// stood: a direction, a unit's factor, the model's uncertainty; so did the words NAN and INF, which
// the reader takes for numbers. A number beyond 1e10 is refused too: such numbers made the mesher
// loop for ever, and a unit factor of 1.E40 gave a GLB full of infinities. A negative or zero unit
// factor made the mesher divide an edge for ever.
TEST(Errors, NumbersBeyondRangeEndWithTransferFailed)
{
  const std::string inch = fixturePath("unit-inch.step");
  const std::string solid = fixturePath("single-solid.step");
  const Edit cases[] = {
      {solid, "DIRECTION('',(1.,0.,-0.))", "DIRECTION('',(1.E999,0.,-0.))"},
      {inch, "LENGTH_MEASURE_WITH_UNIT(25.4,", "LENGTH_MEASURE_WITH_UNIT(1.E999,"},
      {solid, "LENGTH_MEASURE(1.E-07)", "LENGTH_MEASURE(-1.E999)"},
      {solid, "DIRECTION('',(1.,0.,-0.))", "DIRECTION('',(1.1E10,0.,-0.))"},
      {inch, "LENGTH_MEASURE_WITH_UNIT(25.4,", "LENGTH_MEASURE_WITH_UNIT(1.E40,"},
      {inch, "LENGTH_MEASURE_WITH_UNIT(25.4,", "LENGTH_MEASURE_WITH_UNIT(-25.4,"},
      {inch, "LENGTH_MEASURE_WITH_UNIT(25.4,", "LENGTH_MEASURE_WITH_UNIT(0.,"},
      {solid, "DIRECTION('',(1.,0.,-0.))", "DIRECTION('',(NAN,0.,-0.))"},
      {solid, "DIRECTION('',(1.,0.,-0.))", "DIRECTION('',(-inf,0.,-0.))"},
  };
  std::string dir = scratchDir();
  for (const Edit& c : cases) {
    RunResult r = convertEdited(c, dir);
    EXPECT_EQ(r.status, 3) << c.to;
    // The reader cannot read a line with a NAN or an infinity at all, and the error line says so.
    const bool unread = std::string(c.to).find("NAN") != std::string::npos ||
                        std::string(c.to).find("inf") != std::string::npos;
    EXPECT_EQ(r.err, unread ? "{\"error\":\"transfer_failed\",\"causes\":[{\"warning\":\"1 line of the file could "
                              "not be read: what they describe may be missing from the model.\",\"kind\":"
                              "\"damaged-file\",\"severity\":\"incomplete\",\"unreadLines\":1,"
                              "\"unresolvedReferences\":0}]}\n"
                            : "{\"error\":\"transfer_failed\"}\n") << c.to;
    EXPECT_LT(r.cpuSeconds, 30) << c.to;
  }
}

// A unit no real model uses is refused before the transfer. An angle unit of 1e-7 or 1e-6 rad made
// the mesher divide the cone for ever, one of 1e-20 rad took 28 s and 5.6 GB; a length unit of
// 1e9 mm made it spin on a torus. The arcsecond, the smallest angle unit in use, and the milliradian
// pass; the cone's semi-angle read in them makes a needle its circles miss, so its one body is
// skipped and the run ends with no_geometry.
TEST(Errors, UnitsNoRealModelUsesEndWithTransferFailed)
{
  const std::string cone = std::string(TEST_DATA) + "/cone-degrees.step";
  const char* degree = "PLANE_ANGLE_MEASURE(0.0174532925)";
  const std::string inch = fixturePath("unit-inch.step");
  const char* inchFactor = "LENGTH_MEASURE_WITH_UNIT(25.4,";
  const struct {
    Edit edit;
    int status;
  } cases[] = {
      {{cone, degree, degree}, 0},
      {{cone, degree, "PLANE_ANGLE_MEASURE(4.8481368E-6)"}, 4},
      {{cone, degree, "PLANE_ANGLE_MEASURE(1.E-6)"}, 3},
      {{cone, degree, "PLANE_ANGLE_MEASURE(1.E-7)"}, 3},
      {{cone, degree, "PLANE_ANGLE_MEASURE(1.E-20)"}, 3},
      {{cone, degree, "PLANE_ANGLE_MEASURE(4.9E-324)"}, 3},
      {{cone, degree, "PLANE_ANGLE_MEASURE(1.E9)"}, 3},
      {{cone, "SI_UNIT($,.RADIAN.)", "SI_UNIT(.MILLI.,.RADIAN.)"}, 4},
      {{cone, "SI_UNIT($,.RADIAN.)", "SI_UNIT(.NANO.,.RADIAN.)"}, 3},
      {{inch, inchFactor, "LENGTH_MEASURE_WITH_UNIT(1.E9,"}, 3},
      {{inch, inchFactor, "LENGTH_MEASURE_WITH_UNIT(1.E-20,"}, 3},
      {{inch, inchFactor, "LENGTH_MEASURE_WITH_UNIT(4.9E-324,"}, 3},
      {{fixturePath("unit-mm.step"), "SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT(.MEGA.,.METRE.)"}, 3},
  };
  std::string dir = scratchDir();
  for (const auto& c : cases) {
    RunResult r = convertEdited(c.edit, dir);
    EXPECT_EQ(r.status, c.status) << c.edit.to << ": " << r.err;
    if (c.status == 3) {
      EXPECT_EQ(r.err, "{\"error\":\"transfer_failed\"}\n") << c.edit.to;
    }
    // A model left without a body writes nothing.
    if (c.status == 4) {
      EXPECT_EQ(r.err, "{\"error\":\"no_geometry\"}\n") << c.edit.to;
      EXPECT_TRUE(!fs::exists(dir + "/out") || fs::is_empty(dir + "/out")) << c.edit.to;
    }
    EXPECT_LT(r.cpuSeconds, 30) << c.edit.to;
  }
}

// The mesher catches a failed allocation inside a face, and in the steps before the faces, and
// leaves the face without triangles, or marks it as one it could not mesh at all. Given more and
// more address space, a run that ends with status 0 holds every triangle of the run without a limit,
// or says which body it left out for lack of memory (a run that lacks memory while meshing the one
// body of ripples ends with conversion_failed). The limits a run needs move with the addresses the
// system gives it, so the limits go up in small steps well past the first run that converts.
TEST(Errors, LackOfMemoryIsNeverASilentSuccess)
{
  const char* prlimit = "/usr/bin/prlimit";
  if (!fs::exists(prlimit))
    GTEST_SKIP() << "prlimit not installed";
  const std::regex lackOfMemory(
      R"(".*" \(\d+ faces\) was skipped: there was not enough memory to convert it\.)");
  // The file is readable STEP with bodies to mesh: a run without the memory for it ends with the
  // error line of the stage it reached, never from a signal and never with a package.
  // The line may carry the causes the reader found (cp1251-names' code page).
  const std::set<std::string> stageErrors = {"transfer_failed", "conversion_failed"};
  const auto stageError = [](const std::string& err) -> std::string {
    const json line = json::parse(err, nullptr, false);
    const bool oneLine = err.find('\n') == err.size() - 1;
    if (oneLine && line.is_object() && line.contains("error") && line["error"].is_string())
      return line["error"];
    return "not one error line: " + err;
  };
  // Up to the first run that converts, in steps of 10 MB. ripples' one body takes seconds to mesh;
  // the four small bodies of cp1251-names a fraction of one, and so many more limits after it.
  struct Sweep {
    const char* model;
    long stepMb, pastFirstMb;
  };
  for (const Sweep& sweep : {Sweep{"ripples.step", 10, 0}, Sweep{"cp1251-names.step", 2, 60}}) {
    SCOPED_TRACE(sweep.model);
    const std::string model = fixturePath(sweep.model), dir = scratchDir();
    ASSERT_EQ(runConverter({model, dir + "/free"}).status, 0);
    const json whole = json::parse(readFile(dir + "/free/manifest.json"));
    const std::uint64_t triangles = whole["counts"]["triangles"];
    int wholeRuns = 0;
    long firstConverted = 0;
    for (long mb = 140; mb <= 2048 && (wholeRuns < 2 || mb < firstConverted + sweep.pastFirstMb);
         mb += firstConverted ? sweep.stepMb : 10) {
      SCOPED_TRACE(std::to_string(mb) + " MB");
      const std::string out = dir + "/" + std::to_string(mb);
      const RunResult r =
          runProgram({prlimit, "--as=" + std::to_string(mb << 20), KESTRO_CONVERT, model, out});
      ASSERT_LT(r.status, 128) << "the converter died from a signal: " << r.err;
      if (r.status != 0) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(stageErrors.count(stageError(r.err)), 1u) << r.err;
        EXPECT_FALSE(fs::exists(out + "/manifest.json"));
        wholeRuns = 0;
        continue;
      }
      firstConverted = firstConverted ? firstConverted : mb;
      const json m = json::parse(readFile(out + "/manifest.json"));
      const auto& warnings = m["warnings"];
      const bool said = std::any_of(warnings.begin(), warnings.end(), [&](const json& w) {
        return std::regex_match(w.get<std::string>(), lackOfMemory);
      });
      EXPECT_TRUE(m["counts"]["triangles"] == triangles || said) << m["counts"];
      wholeRuns = m["counts"]["triangles"] == triangles ? wholeRuns + 1 : 0;
      fs::remove_all(out);
    }
    EXPECT_GE(wholeRuns, 2);
  }
}

TEST(Errors, OutputDirectoryThatCannotBeCreatedEndsWithWriteFailed)
{
  std::string dir = scratchDir();
  writeText(dir + "/plain-file", "x");
  for (std::string out : {dir + "/plain-file", dir + "/plain-file/sub"}) {
    RunResult r = runConverter({fixturePath("single-solid.step"), out, "--progress-json"});
    EXPECT_EQ(r.status, 5) << out;
    EXPECT_EQ(r.err, "{\"error\":\"write_failed\"}\n") << out;
    EXPECT_EQ(r.out, "") << out;
  }
}

TEST(Errors, KernelCrashOnSubShapeNamesIsSurvived)
{
  std::string model = sharedModel("c1-subshape-crash-inch.stp");
  if (model.empty())
    GTEST_SKIP() << "shared models folder not present";
  RunResult r = runConverter({model, scratchDir() + "/out", "--progress-json"});
  EXPECT_LT(r.status, 128) << "the converter died from a signal";
  EXPECT_EQ(r.err.find("Abort"), std::string::npos) << r.err;
  EXPECT_EQ(firstLine(r.out), kReadingLine);
  EXPECT_EQ(r.out.find(kReadingLine, 1), std::string::npos) << "reading reported twice";
}

TEST(Errors, HostThatStopsReadingDoesNotEndTheRun)
{
  RunResult r = runConverterWithBrokenStdout(
      {fixturePath("single-solid.step"), scratchDir() + "/out", "--progress-json"});
  EXPECT_LT(r.status, 128) << "the converter died from a signal";
  EXPECT_EQ(r.err.find("write_failed"), std::string::npos) << r.err;
  EXPECT_NE(r.err, "") << "the run must still end with its closing line on standard error";
}

TEST(Progress, SameWholePercentIsWrittenOnce)
{
  gProgress = true;
  gBodiesTotal = 4;
  testing::internal::CaptureStdout();
  progress("reading", 2);
  progress("building", 30.2);
  progress("done", 30.9);  // same whole percent, other stage: suppressed
  gBodiesDone = 1;
  progress("building", 46.25);
  progress("building", 99.99);
  progress("building", 99.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\"stage\":\"reading\",\"percent\":2,\"done\":0,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":30,\"done\":0,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":46,\"done\":1,\"total\":4}\n"
            "{\"stage\":\"building\",\"percent\":99,\"done\":1,\"total\":4}\n");
}

namespace {

// A run's lines as a host reads them: each checked against the protocol, old lines byte for byte.
void expectProtocol(const std::string& model, const std::string& out)
{
  const std::uint64_t size = fs::file_size(model);
  std::istringstream lines(out);
  std::string line;
  const std::vector<std::string> stages = {"reading", "building", "done"};
  size_t stage = 0;
  int last = -1;
  std::uint64_t lastAt = 0, readTo = 0, lastParsed = 0;
  int parseLines = 0;
  int bodyLines = 0, finishLines = 0;
  json previous, lastTransfer;
  while (std::getline(lines, line)) {
    const json j = json::parse(line);
    // The tree's lines have tests of their own.
    if (j.contains("component") || j.contains("body") || j.contains("structure"))
      continue;
    const int percent = j["percent"];
    EXPECT_GT(percent, last) << line;
    last = percent;
    const auto at = std::find(stages.begin(), stages.end(), j["stage"]);
    ASSERT_NE(at, stages.end()) << line;
    EXPECT_GE(static_cast<size_t>(at - stages.begin()), stage) << line;
    stage = at - stages.begin();
    char old[128];
    std::snprintf(old, sizeof old, "{\"stage\":\"%s\",\"percent\":%d,\"done\":%d,\"total\":%d",
                  j["stage"].get<std::string>().c_str(), percent, j["done"].get<int>(),
                  j["total"].get<int>());
    EXPECT_EQ(line.rfind(old, 0), 0u) << line;
    if (!j.contains("step")) {
      EXPECT_EQ(line, std::string(old) + "}") << "old lines keep their members";
      const int done = j["done"], total = j["total"];
      if (j["stage"] == "building" && percent != 30) {
        ++bodyLines;
        EXPECT_EQ(percent, static_cast<int>(std::min(done, total) * 65.0 / total + 30.0)) << line;
      }
      previous = j;
      continue;
    }
    const std::string step = j["step"];
    if (step == "read") {
      EXPECT_EQ(j["stage"], "reading") << line;
      EXPECT_GE(percent, 3) << line;
      EXPECT_LE(percent, kParsePercent) << line;
      EXPECT_GT(j["at"].get<std::uint64_t>(), lastAt) << line;
      EXPECT_EQ(j["of"].get<std::uint64_t>(), size) << line;
      lastAt = readTo = j["at"];
    } else if (step == "parse") {
      EXPECT_EQ(j["stage"], "reading") << line;
      EXPECT_EQ(readTo, size) << "the text is parsed once the file is read: " << line;
      EXPECT_GT(percent, kParsePercent) << line;
      EXPECT_LE(percent, kEntitiesPercent) << line;
      EXPECT_GT(j["at"].get<std::uint64_t>(), lastParsed) << line;
      EXPECT_LE(j["at"].get<std::uint64_t>(), j["of"].get<std::uint64_t>()) << line;
      EXPECT_LE(j["of"].get<std::uint64_t>(), size) << line;
      lastParsed = j["at"];
      ++parseLines;
    } else if (step == "entities") {
      EXPECT_EQ(j["stage"], "reading") << line;
      EXPECT_GT(percent, kEntitiesPercent) << line;
      EXPECT_LT(percent, kTransferPercent) << line;
      EXPECT_EQ(readTo, size) << "entities are made once the file is read: " << line;
    } else if (step == "transfer") {
      EXPECT_EQ(j["stage"], "reading") << line;
      EXPECT_GE(percent, kTransferPercent) << line;
      EXPECT_LE(percent, 29) << line;
      EXPECT_LE(j["at"].get<int>(), j["of"].get<int>()) << line;
      lastTransfer = j;
    } else if (step == "mesh") {
      EXPECT_EQ(j["stage"], "building") << line;
      EXPECT_GE(percent, 31) << line;
      EXPECT_LE(percent, 94) << line;
      EXPECT_LE(j["at"].get<int>(), j["of"].get<int>()) << line;
    } else if (step == "finish") {
      EXPECT_EQ(j["stage"], "building") << line;
      EXPECT_GE(percent, 96) << line;
      EXPECT_LE(percent, 99) << line;
      ++finishLines;
    } else {
      ADD_FAILURE() << "unknown step: " << line;
    }
  }
  EXPECT_EQ(firstLine(out), kReadingLine);
  EXPECT_EQ(readTo, size) << "the read reports the whole file";
  // A text parsed in pieces reports them; the models here over 1 MB are.
  if (size > 1024 * 1024) {
    EXPECT_GT(parseLines, 0);
  }
  EXPECT_EQ(finishLines, 4);
  // The faces of parts placed in assemblies count as well as those of a single part.
  if (!lastTransfer.is_null()) {
    EXPECT_EQ(lastTransfer["at"], lastTransfer["of"]) << lastTransfer.dump();
  }
  EXPECT_EQ(previous["stage"], "done");
  EXPECT_EQ(previous["percent"], 100);
  if (previous["total"].get<int>() > 0) {
    EXPECT_GT(bodyLines, 0);
  }
}

}  // namespace

// The old lines are what a host of the first protocol reads: the first reading line, building
// at 30, one line per whole percent of bodies done (30 to 95), done at 100. New lines come between
// them with a step, in the percents the step owns.
TEST(Progress, RunsKeepTheOldLinesAndFillTheStepsBetween)
{
  std::vector<std::string> models;
  for (const char* name : {"single-solid.step", "multi-solid.step", "nested.step",
                           "shells-faces.step", "colours.step"})
    models.push_back(fixturePath(name));
  for (const char* name : {"hall-endstop-pcb.step", "adxl-mount-depth6.step"})
    if (!sharedModel(name).empty())
      models.push_back(sharedModel(name));
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    RunResult r = runConverter({model, scratchDir() + "/out", "--progress-json"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectProtocol(model, r.out);
  }
}

// A host may draw a body as soon as its line comes: the files it names must be the package's, whole,
// and its node the one tree.json gives that id; components come before what they hold, and the
// instances' boxes hold the model.
TEST(Progress, TreeLinesTellEveryBodyWithItsFinishedFiles)
{
  std::vector<std::string> models;
  for (const char* name : {"nested.step", "multi-solid.step", "shells-faces.step"})
    models.push_back(fixturePath(name));
  if (!sharedModel("transformer-15-solids.step").empty())
    models.push_back(sharedModel("transformer-15-solids.step"));
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    const std::string out = scratchDir() + "/out";
    RunResult r = runConverter({model, out, "--progress-json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json tree = json::parse(readFile(out + "/tree.json"));
    const json manifest = json::parse(readFile(out + "/manifest.json"));
    std::map<std::string, json> bodiesById;
    for (const json& n : tree["nodes"])
      if (n["kind"] == "body")
        bodiesById[n["id"]] = n;
    std::set<int> components;
    std::set<std::string> told;
    std::vector<double> box = {1e300, 1e300, 1e300, -1e300, -1e300, -1e300};
    bool ended = false;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const json j = json::parse(line);
      if (j.contains("stage")) {
        ended = j["stage"] == "done";
        continue;
      }
      EXPECT_FALSE(ended) << "after done: " << line;
      if (j.contains("structure"))
        continue;
      const json& piece = j.contains("component") ? j["component"] : j["body"];
      const json& node = piece["node"];
      const int parent = node["parent"];
      EXPECT_TRUE(parent == -1 || components.count(parent)) << line;
      if (j.contains("component")) {
        EXPECT_EQ(node["kind"], "component");
        components.insert(piece["index"].get<int>());
        continue;
      }
      ASSERT_TRUE(bodiesById.count(node["id"])) << line;
      const json& final = bodiesById[node["id"]];
      EXPECT_EQ(node["geom"], final["geom"]);
      EXPECT_EQ(node["matrix"], final["matrix"]);
      EXPECT_EQ(node["color"], final["color"]);
      told.insert(node["id"].get<std::string>());
      const std::string geom = node["geom"];
      ASSERT_EQ(piece["files"].size(), 2u) << line;
      EXPECT_EQ(piece["files"][0]["name"], "geom-" + geom + ".glb");
      EXPECT_EQ(piece["files"][1]["name"], "topo-" + geom + ".json");
      for (const json& f : piece["files"]) {
        const std::string bytes = readFile(out + "/" + f["name"].get<std::string>());
        EXPECT_EQ(f["bytes"].get<std::uint64_t>(), bytes.size()) << f["name"];
        EXPECT_EQ(f["sha256"], sha256(bytes)) << f["name"];
      }
      for (int k = 0; k < 3; ++k) {
        box[k] = std::min(box[k], piece["box"][k].get<double>());
        box[k + 3] = std::max(box[k + 3], piece["box"][k + 3].get<double>());
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(told.size(), bodiesById.size());
    EXPECT_EQ(static_cast<int>(told.size()), manifest["counts"]["bodies"].get<int>());
    for (int k = 0; k < 3; ++k) {
      const double slack = 1e-9 * (1 + std::abs(box[k]) + std::abs(box[k + 3]));
      EXPECT_LE(box[k], manifest["bbox"][k].get<double>() + slack) << k;
      EXPECT_GE(box[k + 3], manifest["bbox"][k + 3].get<double>() - slack) << k;
    }
  }
}

namespace {

// The ids from the structure node at index up to its root.
std::vector<std::string> structureAncestors(const json& nodes, int index)
{
  std::vector<std::string> ids;
  for (int at = nodes[index]["parent"]; at >= 0; at = nodes[at]["parent"])
    ids.push_back(nodes[at]["id"]);
  return ids;
}

}  // namespace

// A host can show the whole tree before the first body is exported: one structure line, after the
// reading, before any component or body line, that holds every node tree.json will have under the
// same id, kind and names, below the same ancestors (the tidy-up only drops needless levels), and
// every body the walk tells of.
TEST(Progress, TheStructureComesBeforeTheBodiesAndHoldsTheTree)
{
  std::vector<std::string> models;
  for (const char* name : {"nested.step", "multi-solid.step", "shells-faces.step", "colours.step"})
    models.push_back(fixturePath(name));
  // Levels the tidy-up drops, whole UTF-8 names beside 7-bit ones, and unnamed parts.
  for (const char* name : {"hall-endstop-pcb.step", "cover-assembly-cp1251.step",
                           "names-x2-escapes.stp", "adxl-mount-depth6.step"})
    if (!sharedModel(name).empty())
      models.push_back(sharedModel(name));
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    const std::string out = scratchDir() + "/out";
    RunResult r = runConverter({model, out, "--progress-json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json structure;
    bool building = false, treeLineBefore = false;
    std::set<std::string> toldBodies, toldComponents;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
      const json j = json::parse(line);
      if (j.contains("stage"))
        building = building || j["stage"] == "building";
      if (j.contains("structure")) {
        EXPECT_TRUE(structure.is_null()) << "a second structure line";
        EXPECT_TRUE(building) << "the structure comes once the reading has ended";
        structure = j["structure"]["nodes"];
      }
      if (j.contains("body") || j.contains("component"))
        treeLineBefore = treeLineBefore || structure.is_null();
      if (j.contains("body"))
        toldBodies.insert(j["body"]["node"]["id"].get<std::string>());
      if (j.contains("component"))
        toldComponents.insert(j["component"]["node"]["id"].get<std::string>());
    }
    ASSERT_TRUE(structure.is_array());
    EXPECT_FALSE(treeLineBefore);

    std::map<std::string, int> at;
    for (size_t i = 0; i < structure.size(); ++i) {
      const json& n = structure[i];
      EXPECT_LT(n["parent"].get<int>(), static_cast<int>(i));
      EXPECT_GE(n["parent"].get<int>(), -1);
      EXPECT_TRUE(at.emplace(n["id"].get<std::string>(), static_cast<int>(i)).second) << n["id"];
    }
    const json tree = json::parse(readFile(out + "/tree.json"))["nodes"];
    size_t treeBodies = 0, structureBodies = 0;
    for (const json& n : structure)
      structureBodies += n["kind"] == "body";
    for (const json& n : tree) {
      ASSERT_TRUE(at.count(n["id"])) << n.dump();
      const json& s = structure[at[n["id"]]];
      EXPECT_EQ(s["kind"], n["kind"]) << n["id"];
      EXPECT_EQ(s["name"], n["name"]) << n["id"];
      EXPECT_EQ(s.value("label", ""), n.value("label", "")) << n["id"];
      const int parent = n["parent"];
      const std::vector<std::string> above = structureAncestors(structure, at[n["id"]]);
      if (parent < 0) {
        for (const std::string& id : above)
          EXPECT_EQ(std::count_if(tree.begin(), tree.end(), [&](const json& t) { return t["id"] == id; }), 0)
              << "a root of the tree lies below " << id;
      } else {
        EXPECT_NE(std::find(above.begin(), above.end(), tree[parent]["id"]), above.end()) << n["id"];
      }
      treeBodies += n["kind"] == "body";
    }
    EXPECT_EQ(structureBodies, treeBodies) << "every body of these models gets triangles";
    for (const std::string& id : toldBodies)
      EXPECT_EQ(structure[at.at(id)]["kind"], "body") << id;
    for (const std::string& id : toldComponents)
      EXPECT_EQ(structure[at.at(id)]["kind"], "component") << id;
  }
}

TEST(Progress, ThePackageIsTheSameWithAndWithoutProgressLines)
{
  std::string model = sharedModel("hall-endstop-pcb.step");
  if (model.empty())
    model = fixturePath("nested.step");
  const std::string dir = scratchDir();
  ASSERT_EQ(runConverter({model, dir + "/quiet"}).status, 0);
  ASSERT_EQ(runConverter({model, dir + "/told", "--progress-json"}).status, 0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir + "/quiet")) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(readFile(entry.path().string()), readFile(dir + "/told/" + name)) << name;
    ++files;
  }
  EXPECT_EQ(files, static_cast<int>(std::distance(fs::directory_iterator(dir + "/told"),
                                                  fs::directory_iterator())));
  EXPECT_GT(files, 3);
}

// Mesh lines stay below the whole percent of the next body line, which is therefore written as
// it always was; lines of an earlier step that come late are dropped.
TEST(Progress, NewLinesNeverTakeThePercentOfAnOldLine)
{
  // In-process cases start from the values a run starts with.
  gProgress = true;
  gLastPct = -1;
  gBodiesDone = 0;
  gBodiesTotal = 2;
  testing::internal::CaptureStdout();
  progress("reading", 2);
  progressRead(50, 100);
  progressRead(100, 100);
  progressParse(40, 80);
  progressParse(80, 80);
  progressEntities(0.5);
  progressTransfer(0.5, 3, 6);
  progressRead(100, 100);
  progressParse(80, 80);
  progress("building", 30);
  progressFaces(0.9, 5, 6);
  progressFaces(0.99, 5, 6);
  progressFaces(1.0, 6, 6);
  gBodiesDone = 1;
  progress("building", 62.5);
  progressFaces(0.5, 1, 2);
  gBodiesDone = 2;
  progress("building", 95);
  progressFaces(0.5, 1, 2);
  progressFinish(96);
  progressFinish(96);
  progressFinish(99);
  progress("done", 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "{\"stage\":\"reading\",\"percent\":2,\"done\":0,\"total\":2}\n"
            "{\"stage\":\"reading\",\"percent\":3,\"done\":0,\"total\":2,\"step\":\"read\","
            "\"at\":50,\"of\":100}\n"
            "{\"stage\":\"reading\",\"percent\":5,\"done\":0,\"total\":2,\"step\":\"read\","
            "\"at\":100,\"of\":100}\n"
            "{\"stage\":\"reading\",\"percent\":6,\"done\":0,\"total\":2,\"step\":\"parse\","
            "\"at\":40,\"of\":80}\n"
            "{\"stage\":\"reading\",\"percent\":8,\"done\":0,\"total\":2,\"step\":\"parse\","
            "\"at\":80,\"of\":80}\n"
            "{\"stage\":\"reading\",\"percent\":9,\"done\":0,\"total\":2,\"step\":\"entities\"}\n"
            "{\"stage\":\"reading\",\"percent\":20,\"done\":0,\"total\":2,\"step\":\"transfer\","
            "\"at\":3,\"of\":6}\n"
            "{\"stage\":\"building\",\"percent\":30,\"done\":0,\"total\":2}\n"
            "{\"stage\":\"building\",\"percent\":59,\"done\":0,\"total\":2,\"step\":\"mesh\","
            "\"at\":5,\"of\":6}\n"
            "{\"stage\":\"building\",\"percent\":62,\"done\":1,\"total\":2}\n"
            "{\"stage\":\"building\",\"percent\":78,\"done\":1,\"total\":2,\"step\":\"mesh\","
            "\"at\":1,\"of\":2}\n"
            "{\"stage\":\"building\",\"percent\":95,\"done\":2,\"total\":2}\n"
            "{\"stage\":\"building\",\"percent\":96,\"done\":2,\"total\":2,\"step\":\"finish\"}\n"
            "{\"stage\":\"building\",\"percent\":99,\"done\":2,\"total\":2,\"step\":\"finish\"}\n"
            "{\"stage\":\"done\",\"percent\":100,\"done\":2,\"total\":2}\n");
}

TEST(Progress, NothingIsWrittenWithoutTheFlag)
{
  gProgress = false;
  gLastPct = -1;
  testing::internal::CaptureStdout();
  progress("reading", 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gLastPct, -1);
}
