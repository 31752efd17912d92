#include "run/run.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* w)
{
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

}  // namespace

// Windows hands a narrow main its arguments in the system code page, which cannot spell most
// file names; the wide arguments are turned into UTF-8, the converter's encoding for paths.
int wmain(int argc, wchar_t** argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i)
    args.push_back(utf8(argv[i]));
  std::vector<char*> ptrs;
  for (std::string& a : args)
    ptrs.push_back(&a[0]);
  ptrs.push_back(nullptr);
  return runConversion(argc, ptrs.data());
}
#else
int main(int argc, char** argv)
{
  return runConversion(argc, argv);
}
#endif
