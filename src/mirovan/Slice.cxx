// Row and column profiles of a map, shown in millimetres on the single-pixel canvas.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"

namespace {

// One mechanism for both twins: a row slice (SliceY) runs along the columns, a
// column slice (SliceX) along the rows; everything else is shared.
int Slice(mirovan &m, TH2D *map, int index, bool column)
{
   const char *method = column ? "SliceX" : "SliceY";
   if (!map) {
      mirovan_internal::Error(method, "map is null");
      return 1;
   }

   // The map goes on screen first, so that it is shown even when the index is refused.
   m.Draw(map);

   const int nx = map->GetNbinsX();
   const int ny = map->GetNbinsY();
   const int n = column ? nx : ny; // how many rows (columns) there are to choose from
   if (index >= n || index < 0) {
      mirovan_internal::Error(method, TString::Format("argument %s must be between %d and %d", column ? "ix" : "iy", 0, n));
      return 1;
   }

   delete mirovan::fShow;
   mirovan::fShow = nullptr;

   // Index i selects bin i + 1, so that 0 ... n - 1 covers every row (column)
   // exactly and never the underflow.
   const int cut = index + 1;
   const double mm = m.GetMicronsPerPixel() / 1000.0;
   const int len = column ? ny : nx;
   const double top = column ? (ny * mm) * m.GetPixelAspectRatio() : nx * mm;
   const TString title = TString::Format(column ? "slice of %s through column %d" : "slice of %s through row %d",
                                         map->GetTitle(), index);
   mirovan::fShow = new TH1D(column ? "xslice" : "yslice", title, len, 0, top);
   for (int i = 1; i <= len; ++i)
      mirovan::fShow->SetBinContent(i, column ? map->GetBinContent(cut, i) : map->GetBinContent(i, cut));

   // The user may have closed the single-pixel window since it was last used.
   if (mirovan_internal::PixelCanvas())
      mirovan::fCanvas1->cd(0);
   else
      mirovan::fCanvas1 = new TCanvas("rcpixel", "single-pixel rocking curve", 610, 10, 600, 500);
   mirovan::fCanvas1->SetLeftMargin(0.15f);
   mirovan::fCanvas1->SetTopMargin(0.12f);
   mirovan::fShow->Draw("");
   mirovan::fCanvas1->Update();
   return 0;
}

} // namespace

int mirovan::SliceY(TH2D *map, int iy)
{
   return Slice(*this, map, iy, false);
}

int mirovan::SliceX(TH2D *map, int ix)
{
   return Slice(*this, map, ix, true);
}
