// The launcher's folder: where it looks for the runtime and the application script.
// Plain wide-character code with no Windows header, so the rules can be tested anywhere.
#pragma once

// Capacity of every path buffer, in UTF-16 units with the terminating zero.
const unsigned long kPathCapacity = 4096;

extern const wchar_t kNodeTail[];    // "\runtime\node.exe"
extern const wchar_t kScriptTail[];  // "\app\launch.mjs"

// Cuts `path`, the executable's full path as GetModuleFileNameW wrote it (`length` units
// into a buffer of kPathCapacity), to its folder without a trailing backslash. False when
// the path was cut short or has no backslash, and when the folder leaves no room for
// either tail in a buffer of kPathCapacity.
bool cutToFolder(wchar_t* path, unsigned long length);
