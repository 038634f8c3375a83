// Row and column profiles of a map, shown in millimetres on the single-pixel canvas.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"

namespace {

const int kPixelX = 610; // where a slice opens the single-pixel canvas

// One mechanism for both twins: a row slice (SliceY) runs along the columns, a
// column slice (SliceX) along the rows; everything else is shared.
int Slice(mirovan &m, TH2D *map, int index, bool column)
{
   const char *method = column ? "SliceX" : "SliceY";
   if (!map) {
      mirovan_internal::Error(method, "map is null");
      return 1;
   }
   if (!mirovan_internal::Serves(&m, method))
      return 1;

   // A refused index draws nothing and retitles nothing.
   const int nx = map->GetNbinsX();
   const int ny = map->GetNbinsY();
   const int n = column ? nx : ny; // how many rows (columns) there are to choose from
   if (index >= n || index < 0) {
      mirovan_internal::Error(method, TString::Format("argument %s must be between 0 and %d (the map has %d %s)",
                                                      column ? "ix" : "iy", n - 1, n, column ? "columns" : "rows"));
      return 1;
   }
   m.Draw(map);

   // Index i selects bin i + 1, so that 0 ... n - 1 covers every row (column)
   // exactly and never the underflow.
   const int cut = index + 1;
   const double mm = m.GetMicronsPerPixel() / 1000.0;
   const int len = column ? ny : nx;
   const double top = column ? (ny * mm) * m.GetPixelAspectRatio() : nx * mm;
   const TString title =
      TString::Format(column ? "slice of %s through column %d" : "slice of %s through row %d", map->GetTitle(), index);
   auto *slice = new TH1D(column ? "xslice" : "yslice", title, len, 0, top);
   slice->SetDirectory(nullptr); // a file the user closes must not take it along
   for (int i = 1; i <= len; ++i)
      slice->SetBinContent(i, column ? map->GetBinContent(cut, i) : map->GetBinContent(i, cut));
   mirovan_internal::ShowInstead(slice, true);

   TCanvas *pixel = mirovan_internal::PixelCanvas(kPixelX);
   pixel->cd(0);
   pixel->SetLeftMargin(0.15f);
   pixel->SetTopMargin(0.12f);
   slice->Draw("");
   pixel->Update();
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
