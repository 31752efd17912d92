#include "wine.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bounds for single wine commands; creating a prefix is the slowest, on a loaded machine too.
const char kPrefixSeconds[] = "300";
const char kRunSeconds[] = "180";
// How long open-launcher lets the launcher run before it calls it hung.
const char kLauncherSeconds[] = "60";

struct Output {
    std::string out;
    std::string err;
};

// Runs `argv` under coreutils' timeout with `extra` added to the environment.
Output run(std::vector<std::string> argv, const char* seconds, const Environment& extra = {})
{
    argv.insert(argv.begin(), {"timeout", "-k", "10", seconds});
    int out[2];
    if (pipe(out) != 0)
        return {"", "pipe failed"};
    fs::path errors = fs::temp_directory_path() / ("launcher-wine-" + std::to_string(getpid()) + ".err");
    pid_t child = fork();
    if (child == 0) {
        for (const auto& [name, value] : extra)
            setenv(name.c_str(), value.c_str(), 1);
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out[1], 1);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        close(err);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    Output output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        output.out.append(buffer, size_t(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream err(errors);
    output.err.assign(std::istreambuf_iterator<char>(err), {});
    fs::remove(errors);
    return output;
}

Report parse(const Output& output)
{
    Report report;
    report.output = output.out + output.err;
    report.errors = output.err;
    std::istringstream lines(output.out);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        std::string key = line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (key == "box")
            report.boxes.emplace_back();
        else if (key == "status")
            report.status = value;
        else if (!report.boxes.empty() && key == "title")
            report.boxes.back().title = value;
        else if (!report.boxes.empty() && key == "text")
            report.boxes.back().text = value;
        else if (!report.boxes.empty() && key == "icon")
            report.boxes.back().icon = value;
        else if (!report.boxes.empty() && key == "buttons")
            report.boxes.back().buttons = value;
    }
    return report;
}

}

bool createPrefix(const fs::path& prefix, std::string& log)
{
    setenv("WINEPREFIX", prefix.c_str(), 1);
    // A run that was stopped from outside may have left processes behind, a message box
    // that waits for ever among them.
    if (fs::exists(prefix))
        run({WINESERVER, "-k"}, kRunSeconds);
    fs::remove_all(prefix);
    fs::create_directories(prefix);
    setenv("WINEARCH", "win64", 1);
    setenv("WINEDEBUG", "-all", 1);
    // Without these wine would offer to download its .NET and HTML engines.
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // The graphics driver has to be chosen before the prefix's first program runs.
    std::ofstream(prefix / "user.reg") << "WINE REGISTRY Version 2\n\n"
                                          "[Software\\\\Wine\\\\Drivers]\n"
                                          "\"Graphics\"=\"null\"\n";
    Output boot = run({WINEBOOT, "-i"}, kPrefixSeconds);
    Output settle = run({WINESERVER, "-w"}, kPrefixSeconds);
    log = boot.out + boot.err + settle.out + settle.err;
    return fs::exists(prefix / "system.reg") && fs::exists(prefix / "drive_c" / "windows");
}

void removePrefix(const fs::path& prefix)
{
    run({WINESERVER, "-k"}, kRunSeconds);
    fs::remove_all(prefix);
}

Report openProgram(const fs::path& program, const std::vector<std::string>& arguments,
                   const Environment& extra)
{
    std::vector<std::string> argv = {WINE, OPEN_LAUNCHER, kLauncherSeconds, windowsPath(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return parse(run(argv, kRunSeconds, extra));
}

std::string windowsPath(const fs::path& path)
{
    std::string name = "Z:" + fs::absolute(path).lexically_normal().string();
    for (char& c : name)
        if (c == '/')
            c = '\\';
    return name;
}
