// Colours as the document gives them: those of labels and those of single faces of a part, and
// the colour that covers most of a body.
#pragma once

#include <TDF_Label.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>

#include <vector>

// A face's own colour, sRGB components in 0..1; set is false when the face has none.
struct FaceColour {
  bool set = false;
  double rgb[3] = {0, 0, 0};
};

// The colour that covers the largest area among the faces that have one (areas in map order), the
// colour met first on a tie. False, and rgb untouched, when no face has a colour.
bool largestColour(const std::vector<FaceColour>& colours, const std::vector<double>& areas,
                   double (&rgb)[3]);

// The surface colour set on this very label, else its generic colour, as sRGB components in 0..1.
// False, and color untouched, when the label has neither.
bool colorOf(const TDF_Label& label, double (&color)[3]);

// The own colour of each face of the map, in map order: the surface colour, else the generic
// colour, of a sub-shape label of part that holds that very face; when several do, the last one
// counts, as in the kernel's own presentation. inPart places the faces as they lie in the part's
// shape. Empty when no face of the map has a colour of its own.
std::vector<FaceColour> faceColours(const TDF_Label& part, const TopLoc_Location& inPart,
                                    const TopTools_IndexedMapOfShape& faces);
