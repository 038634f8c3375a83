// The camera grid: where the bins of a map lie among the camera's pixels, so
// that a cropped map, or a copy, names the pixels of the tree it came from.
#include "Internal.h"

#include "TAxis.h"
#include "TH2.h"

#include <cmath>

namespace {

// Bin edges count as on the grid within this fraction of a pixel.
const double kTolerance = 1e-6;

// The first grid cell under the n bins of `axis` when every one of their edges
// lies on a grid of `cells` cells of width w from 0, else -1.
int Offset(const TAxis &axis, double w, int cells)
{
   const int n = axis.GetNbins();
   const double first = std::round(axis.GetBinLowEdge(1) / w);
   if (!(first >= 0 && first + n <= cells)) // NaN fails too
      return -1;
   for (int i = 1; i <= n + 1; ++i)
      if (!(std::fabs(axis.GetBinLowEdge(i) - (first + i - 1) * w) <= kTolerance * w))
         return -1;
   return static_cast<int>(first);
}

} // namespace

namespace mirovan_internal {

bool PlaceOnGrid(const TH2 &map, const Grid &grid, const Geometry &geometry, Placement &place)
{
   if (!grid.Known())
      return false;
   const double mm = geometry.microns / 1000.0;
   // Pixel units (one unit a pixel), then millimetres (rows a times as high).
   const double widths[2][2] = {{1.0, 1.0}, {mm, mm * geometry.aspect}};
   for (const auto &w : widths) {
      const int ox = Offset(*map.GetXaxis(), w[0], grid.nx);
      const int oy = Offset(*map.GetYaxis(), w[1], grid.ny);
      if (ox >= 0 && oy >= 0) {
         place = Placement{ox, oy, &w == &widths[0]};
         return true;
      }
   }
   return false;
}

} // namespace mirovan_internal
