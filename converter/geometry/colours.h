// The colours of single faces of a body, and the colour that covers most of it.
#pragma once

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
