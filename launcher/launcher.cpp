// The program a user starts to open the desktop application. It has no window and no
// console: it checks that its own folder holds the Node.js runtime and the application's
// entry script, starts the runtime on that script in the background and ends at once.
// Anything that keeps it from doing so is shown in one error message box.
#include <windows.h>

#include <wchar.h>

#include "folder.h"

namespace {

const DWORD kLineCapacity = 12288;
static_assert(2 * kPathCapacity + 4 <= kLineCapacity, "two quoted paths and a space fit in a line");

const wchar_t kNoFolder[] = L"KESTRO could not find its own folder.";
const wchar_t kIncomplete[] =
    L"KESTRO is incomplete: runtime\\node.exe or app\\launch.mjs is missing. "
    L"Copy the whole KESTRO folder again.";
const wchar_t kNotStarted[] = L"KESTRO could not start its runtime (runtime\\node.exe).";

wchar_t dir[kPathCapacity];
wchar_t node[kPathCapacity];
wchar_t script[kPathCapacity];
wchar_t line[kLineCapacity];

int showError(const wchar_t* text)
{
    MessageBoxW(nullptr, text, L"KESTRO", MB_OK | MB_ICONERROR);
    return 1;
}

bool findOwnFolder()
{
    return cutToFolder(dir, GetModuleFileNameW(nullptr, dir, kPathCapacity));
}

bool exists(const wchar_t* path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

void appendQuoted(const wchar_t* path)
{
    wcscat(line, L"\"");
    wcscat(line, path);
    wcscat(line, L"\"");
}

bool startRuntime()
{
    line[0] = L'\0';
    appendQuoted(node);
    wcscat(line, L" ");
    appendQuoted(script);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(node, line, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, dir,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    if (!findOwnFolder())
        return showError(kNoFolder);
    wcscpy(node, dir);
    wcscat(node, kNodeTail);
    wcscpy(script, dir);
    wcscat(script, kScriptTail);
    if (!exists(node) || !exists(script))
        return showError(kIncomplete);
    if (!startRuntime())
        return showError(kNotStarted);
    return 0;
}
