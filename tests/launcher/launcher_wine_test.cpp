// The real launcher.exe under wine, each case in an application folder of its own. What is
// checked is what a user and the runtime would see: the message box, the exit status, and
// the command line and working directory the runtime was started with.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "open_program.h"

namespace fs = std::filesystem;

namespace {

const char kIncomplete[] = "KESTRO is incomplete: runtime\\node.exe or app\\launch.mjs is missing. "
                           "Copy the whole KESTRO folder again.";
const char kNotStarted[] = "KESTRO could not start its runtime (runtime\\node.exe).";

enum class Runtime { missing, fake, notAProgram };

// An application folder as a user would unpack it, complete or not.
fs::path makeFolder(const std::string& name, Runtime runtime, bool script,
                    const std::string& launcherName = "launcher.exe")
{
    fs::path folder = fs::path(WORK_DIR) / "folders" / name;
    fs::remove_all(folder);
    fs::create_directories(folder / "runtime");
    fs::create_directories(folder / "app");
    fs::copy_file(LAUNCHER_EXE, folder / launcherName);
    if (runtime == Runtime::fake)
        fs::copy_file(FAKE_NODE, folder / "runtime" / "node.exe");
    if (runtime == Runtime::notAProgram)
        std::ofstream(folder / "runtime" / "node.exe") << "this is not a program\n";
    if (script)
        std::ofstream(folder / "app" / "launch.mjs") << "import './main.mjs';\n";
    return folder;
}

// The fake runtime's record of how it was started, once it has written one; wine on a machine busy
// with other tests can take minutes to start a program.
std::string awaitRecord(const fs::path& folder)
{
    fs::path record = folder / "runtime" / "record.txt";
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::ifstream in(record);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string expectedRecord(const fs::path& folder)
{
    std::string dir = windowsPath(folder);
    return "command line: \"" + dir + "\\runtime\\node.exe\" \"" + dir + "\\app\\launch.mjs\"\n"
         + "directory: " + dir + "\n"
         + "console: yes\n"
         + "console window: no\n";
}

class WineTest : public testing::Test {
protected:
    static fs::path prefix()
    {
        return fs::path(WORK_DIR) / ("prefix-" + std::string(testing::UnitTest::GetInstance()
                                                                 ->current_test_suite()->name()));
    }

    static void SetUpTestSuite()
    {
        std::string log;
        ready = createPrefix(prefix(), log);
        if (!ready)
            std::fprintf(stderr, "wine prefix not created:\n%s\n", log.c_str());
    }

    static void TearDownTestSuite()
    {
        removePrefix(prefix());
    }

    void SetUp() override
    {
        ASSERT_TRUE(ready) << "no wine prefix";
    }

    static bool ready;
};

bool WineTest::ready = false;

class LauncherStarts : public WineTest {};
class LauncherRefuses : public WineTest {};

// The launcher must end while the runtime still runs: the fake runtime waits for a release
// file, so a launcher that waited for it would not end within open-launcher's time.
void expectStarted(const fs::path& folder, const Report& report)
{
    EXPECT_EQ(report.status, "0") << report.output;
    EXPECT_TRUE(report.boxes.empty()) << report.output;
    EXPECT_EQ(awaitRecord(folder), expectedRecord(folder));
    std::ofstream(folder / "runtime" / "release");
}

TEST_F(LauncherStarts, RuntimeOnScriptFromFoldersWithSpacesAndNonAsciiNames)
{
    for (const char* name : {"Program Files/KESTRO Viewer", "Entwürfe/Prüfstand Ωmega 模型"}) {
        SCOPED_TRACE(name);
        fs::path folder = makeFolder(name, Runtime::fake, true);
        expectStarted(folder, openProgram(folder / "launcher.exe", {}));
    }
}

TEST_F(LauncherStarts, RenamedLauncherPassesNoArgumentsOn)
{
    fs::path folder = makeFolder("renamed", Runtime::fake, true, "Start KESTRO.exe");
    expectStarted(folder, openProgram(folder / "Start KESTRO.exe", {"--inspect", "C:\\other script.mjs"}));
}

struct Refusal {
    const char* name;
    Runtime runtime;
    bool script;
    const char* text;
};

TEST_F(LauncherRefuses, IncompleteOrUnstartableFolderWithOneErrorBox)
{
    const Refusal cases[] = {
        {"no runtime", Runtime::missing, true, kIncomplete},
        {"nothing", Runtime::missing, false, kIncomplete},
        {"no script", Runtime::fake, false, kIncomplete},
        {"runtime not a program", Runtime::notAProgram, true, kNotStarted},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = makeFolder(c.name, c.runtime, c.script);
        Report report = openProgram(folder / "launcher.exe", {});
        ASSERT_EQ(report.boxes.size(), 1u) << report.output;
        EXPECT_EQ(report.boxes[0].title, "KESTRO");
        EXPECT_EQ(report.boxes[0].text, c.text);
        EXPECT_EQ(report.boxes[0].icon, "error");
        EXPECT_EQ(report.boxes[0].buttons, "OK");
        EXPECT_EQ(report.status, "1") << report.output;
        EXPECT_FALSE(fs::exists(folder / "runtime" / "record.txt"));
    }
}

// Wine's file trace shows every existence check the launcher makes.
TEST_F(LauncherRefuses, ScriptNotLookedUpWithoutRuntime)
{
    fs::path folder = makeFolder("no runtime traced", Runtime::missing, true);
    Report report = openProgram(folder / "launcher.exe", {}, {{"WINEDEBUG", "-all,trace+file"}});
    EXPECT_EQ(report.status, "1") << report.output;
    EXPECT_NE(report.errors.find("GetFileAttributesW"), std::string::npos) << report.errors;
    EXPECT_NE(report.errors.find("runtime\\\\node.exe"), std::string::npos) << report.errors;
    EXPECT_EQ(report.errors.find("launch.mjs"), std::string::npos);
}

}
