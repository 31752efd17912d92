/*
 * Tells UTF-8 from two Windows code pages in one pass over the bytes. scanBytes feeds them one by
 * one into a ByteScan, and codePageOf draws the verdict from its counters once the text has ended.
 * Since the state carries over between calls, pieces of a text must be scanned in their order.
 */
#include "run/codepage.h"

namespace {

bool asciiLetter(unsigned char c)
{
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Leads of well-formed sequences only: C0, C1 and F5 up never start one.
int continuationsAfter(unsigned char lead)
{
  if (lead >= 0xC2 && lead <= 0xDF)
    return 1;
  if (lead >= 0xE0 && lead <= 0xEF)
    return 2;
  if (lead >= 0xF0 && lead <= 0xF4)
    return 3;
  return -1;
}

void checkUtf8(ByteScan& scan, unsigned char c)
{
  if (c < 0x80) {
    if (scan.pending > 0)
      scan.utf8 = false;
    scan.pending = 0;
  } else if (scan.pending > 0) {
    if ((c & 0xC0) == 0x80)
      --scan.pending;
    else
      scan.utf8 = false;
  } else {
    scan.pending = continuationsAfter(c);
    if (scan.pending < 0)
      scan.utf8 = false;
  }
}

}  // namespace

void scanBytes(ByteScan& scan, const char* bytes, size_t n)
{
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (scan.utf8)
      checkUtf8(scan, c);
    // A high byte between two letters counts once: it is counted for the letter before it, and
    // lastCounted then keeps the letter after it from counting it again.
    bool counted = false;
    if (c >= 0x80) {
      ++scan.high;
      counted = asciiLetter(scan.last);
    } else if (asciiLetter(c) && scan.last >= 0x80 && !scan.lastCounted) {
      ++scan.besideLatin;
    }
    if (counted)
      ++scan.besideLatin;
    scan.last = c;
    scan.lastCounted = counted;
  }
}

Resource_FormatType codePageOf(const ByteScan& scan)
{
  // A sequence cut off by the end of the text leaves pending above 0 while utf8 is still true.
  if (scan.utf8 && scan.pending == 0)
    return Resource_FormatType_UTF8;
  // With 5 high bytes, 3 beside letters give 6 > 5 and Windows-1252; a tie goes to Windows-1251.
  return scan.besideLatin * 2 > scan.high ? Resource_FormatType_CP1252 : Resource_FormatType_CP1251;
}

Resource_FormatType codePageOfText(const FileText& file)
{
  ByteScan scan;
  // The mark is well-formed UTF-8, yet three bytes from 0x80 up where the text is not.
  scanBytes(scan, "\xEF\xBB\xBF", file.byteOrderMark);
  scanBytes(scan, file.text.data(), file.text.size());
  return codePageOf(scan);
}

std::string codePageName(Resource_FormatType codePage)
{
  switch (codePage) {
    case Resource_FormatType_CP1251:
      return "Windows-1251 (Cyrillic)";
    case Resource_FormatType_CP1252:
      return "Windows-1252 (Western European)";
    default:
      return "UTF-8";
  }
}
