// The Windows converter under wine, held against the native build: the same package, byte for
// byte, from the same model, the same exit statuses and error lines on bad input, and non-ASCII file names. Each test
// program run (one per suite) makes a wine prefix of its own under the build tree and removes it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <vector>

#include "wine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Bounds one run of either converter.
const char kRunSeconds[] = "300";

std::string readAll(const fs::path& path)
{
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

Result runNative(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {NATIVE_CONVERTER};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, kRunSeconds);
}

// Paths among the arguments are given as wine names them, as a Windows user would type them.
// `pinning`, when given, is a command that runs wine on fewer CPUs.
Result runWindows(const std::vector<std::string>& args, const std::vector<std::string>& pinning = {})
{
  std::vector<std::string> argv = pinning;
  argv.insert(argv.end(), {WINE, WINDOWS_CONVERTER});
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, kRunSeconds);
}

// Runs the rest of a command line on one of the CPUs this process may use.
std::vector<std::string> onOneCpu()
{
  cpu_set_t set;
  int cpu = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0)
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &set))
      ++cpu;
  return {"taskset", "-c", std::to_string(cpu)};
}

// Lines wine itself writes to a program's standard error (its loader's warnings about address
// ranges, its server's notices) are not the program's: they come with a bare LF.
bool isWinesOwnLine(const std::string& line)
{
  for (const char* prefix : {"preloader: ", "wine: ", "wineserver: ", "wine client error"})
    if (line.rfind(prefix, 0) == 0)
      return true;
  // A debug channel's message: "0024:err:module:...".
  return line.size() > 5 && line[4] == ':' &&
         std::all_of(line.begin(), line.begin() + 4, [](char c) { return std::isxdigit(c); });
}

// Windows writes standard output and standard error as text: every line feed arrives as CR LF.
// Returns the text with LF alone, without wine's own lines, or "<bare LF>" and the text when some
// other line feed came without its CR.
std::string fromWindowsText(const std::string& text)
{
  std::string plain;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos) {
      plain += line;
    } else if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      plain += line + "\n";
    } else if (!isWinesOwnLine(line)) {
      return "<bare LF> in: " + text;
    }
  }
  return plain;
}

class WinePrefix : public ::testing::Environment {
 public:
  explicit WinePrefix(fs::path prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override
  {
    // A Western system (code page 1252) on a UTF-8 host, whose file names wine passes on intact;
    // that code page cannot spell Cyrillic or Chinese names.
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    std::string log;
    ASSERT_TRUE(createPrefix(prefix_, log)) << log;
  }

  void TearDown() override
  {
    removePrefix(prefix_);
  }

 private:
  fs::path prefix_;
};

// A fresh folder for one test case.
fs::path scratch(const std::string& name)
{
  fs::path dir = fs::path(WORK_DIR) / "scratch" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::vector<std::string> listing(const fs::path& dir)
{
  std::vector<std::string> names;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Where two GLB files first differ: the accessor, element and both values when the byte lies in
// an accessor's data, else the byte offset.
std::string firstGlbDifference(const std::string& native, const std::string& windows)
{
  size_t at = 0;
  while (at < native.size() && at < windows.size() && native[at] == windows[at])
    ++at;
  std::ostringstream where;
  where.precision(17);
  where << "byte " << at;
  std::uint32_t jsonLength = 0;
  if (native.size() < 20 || native.size() != windows.size())
    return where.str() + ", lengths " + std::to_string(native.size()) + " and " + std::to_string(windows.size());
  std::memcpy(&jsonLength, native.data() + 12, 4);
  const size_t binStart = 20 + size_t(jsonLength) + 8;
  if (at < binStart)
    return where.str() + " (header or JSON chunk)";
  const auto doc = nlohmann::json::parse(native.substr(20, jsonLength), nullptr, false);
  if (doc.is_discarded())
    return where.str();
  for (size_t i = 0; i < doc["accessors"].size(); ++i) {
    const auto& accessor = doc["accessors"][i];
    const auto& view = doc["bufferViews"][accessor["bufferView"].get<size_t>()];
    const size_t start = binStart + view.value("byteOffset", size_t(0)) + accessor.value("byteOffset", size_t(0));
    const size_t size = accessor["componentType"] == 5123 ? 2 : 4;
    const size_t components = accessor["type"] == "VEC3" ? 3 : accessor["type"] == "VEC2" ? 2 : 1;
    if (at < start || at >= start + accessor["count"].get<size_t>() * components * size)
      continue;
    const size_t value = (at - start) / size, offset = start + value * size;
    where << ", accessor " << i << " element " << value / components << " component " << value % components;
    if (accessor["componentType"] == 5126) {
      float a, b;
      std::memcpy(&a, native.data() + offset, 4);
      std::memcpy(&b, windows.data() + offset, 4);
      where << ": native " << a << ", windows " << b;
    }
  }
  return where.str();
}

// Compares the package in `windows` with the native one in `native`, byte for byte. Returns "" when
// they are the same, else the first difference found.
std::string comparePackages(const fs::path& native, const fs::path& windows)
{
  // A GLB that differs has another id and so other file names: the manifests pair the files.
  const auto n = nlohmann::json::parse(readAll(native / "manifest.json"), nullptr, false);
  const auto w = nlohmann::json::parse(readAll(windows / "manifest.json"), nullptr, false);
  if (n.is_discarded() || w.is_discarded())
    return "a manifest is missing or not JSON";
  for (size_t i = 0; i < n["chunks"].size() && i < w["chunks"].size(); ++i) {
    const std::string nName = n["chunks"][i]["name"], wName = w["chunks"][i]["name"];
    if (nName != wName && fs::path(nName).extension() == ".glb")
      return nName + " is " + wName + " on Windows, differing at " +
             firstGlbDifference(readAll(native / nName), readAll(windows / wName));
  }
  const std::vector<std::string> names = listing(native);
  if (listing(windows) != names)
    return "the folders list other files";
  for (const std::string& name : names) {
    const std::string a = readAll(native / name), b = readAll(windows / name);
    if (a == b)
      continue;
    if (fs::path(name).extension() == ".glb")
      return name + " differs at " + firstGlbDifference(a, b);
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
      ++at;
    const size_t from = at < 60 ? 0 : at - 60;
    return name + " differs at byte " + std::to_string(at) + ": native ..." + a.substr(from, 100) +
           "..., windows ..." + b.substr(from, 100) + "...";
  }
  return "";
}

// The progress lines that do not depend on timing: the lines of faces meshed follow whichever
// body the walk happens to wait for, and those of the kernel's entities are estimated from the
// clock.
std::string timelessProgressLines(const std::string& out)
{
  std::istringstream lines(out);
  std::string kept, line;
  while (std::getline(lines, line))
    if (line.find("\"step\":\"mesh\"") == std::string::npos &&
        line.find("\"step\":\"entities\"") == std::string::npos)
      kept += line + "\n";
  return kept;
}

Result convertNative(const fs::path& model, const fs::path& out)
{
  return runNative({model.string(), out.string(), "--progress-json"});
}

// Converts `model` with the Windows build into `out`, with progress lines, and compares everything
// it gives with the native run `native`, its package with the one in `expected` unless that is
// empty. A model the native build refuses gives no package, only its status and error line.
void compareWithNative(const fs::path& model, const Result& native, const fs::path& expected,
                       const fs::path& out, const std::vector<std::string>& pinning = {})
{
  SCOPED_TRACE(model.filename().string() + (pinning.empty() ? "" : " on one CPU"));
  Result windows = runWindows({windowsPath(model), windowsPath(out), "--progress-json"}, pinning);
  EXPECT_EQ(windows.status, native.status) << windows.err;
  EXPECT_EQ(fromWindowsText(windows.err), native.err);
  EXPECT_EQ(timelessProgressLines(fromWindowsText(windows.out)), timelessProgressLines(native.out));
  if (expected.empty())
    return;
  if (native.status != 0) {
    EXPECT_EQ(listing(out), listing(expected));
    return;
  }
  const std::string difference = comparePackages(expected, out);
  std::cout << "[ package  ] " << model.filename().string() << (pinning.empty() ? "" : " (one CPU)")
            << " against " << expected.filename().string() << ": "
            << (difference.empty() ? "identical" : difference) << std::endl;
  EXPECT_EQ(difference, "");
}

// Converts one model with both builds, with progress lines, and compares everything they give.
void convertAndCompare(const fs::path& model, const fs::path& dir)
{
  Result native = convertNative(model, dir / "native");
  EXPECT_EQ(native.status, 0) << native.err;
  compareWithNative(model, native, dir / "native", dir / "windows");
}

std::vector<fs::path> fixtureModels()
{
  std::vector<fs::path> models;
  for (const auto& e : fs::directory_iterator(FIXTURE_DIR))
    if (e.path().extension() == ".step")
      models.push_back(e.path());
  std::sort(models.begin(), models.end());
  return models;
}

TEST(WindowsPackages, SampleMatchesNative)
{
  convertAndCompare(SAMPLE_MODEL, scratch("sample"));
}

TEST(WindowsPackages, FixturesMatchNative)
{
  const std::vector<fs::path> models = fixtureModels();
  ASSERT_FALSE(models.empty()) << "no fixtures in " << FIXTURE_DIR;
  for (const fs::path& model : models)
    convertAndCompare(model, scratch("fixture-" + model.stem().string()));
}

// Every real model of the shared folder, on all CPUs and on one: the same statuses, error lines
// and progress as the native build, and its packages byte for byte.
TEST(WindowsSharedModels, MatchNativeOnAllCpusAndOnOne)
{
  if (!fs::is_directory(SHARED_MODELS))
    GTEST_SKIP() << "the shared models folder " << SHARED_MODELS << " is not there";
  std::vector<fs::path> models;
  for (const auto& e : fs::directory_iterator(SHARED_MODELS))
    if (e.path().extension() == ".step" || e.path().extension() == ".stp")
      models.push_back(e.path());
  std::sort(models.begin(), models.end());
  ASSERT_FALSE(models.empty()) << "no models in " << SHARED_MODELS;
  for (const fs::path& model : models) {
    const fs::path dir = scratch("shared-" + model.stem().string());
    const Result native = convertNative(model, dir / "native");
    compareWithNative(model, native, dir / "native", dir / "windows");
    compareWithNative(model, native, dir / "native", dir / "windows-one-cpu", onOneCpu());
    fs::remove_all(dir);
  }
}

// Non-ASCII input and output names: a narrow main would get them in the code page, which cannot
// spell them; the manifest names the source in UTF-8.
TEST(WindowsCommandLine, NamesOutsideTheCodePage)
{
  const fs::path dir = scratch("unicode");
  const fs::path input = dir / u8"тест 测试.step";
  fs::copy_file(SAMPLE_MODEL, input);
  Result native = runNative({input.string(), (dir / u8"родной 本机").string()});
  Result windows = runWindows({windowsPath(input), windowsPath(dir / u8"вывод 输出" / u8"пакет")});
  ASSERT_EQ(native.status, 0) << native.err;
  ASSERT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(fromWindowsText(windows.err), native.err);
  const std::string manifest = readAll(dir / u8"вывод 输出" / u8"пакет" / "manifest.json");
  EXPECT_NE(manifest.find(u8"\"source\":{\"file\":\"тест 测试.step\""), std::string::npos) << manifest;
  EXPECT_EQ(comparePackages(dir / u8"родной 本机", dir / u8"вывод 输出" / u8"пакет"), "");
}

// Every bad command line and bad input gives the native status and error line, and leaves the
// output folder as the native build leaves it.
TEST(WindowsCommandLine, BadInputAsNative)
{
  const fs::path dir = scratch("bad");
  std::ofstream(dir / "not-step.step") << "This is not a STEP file.\n";
  std::ofstream(dir / "empty.step");
  std::ofstream(dir / "no-shapes.step") << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                                           "FILE_NAME('','',(''),(''),'','','');\n"
                                           "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                                           "ENDSEC;\nEND-ISO-10303-21;\n";
  std::ofstream(dir / "a-file");
  struct Case {
    std::string name;
    std::vector<std::string> inputs;  // paths relative to `dir`, or plain arguments after '='
    int status;
  };
  std::vector<Case> cases = {
      {"no arguments", {}, 2},
      {"input only", {"not-step.step"}, 2},
      {"missing input", {"missing.step", "out-missing"}, 3},
      {"not STEP", {"not-step.step", "out-not-step"}, 3},
      {"empty file", {"empty.step", "out-empty"}, 3},
      {"no shapes", {"no-shapes.step", "out-no-shapes"}, 3},
      {"output is a file", {SAMPLE_MODEL, "a-file"}, 5},
      {"output below a file", {SAMPLE_MODEL, "a-file/out"}, 5},
  };
  // A model whose one body cannot be meshed: the cone read with the arcsecond as its angle unit
  // (the unit test of the native run's errors) is a needle its circles miss.
  std::string cone = readAll(fs::path(TEST_DATA) / "cone-degrees.step");
  const std::string degree = "PLANE_ANGLE_MEASURE(0.0174532925)";
  cone.replace(cone.find(degree), degree.size(), "PLANE_ANGLE_MEASURE(4.8481368E-6)");
  std::ofstream(dir / "no-body.step", std::ios::binary) << cone;
  cases.push_back({"no body", {"no-body.step", "out-no-body"}, 4});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> nativeArgs, windowsArgs;
    for (const std::string& arg : c.inputs) {
      fs::path p = fs::path(arg).is_absolute() ? fs::path(arg) : dir / arg;
      nativeArgs.push_back(p.string());
      windowsArgs.push_back(windowsPath(p));
    }
    Result native = runNative(nativeArgs);
    std::vector<std::string> nativeOutput =
        nativeArgs.size() > 1 ? listing(nativeArgs[1]) : std::vector<std::string>{};
    if (nativeArgs.size() > 1 && fs::is_directory(nativeArgs[1]))
      fs::remove_all(nativeArgs[1]);
    Result windows = runWindows(windowsArgs);
    EXPECT_EQ(native.status, c.status) << native.err;
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(fromWindowsText(windows.err), native.err);
    EXPECT_EQ(windows.out, "");
    if (nativeArgs.size() > 1) {
      EXPECT_EQ(fs::is_directory(nativeArgs[1]), c.status == 3 || c.status == 4);
      EXPECT_EQ(listing(nativeArgs[1]), nativeOutput);
    }
  }
}

// The Windows build's memory kept per thread, in its own test program (thread_heap_test.cpp).
TEST(WindowsCommandLine, MemoryKeptPerThreadHoldsItsContent)
{
  Result r = run({WINE, THREAD_HEAP_TEST}, kRunSeconds);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0 checks failed"), std::string::npos) << r.out;
}

// The maths functions of the Windows build (converter/windows/glibc-math) against those of this
// machine's C library, bit for bit on millions of arguments (math_bits_test.cpp): with the versions
// glibc picks on this processor, and with its SSE2 versions, which GLIBC_TUNABLES makes both pick.
TEST(WindowsMaths, SameBitsAsLinux)
{
  const fs::path dir = scratch("maths");
  for (const char* tunables : {"", "glibc.cpu.hwcaps=-AVX2,-FMA"}) {
    SCOPED_TRACE(std::string("GLIBC_TUNABLES=") + tunables);
    const Environment environment = {{"GLIBC_TUNABLES", tunables}};
    const fs::path table = dir / (std::string(*tunables ? "sse2" : "default") + ".table");
    Result native = run({NATIVE_MATH_BITS_TEST, "write", table.string()}, kRunSeconds, environment);
    ASSERT_EQ(native.status, 0) << native.err;
    Result windows = run({WINE, MATH_BITS_TEST, "compare", windowsPath(table)}, kRunSeconds, environment);
    std::cout << fromWindowsText(windows.out);
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_NE(windows.out.find("\n0 of "), std::string::npos);
  }
  fs::remove_all(dir);
}

// A product structure that comes back on itself made the kernel recurse until the stack ran out;
// the run must end with its error line, as the native build does, and leave no manifest.
TEST(WindowsCommandLine, ProductStructureCycleEndsWithTransferFailed)
{
  const fs::path dir = scratch("cycle");
  std::string nested = readAll(fs::path(FIXTURE_DIR) / "nested.step");
  const std::string link = "'',#380,#411,$);";
  const size_t at = nested.find(link);
  ASSERT_NE(at, std::string::npos) << "nested.step no longer has the link this test turns round";
  nested.replace(at, link.size(), "'',#411,#380,$);");
  std::ofstream(dir / "child-holds-parent.step", std::ios::binary) << nested;
  for (const fs::path& model :
       {dir / "child-holds-parent.step", fs::path(TEST_DATA) / "representation-cycle.step"}) {
    SCOPED_TRACE(model.filename().string());
    const fs::path out = dir / ("out-" + model.stem().string());
    Result native = runNative({model.string(), (dir / "native").string()});
    Result windows = runWindows({windowsPath(model), windowsPath(out)});
    EXPECT_EQ(native.status, 3) << native.err;
    EXPECT_EQ(windows.status, 3) << windows.err;
    EXPECT_EQ(fromWindowsText(windows.err), "{\"error\":\"transfer_failed\"}\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(out / "manifest.json")));
  }
}

// Links planted under names the converter writes are replaced by the new files: the file a link
// points at keeps its content, a dangling link's target is not created, and the package is the
// native one. Left out: a link under manifest.json.tmp, and a link to a file under manifest.json,
// which the converter removes: wine deletes the file a link points at where Windows deletes the
// link, and wine's exclusive create refuses a dangling link that Windows would follow.
TEST(WindowsCommandLine, LinksInTheOutputFolderAreReplacedNotWrittenThrough)
{
  const fs::path dir = scratch("links");
  const fs::path model = fs::path(FIXTURE_DIR) / "single-solid.step";
  Result native = runNative({model.string(), (dir / "native").string()});
  ASSERT_EQ(native.status, 0) << native.err;
  std::string geom, topo;
  for (const std::string& name : listing(dir / "native")) {
    if (name.rfind("geom-", 0) == 0)
      geom = name;
    if (name.rfind("topo-", 0) == 0)
      topo = name;
  }
  ASSERT_FALSE(geom.empty() || topo.empty()) << "no body files in the native package";
  const struct {
    std::string name;
    bool dangling;
  } cases[] = {
      {"tree.json", false}, {geom, false}, {geom, true}, {topo, true}, {"manifest.json", true},
  };
  for (const auto& c : cases) {
    const std::string label = c.name + (c.dangling ? " -> nothing" : " -> a file");
    SCOPED_TRACE(label);
    const fs::path caseDir = scratch("links-" + std::to_string(&c - cases));
    const fs::path out = caseDir / "out", victim = caseDir / "victim", missing = caseDir / "missing";
    fs::create_directories(out);
    std::ofstream(victim) << "keep";
    fs::create_symlink(c.dangling ? missing : victim, out / c.name);
    Result windows = runWindows({windowsPath(model), windowsPath(out)});
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_EQ(readAll(victim), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(missing)));
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << e.path();
    EXPECT_EQ(comparePackages(dir / "native", out), "");
  }
}

// The Windows converter on model into out, with a full pipe as its standard output (and standard
// error thrown away): it stops at its first progress line, which it writes once it holds the
// folder's lock. Returns its process and the pipe's reading end.
std::pair<pid_t, int> startHeld(const fs::path& model, const fs::path& out)
{
  int ends[2];
  if (pipe(ends) != 0)
    return {-1, -1};
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(ends[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  std::string args[] = {WINE, WINDOWS_CONVERTER, windowsPath(model), windowsPath(out),
                        "--progress-json"};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    close(quiet);
    close(ends[0]);
    close(ends[1]);
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), nullptr};
    execvp(argv[0], argv);
    _exit(127);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

bool appears(const fs::path& path)
{
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// While one converter writes into a folder, a second one given the same folder ends with
// write_failed; the lock file goes with the first one, whether it ends by itself or is killed.
TEST(WindowsCommandLine, SecondConverterOnTheSameFolderFails)
{
  const fs::path dir = scratch("two-writers");
  const fs::path model = fs::path(FIXTURE_DIR) / "multi-solid.step";
  ASSERT_EQ(runNative({model.string(), (dir / "native").string()}).status, 0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "first killed" : "first ends by itself");
    const fs::path out = dir / (killed ? "killed" : "out");
    const auto [pid, pipeOut] = startHeld(model, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(appears(out / "kestro-convert.lock"));
    const fs::path other = fs::path(FIXTURE_DIR) / "single-solid.step";
    const Result second = runWindows({windowsPath(other), windowsPath(out)});
    EXPECT_EQ(second.status, 5);
    EXPECT_EQ(fromWindowsText(second.err), "{\"error\":\"write_failed\"}\n");
    if (killed)
      kill(pid, SIGKILL);
    char buf[65536];
    while (read(pipeOut, buf, sizeof buf) > 0) {
    }
    close(pipeOut);
    int status = 0;
    waitpid(pid, &status, 0);
    if (killed) {
      // The system removes the file once the killed process is gone, which wine's server sees a
      // moment later.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      while (fs::exists(out / "kestro-convert.lock") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      EXPECT_FALSE(fs::exists(out / "kestro-convert.lock"));
      const Result next = runWindows({windowsPath(model), windowsPath(out)});
      EXPECT_EQ(next.status, 0) << next.err;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(comparePackages(dir / "native", out), "");
  }
}

}  // namespace

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const std::string filter = ::testing::GTEST_FLAG(filter);
  const std::string suite = filter.substr(0, filter.find('.'));
  ::testing::AddGlobalTestEnvironment(new WinePrefix(fs::path(WORK_DIR) / ("prefix-" + suite)));
  return RUN_ALL_TESTS();
}
