// pmi.json: the annotations of gAnnotations with their faces and edges named as the topology
// documents name them.
#pragma once

#include <string>

// Writes pmi.json (role "pmi") when the file has annotations; when the read failed, adds the
// warning that says why instead. Call after every body is exported.
void writePmi(const std::string& sourceUnits);

// The whole of pmi.json for gAnnotations, one line.
std::string pmiText(const std::string& sourceUnits);

// The warning for a PMI read that failed for the reason given (gPmiFailure).
std::string pmiWarning(const std::string& failure);
