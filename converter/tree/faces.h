// Colours the file gives single faces of a part.
#pragma once

#include "geometry/colours.h"

#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <vector>

// The own colour of each face of the map, in map order: the surface colour, else the generic
// colour, of a sub-shape label of part that holds that very face; when several do, the last one
// counts, as in the kernel's own presentation. inPart places the faces as they lie in the part's
// shape. Empty when no face of the map has a colour of its own.
std::vector<FaceColour> faceColours(const TDF_Label& part, const TopLoc_Location& inPart,
                                    const TopTools_IndexedMapOfShape& faces);
