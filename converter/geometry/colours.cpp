/*
 * Sums face areas per distinct colour, in order of first appearance, then picks the largest sum;
 * areas must reach the index of every coloured face.
 */
#include "geometry/colours.h"

#include <algorithm>

bool largestColour(const std::vector<FaceColour>& colours, const std::vector<double>& areas,
                   double (&rgb)[3])
{
  struct Cover {
    const double* rgb;
    double area;
  };
  std::vector<Cover> covers;
  for (size_t i = 0; i < colours.size(); ++i) {
    if (!colours[i].set)
      continue;
    const double* c = colours[i].rgb;
    // Colours match only when all three components are exactly equal, so 0.5 and 0.5000001 are
    // summed apart.
    auto same = std::find_if(covers.begin(), covers.end(), [&](const Cover& k) {
      return std::equal(c, c + 3, k.rgb);
    });
    if (same == covers.end())
      covers.push_back({c, areas[i]});
    else
      same->area += areas[i];
  }
  if (covers.empty())
    return false;
  const Cover* best = &covers.front();
  for (const Cover& k : covers)
    if (k.area > best->area)
      best = &k;
  std::copy(best->rgb, best->rgb + 3, rgb);
  return true;
}
