// Cropping a map, in place, to a rectangle of its bins.
#include "mirovan.h"

#include "Internal.h"

#include "TH2D.h"
#include "TList.h"
#include "TROOT.h"
#include "TString.h"
#include "TVirtualPad.h"

#include <algorithm>
#include <vector>

namespace {

// Empty when lo ... hi is a usable run of bins 1 ... n of one axis, else why not.
// Bins outside 1 ... n are the underflow and overflow, whose edges and contents
// are no part of the map; a reversed run has no bins at all.
TString BadRun(const char *what, const char *lo, const char *hi, int first, int last, int n)
{
   if (first < 1 || last > n)
      return TString::Format("%s bounds %s = %d and %s = %d must lie between 1 and %d", what, lo, first, hi, last, n);
   if (first > last)
      return TString::Format("%s bounds %s = %d and %s = %d are in reverse order", what, lo, first, hi, last);
   return "";
}

// Marks every pad that shows `map` as modified, so that it is painted anew
// with the map's new bins.
void Redraw(TVirtualPad *pad, const TObject *map)
{
   TList *primitives = pad->GetListOfPrimitives();
   if (!primitives)
      return;
   if (primitives->FindObject(map))
      pad->Modified();
   for (TObject *obj : *primitives)
      if (auto *sub = dynamic_cast<TVirtualPad *>(obj))
         Redraw(sub, map);
}

} // namespace

TH2D *mirovan::Crop(TH2D *map, int *ix0, int *ix1, int *iy0, int *iy1)
{
   if (!map) {
      mirovan_internal::Error("Crop", "map is null");
      return map;
   }
   if (!ix0 || !ix1 || !iy0 || !iy1) {
      mirovan_internal::Error("Crop", "a bound pointer is null: pass the addresses of ix0, ix1, iy0 and iy1");
      return map;
   }
   if (!mirovan_internal::Serves(this, "Crop"))
      return map;

   const int nx = map->GetNbinsX();
   const int ny = map->GetNbinsY();
   if (*ix0 == 1 && *ix1 == nx && *iy0 == 1 && *iy1 == ny)
      return map;

   // Bounds given as 0 come from the populated region: the smallest rectangle
   // holding every bin that is not 0 (NaN included). They are written back
   // only once the crop is certain to go ahead.
   int x0 = *ix0, x1 = *ix1, y0 = *iy0, y1 = *iy1;
   if (x0 == 0 || x1 == 0 || y0 == 0 || y1 == 0) {
      int minx = 1000000000, miny = 1000000000, maxx = 0, maxy = 0;
      for (int i = 1; i <= nx; ++i) {
         for (int j = 1; j <= ny; ++j) {
            if (map->GetBinContent(i, j) == 0)
               continue;
            if (i < minx)
               minx = i;
            if (j < miny)
               miny = j;
            if (i > maxx)
               maxx = i;
            if (j > maxy)
               maxy = j;
         }
      }
      if (maxx == 0) {
         mirovan_internal::Error(
            "Crop", TString::Format("map %s has no populated bin to take the bounds given as 0 from", map->GetName()));
         return map;
      }
      if (x0 == 0)
         x0 = minx;
      if (x1 == 0)
         x1 = maxx;
      if (y0 == 0)
         y0 = miny;
      if (y1 == 0)
         y1 = maxy;
   }

   TString bad = BadRun("column", "ix0", "ix1", x0, x1, nx);
   if (bad.IsNull())
      bad = BadRun("row", "iy0", "iy1", y0, y1, ny);
   if (!bad.IsNull()) {
      mirovan_internal::Error("Crop", TString::Format("%s; map %s left as it was", bad.Data(), map->GetName()));
      return map;
   }
   *ix0 = x0;
   *ix1 = x1;
   *iy0 = y0;
   *iy1 = y1;

   // Named while the pixel test can still tell the units.
   mirovan_internal::ShowUnits(*map, true);
   // In place: every pointer, name and canvas that refers to the map stays
   // valid, and so do its titles, title offsets and contour levels.
   TAxis *xaxis = map->GetXaxis();
   TAxis *yaxis = map->GetYaxis();
   const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
   const bool errors = map->GetSumw2N() > 0;
   std::vector<double> values, sigmas;
   for (int j = y0; j <= y1; ++j) {
      for (int i = x0; i <= x1; ++i) {
         values.push_back(map->GetBinContent(i, j));
         if (errors)
            sigmas.push_back(map->GetBinError(i, j));
      }
   }
   if (xaxis->IsVariableBinSize() || yaxis->IsVariableBinSize()) {
      // Edges of their own are kept bin by bin.
      std::vector<double> xedges, yedges;
      for (int i = x0; i <= x1 + 1; ++i)
         xedges.push_back(xaxis->GetBinLowEdge(i));
      for (int j = y0; j <= y1 + 1; ++j)
         yedges.push_back(yaxis->GetBinLowEdge(j));
      map->SetBins(cols, xedges.data(), rows, yedges.data());
   } else {
      const double xlow = xaxis->GetBinLowEdge(x0), xup = xaxis->GetBinUpEdge(x1);
      const double ylow = yaxis->GetBinLowEdge(y0), yup = yaxis->GetBinUpEdge(y1);
      map->SetBins(cols, xlow, xup, rows, ylow, yup);
   }
   std::fill(map->GetArray(), map->GetArray() + map->GetNcells(), 0.0);
   if (errors)
      map->GetSumw2()->Reset();
   for (int j = 1, k = 0; j <= rows; ++j) {
      for (int i = 1; i <= cols; ++i, ++k) {
         map->SetBinContent(i, j, values[k]);
         if (errors)
            map->SetBinError(i, j, sigmas[k]);
      }
   }
   // The statistics are recomputed from the bins when next asked for.
   double stats[TH1::kNstat] = {};
   map->PutStats(stats);
   map->SetEntries(static_cast<double>(cols) * rows);

   for (TObject *c : *gROOT->GetListOfCanvases())
      Redraw(static_cast<TVirtualPad *>(c), map);
   return map;
}

TH2D *mirovan::Crop(TH2D *map, int ix0, int ix1, int iy0, int iy1)
{
   return Crop(map, &ix0, &ix1, &iy0, &iy1);
}
