// The names a reading of the file's bytes as UTF-8 gives: before code pages were told apart, the
// tree's 7-bit names came from that reading, and hosts rely on them. Where the file is read in
// another code page, its names are read once more through the kernel's reader as UTF-8, as the
// raw bytes they were in the file.
#pragma once

#include <TCollection_ExtendedString.hxx>
#include <TDF_Label.hxx>

// Reads every name below root that has a character beyond 7 bits again as UTF-8, from the bytes of
// gSourceCodePage (base/model.h) it came from; does nothing when that is UTF-8.
void learnUtf8Readings(const TDF_Label& root);

// What the reading as UTF-8 made of a name learnt above; null for any other text.
const TCollection_ExtendedString* utf8Reading(const TCollection_ExtendedString& text);
