// Stands in for the Node.js runtime in the launcher's tests. It writes what it was started
// with into record.txt beside itself, then stays alive until a file named release appears
// there (or three minutes have passed), longer than a test waits for its starter to end.
#include <windows.h>

#include <string>

namespace {

std::wstring ownFolder()
{
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring folder(path, n);
    return folder.substr(0, folder.rfind(L'\\'));
}

std::wstring currentDirectory()
{
    wchar_t path[32768];
    DWORD n = GetCurrentDirectoryW(32768, path);
    return std::wstring(path, n);
}

std::string utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring record()
{
    return L"command line: " + std::wstring(GetCommandLineW()) + L"\n"
         + L"directory: " + currentDirectory() + L"\n"
         + L"console: " + (GetConsoleCP() ? L"yes" : L"no") + L"\n"
         + L"console window: " + (GetConsoleWindow() ? L"yes" : L"no") + L"\n";
}

// Written under another name and renamed, so a reader never sees half a record.
void writeRecord(const std::wstring& folder)
{
    std::wstring part = folder + L"\\record.part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    std::string bytes = utf8(record());
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(part.c_str(), (folder + L"\\record.txt").c_str(), MOVEFILE_REPLACE_EXISTING);
}

void awaitRelease(const std::wstring& folder)
{
    std::wstring release = folder + L"\\release";
    for (int i = 0; i < 1800 && GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(100);
}

}

int wmain()
{
    std::wstring folder = ownFolder();
    writeRecord(folder);
    awaitRelease(folder);
    return 0;
}
