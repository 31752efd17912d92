#include "folder.h"

#include <cwchar>

const wchar_t kNodeTail[] = L"\\runtime\\node.exe";
const wchar_t kScriptTail[] = L"\\app\\launch.mjs";

bool cutToFolder(wchar_t* path, unsigned long length)
{
    // A length of 0 is a failure and one of kPathCapacity a path that did not fit.
    if (length - 1 > kPathCapacity - 2)
        return false;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    if (!slash)
        return false;
    *slash = L'\0';
    // The executable's path fitted, but the folder with a tail appended need not.
    size_t folder = std::wcslen(path);
    return folder + std::wcslen(kNodeTail) < kPathCapacity
        && folder + std::wcslen(kScriptTail) < kPathCapacity;
}
