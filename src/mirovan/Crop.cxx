// Cropping a map to a rectangle of its bins.
#include "mirovan.h"

#include "Internal.h"

#include "TH2D.h"
#include "TString.h"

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
         mirovan_internal::Error("Crop", TString::Format("map %s has no populated bin to take the bounds given as 0 from",
                                                         map->GetName()));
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

   const TAxis *xaxis = map->GetXaxis();
   const TAxis *yaxis = map->GetYaxis();
   const double xlow = xaxis->GetBinLowEdge(x0), xup = xaxis->GetBinUpEdge(x1);
   const double ylow = yaxis->GetBinLowEdge(y0), yup = yaxis->GetBinUpEdge(y1);
   const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;

   // The input steps aside under a temporary name, so that the result can take
   // its name without replacing it in the directory that holds both.
   const TString name = map->GetName();
   const TString title = map->GetTitle();
   map->SetName("temp_dummy");
   TH2D *crop = new TH2D(name, title, cols, xlow, xup, rows, ylow, yup);
   for (int i = 1; i <= cols; ++i) {
      for (int j = 1; j <= rows; ++j) {
         const double xc = crop->GetXaxis()->GetBinCenter(i);
         const double yc = crop->GetYaxis()->GetBinCenter(j);
         const int by = map->GetYaxis()->FindBin(yc);
         const int bx = map->GetXaxis()->FindBin(xc);
         crop->SetBinContent(i, j, map->GetBinContent(bx, by));
      }
   }
   crop->GetXaxis()->SetTitle(map->GetXaxis()->GetTitle());
   crop->GetYaxis()->SetTitle(map->GetYaxis()->GetTitle());
   crop->GetYaxis()->SetTitleOffset(1.4f);
   delete map;
   return crop;
}
