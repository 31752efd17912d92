// The code page of a STEP file's 8-bit text, told from its bytes: some CAD systems write names in
// a Windows code page instead of UTF-8 or the format's escapes.
#pragma once

#include "base/step_text.h"

#include <Resource_FormatType.hxx>

#include <cstddef>
#include <string>

// What a scan of the bytes found so far; scans may continue over pieces of one text.
struct ByteScan {
  int pending = 0;            // continuation bytes still due in the current UTF-8 sequence
  bool utf8 = true;           // every byte from 0x80 up so far is part of well-formed UTF-8
  size_t high = 0;            // bytes from 0x80 up
  size_t besideLatin = 0;     // of those, ones next to an ASCII letter
  unsigned char last = 0;     // the byte before the next one
  bool lastCounted = false;   // the last byte is from 0x80 up and already in besideLatin
};

// Adds n bytes that follow those already scanned.
void scanBytes(ByteScan& scan, const char* bytes, size_t n);

// UTF-8 when the scanned text is ASCII or well-formed UTF-8. Otherwise Windows-1252 when most
// bytes from 0x80 up stand next to an ASCII letter, as accented letters inside Latin words do, else
// Windows-1251, whose Cyrillic letters make words of their own.
Resource_FormatType codePageOf(const ByteScan& scan);

// The code page of what a file holds for the reader, its byte-order mark included.
Resource_FormatType codePageOfText(const FileText& file);

// The code page's name as a warning gives it, e.g. "Windows-1251 (Cyrillic)".
std::string codePageName(Resource_FormatType codePage);
