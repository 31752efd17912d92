// Starts a program the way the Windows shell starts a GUI program (a detached process with
// a working directory of its own, C:\), plays the user for every message box the program
// shows, and prints what happened on standard output, one "key: value" line each:
//   box, then title, text, icon and buttons: a message box it read, then pressed OK on
//   status: the program's exit status, or "timeout" when it ran longer than allowed
// Usage: open-launcher <seconds> <program> [argument...]
#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <set>
#include <string>
#include <vector>

#include "probe.h"

namespace {

struct Box {
    std::wstring title;
    std::wstring text;
    std::wstring icon;
    std::wstring buttons;
};

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Line breaks inside a value are written as \n so every report line stays one line.
void report(const char* key, const std::wstring& value)
{
    std::string text;
    for (char c : utf8(value))
        text += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    std::printf("%s: %s\n", key, text.c_str());
    std::fflush(stdout);
}

std::wstring windowText(HWND window)
{
    wchar_t text[4096] = L"";
    GetWindowTextW(window, text, 4096);
    return text;
}

std::wstring className(HWND window)
{
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

struct Search {
    DWORD process;
    HWND found;
};

BOOL CALLBACK matchDialog(HWND window, LPARAM param)
{
    Search* search = reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search->process || !IsWindowVisible(window) || className(window) != L"#32770")
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND findDialog(DWORD process)
{
    Search search = {process, nullptr};
    EnumWindows(matchDialog, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

BOOL CALLBACK collectChild(HWND window, LPARAM param)
{
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

std::vector<HWND> children(HWND window)
{
    std::vector<HWND> all;
    EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

// The message text is the one visible static control that is not an icon.
Box readBox(HWND dialog)
{
    Box box;
    box.title = windowText(dialog);
    for (HWND child : children(dialog)) {
        if (!IsWindowVisible(child))
            continue;
        std::wstring kind = className(child);
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if (kind == L"Button") {
            box.buttons += (box.buttons.empty() ? L"" : L",") + windowText(child);
        } else if (kind == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
            box.icon = iconOf(dialog, child);
        } else if (kind == L"Static") {
            box.text = windowText(child);
        }
    }
    return box;
}

std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: open-launcher <seconds> <program> [argument...]\n");
        return 2;
    }
    // Plain line feeds, as the tests on the other side of wine expect.
    _setmode(_fileno(stdout), _O_BINARY);
    DWORD allowed = DWORD(_wtoi(argv[1])) * 1000;
    std::wstring line = quoted(argv[2]);
    for (int i = 3; i < argc; ++i)
        line += L" " + quoted(argv[i]);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(argv[2], line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, L"C:\\", &startup,
                        &process)) {
        report("status", L"not started, error " + std::to_wstring(GetLastError()));
        return 1;
    }
    CloseHandle(process.hThread);

    std::set<HWND> answered;
    DWORD started = GetTickCount();
    while (WaitForSingleObject(process.hProcess, 50) == WAIT_TIMEOUT) {
        if (GetTickCount() - started > allowed) {
            TerminateProcess(process.hProcess, 99);
            report("status", L"timeout");
            return 1;
        }
        HWND dialog = findDialog(process.dwProcessId);
        if (!dialog || answered.count(dialog))
            continue;
        answered.insert(dialog);
        Box box = readBox(dialog);
        report("box", L"");
        report("title", box.title);
        report("text", box.text);
        report("icon", box.icon);
        report("buttons", box.buttons);
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), LPARAM(GetDlgItem(dialog, IDOK)));
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    report("status", std::to_wstring(status));
    return 0;
}
