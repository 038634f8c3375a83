// Removal of the dispersion tilt from an angle map, in place.
#include "mirovan.h"

#include "Internal.h"

#include "TH2D.h"

#include <cstdio>

int mirovan::RemoveDispersion(TH2D *map, double slope)
{
   if (!map) {
      mirovan_internal::Error("RemoveDispersion", "map is null");
      return 1;
   }

   // Anything not greater than 0 (NaN included) asks for the built-in slope.
   const double builtin = GetDispersionSlope();
   const double k = slope > 0 ? slope : builtin;
   printf("dispersion correction applied with slope %lf urad/mm\n", k);
   fflush(stdout);

   const int nx = map->GetNbinsX();
   const int ny = map->GetNbinsY();
   const int ref = ny >> 1;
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
