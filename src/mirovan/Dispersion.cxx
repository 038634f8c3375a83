// Removal of the dispersion tilt from an angle map, in place.
#include "mirovan.h"

#include "Internal.h"

#include "TH2D.h"
#include "TMath.h"
#include "TString.h"

#include <algorithm>
#include <cstdio>

int mirovan::RemoveDispersion(TH2D *map, double slope)
{
   if (!map) {
      mirovan_internal::Error("RemoveDispersion", "map is null");
      return 1;
   }
   if (!mirovan_internal::Serves(this, "RemoveDispersion"))
      return 1;
   // An infinite slope would turn every moved value infinite, or NaN.
   if (!TMath::Finite(slope)) {
      mirovan_internal::Error("RemoveDispersion", TString::Format("the slope %g is not a finite number: map %s is "
                                                                  "left as it was",
                                                                  slope, map->GetName()));
      return 1;
   }

   // Anything not greater than 0 asks for the slope in force: the file's, or
   // SetGeometry's, else the built-in one.
   const double inForce = GetDispersionSlope();
   const double k = slope > 0 ? slope : inForce;
   printf("dispersion correction applied with slope %lf urad/mm\n", k);
   const int nx = map->GetNbinsX();
   const int ny = map->GetNbinsY();
   if (map->GetXaxis()->GetXmax() == nx)
      printf("map %s is still in pixel units, so its rows are shifted by %lf urad per row, not per mm: convert the "
             "maps first (Normalize or PickOn)\n",
             map->GetName(), k);
   fflush(stdout);

   // A map of one row is its own reference.
   const int ref = std::max(1, ny >> 1);
   const TAxis *yaxis = map->GetYaxis();
   for (int iy = 1; iy <= ny; ++iy) {
      const double shift = (yaxis->GetBinCenter(iy) - yaxis->GetBinCenter(ref)) * k;
      for (int ix = 1; ix <= nx; ++ix) {
         // Only positive values move: 0 marks a pixel that the quality cut rejected.
         const double v = map->GetBinContent(ix, iy);
         if (v > 0)
            map->SetBinContent(ix, iy, v + shift);
      }
   }
   return 0;
}
