// Names and materials that the STEP import attached to document labels, and the test for component
// names that say nothing.
#pragma once

#include <TDF_Label.hxx>

#include <string>

// The label's name without line breaks (CR and LF), reduced to 7-bit text (every other 16-bit
// unit becomes '?'); empty for a null or unnamed label. Where the file's text was read in another
// code page than UTF-8, the name is reduced from what a reading as UTF-8 made of the same bytes
// (tree/utf8_names.h), as it was before code pages were told apart: hosts rely on these names.
std::string labelName(const TDF_Label& label);

// The label's whole name in UTF-8, without line breaks; empty for a null or unnamed label.
std::string labelFullName(const TDF_Label& label);

// The material the label refers to, name and density as the document stores them. True when the
// name is not empty or the density is positive; name and density may be written even when false.
bool materialOf(const TDF_Label& label, std::string& name, double& density);

// True when a component's name adds nothing below its parent: a word the STEP exporter puts
// everywhere (optionally followed by digits, spaces or underscores), only digits, or exactly the
// parent's name.
bool genericName(const std::string& name, const std::string& parentName);
