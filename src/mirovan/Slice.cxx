// Row and column profiles of a map, shown in millimetres on the single-pixel canvas.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TGraph.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TLatex.h"
#include "TLine.h"
#include "TList.h"
#include "TString.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const int kPixelX = 610; // where a slice opens the single-pixel canvas

bool Populated(double v)
{
   return v != 0 && std::isfinite(v);
}

// The profile as steps over its populated bins only: a rejected bin (0) is a
// gap, not a cliff; its axis is ranged over them.
void DrawWithGaps(TH1D &slice)
{
   double lo = HUGE_VAL, hi = -HUGE_VAL;
   for (int i = 1; i <= slice.GetNbinsX(); ++i)
      if (Populated(slice.GetBinContent(i))) {
         lo = std::min(lo, slice.GetBinContent(i));
         hi = std::max(hi, slice.GetBinContent(i));
      }
   if (lo <= hi) {
      const double pad = hi > lo ? 0.08 * (hi - lo) : (lo != 0 ? 0.05 * std::abs(lo) : 1.0);
      slice.SetMinimum(lo - pad);
      slice.SetMaximum(hi + pad);
   }
   mirovan_internal::StepsWithGaps(slice, [&](int i) { return !Populated(slice.GetBinContent(i)); });
   slice.SetStats(false);
   slice.Draw("");
}

// The line of the cut across the map, over the row's (column's) centre.
void MarkCut(TH2D &map, int bin, bool column)
{
   const TAxis *x = map.GetXaxis(), *y = map.GetYaxis();
   auto *line = column ? new TLine(x->GetBinCenter(bin), y->GetXmin(), x->GetBinCenter(bin), y->GetXmax())
                       : new TLine(x->GetXmin(), y->GetBinCenter(bin), x->GetXmax(), y->GetBinCenter(bin));
   line->SetLineColor(kBlack);
   line->SetLineStyle(2);
   line->SetLineWidth(2);
   line->SetBit(kCanDelete);
   line->Draw();
}

// Where the cut lies on the sample, above the frame's right corner: "row 40
// at v = 0.3863 mm". The map's axis is in mm or in the camera's pixels (Draw
// has just titled it so), mm a pixel wide and aspect times as high.
void MarkPosition(TH2D &map, int bin, bool column, int index, double mm, double aspect)
{
   const TAxis *axis = column ? map.GetXaxis() : map.GetYaxis();
   double at = axis->GetBinCenter(bin);
   if (std::strstr(axis->GetTitle(), "(pixels)"))
      at *= mm * (column ? 1.0 : aspect);
   auto *text = new TLatex(1 - gPad->GetRightMargin(), 1 - gPad->GetTopMargin() + 0.015,
                           TString::Format("%s %d at %s = %.4f mm", column ? "column" : "row", index,
                                           column ? "u" : "v", at));
   text->SetName("position");
   text->SetNDC();
   text->SetTextAlign(31);
   text->SetTextFont(42);
   text->SetTextSize(0.035f);
   text->SetBit(kCanDelete);
   text->Draw();
}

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
   if (m.Draw(map) == 0) {
      MarkCut(*map, index + 1, column);
      mirovan::fCanvas2->Modified();
      mirovan::fCanvas2->Update();
   }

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
   slice->GetXaxis()->SetTitle(column ? "v (mm)" : "u (mm)");
   slice->GetYaxis()->SetTitle(mirovan_internal::Quantity(*map));
   slice->GetYaxis()->SetTitleOffset(1.6f);
   for (int i = 1; i <= len; ++i)
      slice->SetBinContent(i, column ? map->GetBinContent(cut, i) : map->GetBinContent(i, cut));
   mirovan_internal::ShowInstead(slice, true);

   TCanvas *pixel = mirovan_internal::PixelCanvas(kPixelX);
   pixel->cd(0);
   pixel->SetLeftMargin(0.15f);
   pixel->SetTopMargin(0.12f);
   DrawWithGaps(*slice);
   MarkPosition(*map, cut, column, index, mm, m.GetPixelAspectRatio());
   pixel->Modified();
   pixel->Update();
   return 0;
}

} // namespace

namespace mirovan_internal {

void StepsWithGaps(TH1D &h, const std::function<bool(int bin)> &gap)
{
   for (int i = 1; i <= h.GetNbinsX();) {
      if (gap(i)) {
         ++i;
         continue;
      }
      auto *run = new TGraph;
      run->SetName(TString::Format("%s_run", h.GetName()));
      for (; i <= h.GetNbinsX() && !gap(i); ++i) {
         run->AddPoint(h.GetBinLowEdge(i), h.GetBinContent(i));
         run->AddPoint(h.GetXaxis()->GetBinUpEdge(i), h.GetBinContent(i));
      }
      run->SetLineColor(h.GetLineColor());
      run->SetLineWidth(2);
      h.GetListOfFunctions()->Add(run, "l");
   }
   h.SetLineWidth(0);
}

} // namespace mirovan_internal

int mirovan::SliceY(TH2D *map, int iy)
{
   return Slice(*this, map, iy, false);
}

int mirovan::SliceX(TH2D *map, int ix)
{
   return Slice(*this, map, ix, true);
}
