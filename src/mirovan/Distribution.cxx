// The distribution of a map's values over a region of the crystal, with the
// figures a report quotes: number of pixels, mean, standard deviation,
// median, 5th and 95th percentiles, minimum, maximum and peak-to-valley.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TCutG.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TPaveText.h"
#include "TString.h"
#include "TVirtualPad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

namespace {

using namespace mirovan_internal;

const int kPixelX = 700; // where a distribution opens the single-pixel canvas
const int kBins = 100;

// The defaults stand only until Compute fills every field. All but n are in the unit of the map's
// values.
struct Figures {
   long n = 0;
   double mean = 0, sd = 0, median = 0, p5 = 0, p95 = 0, min = 0, max = 0;
};

// The p-quantile of sorted values, linear between the closest ranks (the
// definition of numpy's and R's default).
double Quantile(const std::vector<double> &sorted, double p)
{
   // h is a fractional index: for 5 values and p = 0.95 it is 3.8, so the result lies 0.8 of the
   // way from sorted[3] to sorted[4]. The vector must not be empty, because size() - 1 is unsigned
   // and would wrap round.
   const double h = (sorted.size() - 1) * p;
   const size_t lo = static_cast<size_t>(std::floor(h));
   // At p = 1, or with a single value, lo is already the last index; the clamp keeps hi inside the
   // vector.
   const size_t hi = std::min(lo + 1, sorted.size() - 1);
   return sorted[lo] + (h - lo) * (sorted[hi] - sorted[lo]);
}

// Sorts the caller's vector in place and needs at least one value in it; Distribution returns
// before this call when it has none.
Figures Compute(std::vector<double> &values)
{
   Figures f;
   std::sort(values.begin(), values.end());
   f.n = values.size();
   double sum = 0;
   for (double v : values)
      sum += v;
   f.mean = sum / f.n;
   // Two passes: the squares of the deviations, not of the values.
   double squares = 0;
   for (double v : values)
      squares += (v - f.mean) * (v - f.mean);
   // Divides by n, not n - 1, so a single value gives 0.
   f.sd = std::sqrt(squares / f.n); // as ROOT's histograms give it
   f.median = Quantile(values, 0.5);
   f.p5 = Quantile(values, 0.05);
   f.p95 = Quantile(values, 0.95);
   f.min = values.front();
   f.max = values.back();
   return f;
}

// Draws the histogram with its figures in a box in the upper corner where the
// bars are lower, the axis raised until they pass below the box.
void DrawWithFigures(TH1D &h, TVirtualPad &pad, const Figures &f, const TString &unit)
{
   // All in fractions of the pad: seven lines of text at 0.045 each make the box 0.315 high.
   const double width = 0.44, height = 0.045 * 7, top = 1 - pad.GetTopMargin() - 0.01;
   const double left = pad.GetLeftMargin() + 0.02, right = 1 - pad.GetRightMargin() - 0.02 - width;
   const double frameW = 1 - pad.GetLeftMargin() - pad.GetRightMargin();
   const TAxis *x = h.GetXaxis();
   auto under = [&](double x1) {
      // Converts the box's left edge from a pad fraction to an axis value, since the bins are
      // found by value. The loop below clamps to the real bins, as FindFixBin may return the
      // underflow or overflow bin.
      const double a = x->GetXmin() + (x1 - pad.GetLeftMargin()) / frameW * (x->GetXmax() - x->GetXmin());
      const double b = a + width / frameW * (x->GetXmax() - x->GetXmin());
      double high = 0;
      for (int i = std::max(1, x->FindFixBin(a)); i <= std::min(x->GetNbins(), x->FindFixBin(b)); ++i)
         high = std::max(high, h.GetBinContent(i));
      return high;
   };
   const double highLeft = under(left), highRight = under(right);
   // A tie puts the box on the right.
   const double x1 = highLeft < highRight ? left : right;
   const double frameH = 1 - pad.GetTopMargin() - pad.GetBottomMargin();
   // The share of the frame's height left under the box, less a gap of 0.03. With margins of 0.12
   // above and 0.1 below it is about 0.55, so bars 40 high under the box need an axis up to about
   // 72.
   const double below = (top - height - pad.GetBottomMargin()) / frameH - 0.03;
   // Drops a maximum set by an earlier drawing, so that GetMaximum on the next line gives the
   // tallest bar.
   h.SetMaximum();
   h.SetMaximum(std::max(1.05 * h.GetMaximum(), std::min(highLeft, highRight) / below));
   // Draws on the current pad, which the caller must have made `pad`. Without "same" this clears
   // the pad, so the box has to come after it.
   h.Draw("hist");
   auto *box = new TPaveText(x1, top - height, x1 + width, top, "NDC");
   box->SetName("figures");
   box->SetFillColor(0);
   box->SetBorderSize(1);
   box->SetTextAlign(12);
   box->SetTextFont(42);
   box->SetTextSize(0.033f);
   const char *u = unit.Data();
   box->AddText(TString::Format("pixels  %ld", f.n));
   box->AddText(TString::Format("mean  %.4g %s", f.mean, u));
   box->AddText(TString::Format("std. dev.  %.4g %s", f.sd, u));
   box->AddText(TString::Format("median  %.4g %s", f.median, u));
   box->AddText(TString::Format("5th / 95th pct.  %.4g / %.4g %s", f.p5, f.p95, u));
   box->AddText(TString::Format("min / max  %.4g / %.4g %s", f.min, f.max, u));
   box->AddText(TString::Format("peak-to-valley  %.4g %s", f.max - f.min, u));
   // The pad deletes the box when it is cleared, so nothing here keeps the pointer.
   box->SetBit(kCanDelete);
   box->Draw();
}

void Table(const TString &what, const Figures &f)
{
   std::printf("%s\n", what.Data());
   std::printf("%10s %12s %12s %12s %12s %12s %12s %12s %14s\n", "pixels", "mean", "std.dev.", "median", "5th pct.",
               "95th pct.", "min", "max", "peak-to-valley");
   std::printf("%10ld %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g %12.6g %14.6g\n", f.n, f.mean, f.sd, f.median, f.p5,
               f.p95, f.min, f.max, f.max - f.min);
   std::fflush(stdout);
}

} // namespace

namespace mirovan_internal {

TString PlainUnit(const char *title, bool ascii)
{
   TString plain(title);
   // The longer spelling goes first: replacing "#mu" first would leave a stray "^{}" in
   // "#mu^{}rad".
   plain.ReplaceAll("#mu^{}", ascii ? "u" : "\xc2\xb5");
   plain.ReplaceAll("#mu", ascii ? "u" : "\xc2\xb5");
   return plain;
}

} // namespace mirovan_internal

TH1D *mirovan::Distribution(TH2D *map, TCutG *cut)
{
   const char *method = "Distribution";
   if (!map) {
      Error(method, "map is null");
      return nullptr;
   }
   if (!Serves(this, method))
      return nullptr;
   // Taken only after Serves has accepted this object.
   const Grid grid = RecordOf(this)->grid;
   Placement place;
   if (!grid.Known()) {
      Error(method, "the camera grid is not known yet: call Normalize (or PickOn) first");
      return nullptr;
   }
   // Fills place with the map's offset on the grid, so that a crop's bin (i, j) is matched below
   // with pixel (ox + i, oy + j) of the quality map.
   if (!PlaceOnGrid(*map, grid, GeometryOf(*this), place)) {
      Error(method, TString::Format("the bins of map %s do not lie on the %d x %d pixel camera grid of rctree (in "
                                    "pixels or mm): take one of the eight maps, or a crop or copy of one",
                                    map->GetName(), grid.nx, grid.ny));
      return nullptr;
   }
   if (cut) {
      const TString bad = BadCut(*cut, *map);
      if (!bad.IsNull()) {
         Error(method, bad);
         return nullptr;
      }
   }
   // 0 and the quality cut's rejections are no values; nor is NaN.
   const TH2 *quality = QualityCut(grid);
   std::vector<double> values;
   const TAxis *x = map->GetXaxis(), *y = map->GetYaxis();
   for (int j = 1; j <= map->GetNbinsY(); ++j)
      for (int i = 1; i <= map->GetNbinsX(); ++i) {
         const double v = map->GetBinContent(i, j);
         // NaN must not reach Compute for another reason too: it has no place in the order that
         // std::sort relies on.
         if (v == 0 || !std::isfinite(v) || (quality && quality->GetBinContent(place.ox + i, place.oy + j) == 0))
            continue;
         // A pixel belongs to the region when its centre is inside, in the units of the map's
         // axes.
         if (cut && !cut->IsInside(x->GetBinCenter(i), y->GetBinCenter(j)))
            continue;
         values.push_back(v);
      }
   const TString where = cut ? TString::Format("region %s", cut->GetName()) : TString("the whole crystal");
   if (values.empty()) {
      Error(method, TString::Format("map %s has no accepted value over %s: choose a region over the crystal",
                                    map->GetName(), where.Data()));
      return nullptr;
   }

   const Figures f = Compute(values);
   // One bin each centred on the smallest and the largest value.
   const double w = f.max > f.min ? (f.max - f.min) / (kBins - 1) : (f.min != 0 ? std::fabs(f.min) * 0.01 : 1.0);
   const TString name = TString::Format("hdist_%s%s%s", map->GetName(), cut ? "_" : "", cut ? cut->GetName() : "");
   // A reference to the stored pointer: assigning h below also registers the new histogram, and a
   // later call for the same map and region finds it again.
   TH1D *&h = Result(*this, name);
   if (!h) {
      // For values from 10 to 109, w is 1 and the axis runs from 9.5 to 109.5. The half bin at the
      // upper end keeps the largest value out of the overflow bin. When all values are 50, w is
      // 0.5 and they fall in the first bin.
      h = new TH1D(name, "", kBins, f.min - w / 2, f.min - w / 2 + kBins * w);
      // Otherwise the current ROOT directory would own the histogram and delete it on closing.
      h->SetDirectory(nullptr);
      h->SetBit(kMustCleanup); // the registry forgets it when the user deletes it
   } else {
      h->Reset("");
      // Functions attached to the old contents, such as a fit, do not describe the new ones.
      h->GetListOfFunctions()->Delete();
      h->SetBins(kBins, f.min - w / 2, f.min - w / 2 + kBins * w);
   }
   const TString quantity = Quantity(*map);
   h->SetTitle(TString::Format("distribution of %s over %s", map->GetName(), where.Data()));
   h->GetXaxis()->SetTitle(quantity);
   h->GetYaxis()->SetTitle("pixels");
   h->GetYaxis()->SetTitleOffset(1.6f);
   for (double v : values)
      h->Fill(v);
   h->SetStats(false);

   const char *unitTitle = map->GetZaxis()->GetTitle();
   Table(TString::Format("%s over %s: %s", map->GetName(), where.Data(), PlainUnit(quantity, false).Data()), f);
   // A blocked display costs only the picture: the table is already printed and the filled
   // histogram is still returned.
   if (!DrawBlocker()) {
      ShowInstead(h, false);
      // The position counts only when the canvas has to be created; an existing one is reused
      // where it is.
      TCanvas *pixel = PixelCanvas(kPixelX);
      pixel->cd(0);
      h->SetLineWidth(2);
      h->SetFillColor(kAzure - 9);
      // The unit goes in with its ROOT markup, which the box renders; only the printed table needs
      // the plain form.
      DrawWithFigures(*h, *pixel, f, unitTitle);
      pixel->Modified();
      pixel->Update();
   }
   return h;
}
