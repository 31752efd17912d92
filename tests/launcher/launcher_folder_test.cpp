// The launcher's rule for its own folder. Paths near the buffers' capacity cannot be made
// under wine, which starts no program from a path longer than 259 characters, so the rule
// is checked here on the paths GetModuleFileNameW could hand it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>

#include "folder.h"

namespace {

// A module path whose folder is `folderLength` units long, in a buffer as the launcher has it.
std::wstring modulePath(size_t folderLength, const std::wstring& file = L"launcher.exe")
{
    std::wstring folder = L"C:";
    while (folder.size() < folderLength)
        folder += std::wstring(L"\\") + std::wstring(std::min<size_t>(100, folderLength - folder.size() - 1), L'd');
    return folder + L"\\" + file;
}

struct Cut {
    bool ok;
    std::wstring folder;
};

Cut cut(std::wstring path, unsigned long length)
{
    path.resize(kPathCapacity, L'\0');
    bool ok = cutToFolder(path.data(), length);
    return {ok, path.c_str()};
}

TEST(LauncherFolder, CutsTheExecutableNameOff)
{
    std::wstring path = L"D:\\Apps\\Viewer\\launcher.exe";
    Cut result = cut(path, path.size());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.folder, L"D:\\Apps\\Viewer");
}

TEST(LauncherFolder, RejectsAFailedOrTruncatedPathAndOneWithoutBackslash)
{
    EXPECT_FALSE(cut(L"", 0).ok);
    std::wstring truncated = modulePath(kPathCapacity).substr(0, kPathCapacity - 1);
    EXPECT_FALSE(cut(truncated, kPathCapacity).ok);
    EXPECT_FALSE(cut(L"launcher.exe", 12).ok);
}

// The longest folder is the one that still takes "\runtime\node.exe" and the terminating
// zero in a buffer of kPathCapacity; one unit more and the runtime's path would overrun it.
TEST(LauncherFolder, AcceptsOnlyFoldersThatLeaveRoomForBothTails)
{
    size_t longest = kPathCapacity - std::wcslen(kNodeTail) - 1;
    for (size_t length : {longest - 1, longest, longest + 1, longest + 2, longest + 4}) {
        SCOPED_TRACE(length);
        std::wstring path = modulePath(length);
        ASSERT_LT(path.size(), kPathCapacity);
        Cut result = cut(path, path.size());
        EXPECT_EQ(result.ok, length <= longest);
        if (result.ok) {
            EXPECT_EQ(result.folder.size(), length);
            EXPECT_LT(result.folder.size() + std::wcslen(kNodeTail), kPathCapacity);
            EXPECT_LT(result.folder.size() + std::wcslen(kScriptTail), kPathCapacity);
        }
    }
}

}
