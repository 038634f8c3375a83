// Map display on the main canvas "mirovan", and the canvases the library draws on.
#include "mirovan.h"

#include "Internal.h"

#include "TAttFill.h"
#include "TAttLine.h"
#include "TCanvas.h"
#include "TExec.h"
#include "TGaxis.h"
#include "TCurveFit.h"
#include "TH2D.h"
#include "TLegend.h"
#include "TLegendEntry.h"
#include "TList.h"
#include "TROOT.h"
#include "TStyle.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The map canvas and the single-pixel canvas beside it fit a 1600 x 1000 screen.
const int kMapX = 50, kMapY = 10;
// Side margins in pixels: the axis title on the left, the palette with its
// labels and title on the right.
const double kLeft = 70, kRight = 120;
const double kMaxWidth = 940;
const int kPixelWidth = 600, kPixelHeight = 500, kPixelMaxX = 1000;
// A very flat map still gets a frame this high, less the 100 pixels of margin.
const double kMinHeight = 200;

const char *const kUmm = "u (mm)", *const kVmm = "v (mm)";
const char *const kUpixels = "u (pixels)", *const kVpixels = "v (pixels)";
const char *const kSteps = "rocking steps", *const kCounts = "counts";

// What each map holds: the eight in their order, then the FWHM measured on
// the curve and the integrated intensity that the fitting stage writes beside
// them; the intensities are the maps with 99 contour levels after Normalize.
const int kKinds = 10;
const char *const kExtraNames[2] = {"hfwhm", "hsum"};
const char *const kQuantities[kKinds] = {"baseline",      "amplitude",         "peak position",
                                         "peak width",    "mean position",     "RMS width",
                                         "maximum",       "position of the maximum",
                                         "FWHM on the curve", "integrated intensity"};
const bool kAngle[kKinds] = {false, false, true, true, true, true, false, true, true, false};

// Which map `map` is, or a copy of one ("hpeak_flat"): -1 when none.
int Kind(const TH2 &map)
{
   int kind = -1;
   size_t longest = 0;
   for (int i = 0; i < kKinds; ++i) {
      const char *name = i < 8 ? mirovan_internal::kMapNames[i] : kExtraNames[i - 8];
      const size_t n = std::strlen(name);
      if (n > longest && std::strncmp(map.GetName(), name, n) == 0) {
         kind = i;
         longest = n;
      }
   }
   return kind;
}

bool Ours(const char *title, std::initializer_list<const char *> titles)
{
   return !*title || std::any_of(titles.begin(), titles.end(), [&](const char *t) { return !std::strcmp(title, t); });
}

// True when `other` has the bins of `map`, in the same place.
bool SameBins(const TH2 *other, const TH2 &map)
{
   if (!other || other->GetNbinsX() != map.GetNbinsX() || other->GetNbinsY() != map.GetNbinsY())
      return false;
   const TAxis *a = other->GetXaxis(), *b = other->GetYaxis();
   return a->GetXmin() == map.GetXaxis()->GetXmin() && a->GetXmax() == map.GetXaxis()->GetXmax() &&
          b->GetXmin() == map.GetYaxis()->GetXmin() && b->GetXmax() == map.GetYaxis()->GetXmax();
}

// The quality cut of `map`: hbase, when it lies on the camera grid with the
// map (or has the map's bins), and where: map bin (i, j) is hbase bin
// (i + dx, j + dy). Null for hbase itself or when there is none to go by.
const TH2 *CutOf(const TH2 &map, int &dx, int &dy)
{
   const auto *cut = dynamic_cast<const TH2 *>(gROOT->FindObject("hbase"));
   if (!cut || cut == &map)
      return nullptr;
   dx = dy = 0;
   const mirovan *active = mirovan_internal::Active();
   const mirovan_internal::Record *own = active ? mirovan_internal::RecordOf(active) : nullptr;
   mirovan_internal::Placement a, b;
   if (own && mirovan_internal::PlaceOnGrid(map, own->grid, own->geometry, a) &&
       mirovan_internal::PlaceOnGrid(*cut, own->grid, own->geometry, b) &&
       a.pixels == b.pixels) {
      dx = a.ox - b.ox;
      dy = a.oy - b.oy;
      return cut;
   }
   return SameBins(cut, map) ? cut : nullptr;
}

// Rejected by the cut: hbase holds 0 at the pixel. Pixels hbase does not hold
// are not known to be rejected.
bool Rejected(const TH2 &cut, int dx, int dy, int i, int j)
{
   const int ci = i + dx, cj = j + dy;
   return ci >= 1 && ci <= cut.GetNbinsX() && cj >= 1 && cj <= cut.GetNbinsY() && cut.GetBinContent(ci, cj) == 0;
}

// Drawn after a map, paints the pixels that the quality cut rejected in the
// frame's own colour, as bins without a value look: hmean, hrms, hmax and
// hpeak keep their values there, which would otherwise take the end colours.
// Worked out at every paint from the map drawn before it and from hbase as
// they are then (after a Crop, say). Without a ClassDef of its own it streams
// as a plain TExec with an empty command, which does nothing.
class TRejectedBins : public TExec {
public:
   TRejectedBins() : TExec("rcRejectedBins", "") { SetBit(kCannotPick); }
   void Exec(const char *) override {}
   void Paint(Option_t *) override
   {
      TList *primitives = gPad ? gPad->GetListOfPrimitives() : nullptr;
      if (!primitives)
         return;
      const TH2 *map = nullptr;
      for (TObject *obj : *primitives) {
         if (obj == this)
            break;
         if (auto *h = dynamic_cast<const TH2 *>(obj))
            map = h;
      }
      int dx = 0, dy = 0;
      const TH2 *cut = map ? CutOf(*map, dx, dy) : nullptr;
      if (!cut)
         return;
      const TAxis *x = map->GetXaxis(), *y = map->GetYaxis();
      TAttFill blank(gPad->GetFrameFillColor(), 1001);
      blank.Modify();
      // One box for each run of rejected bins in a row, over the bins in view.
      for (int j = y->GetFirst(); j <= y->GetLast(); ++j)
         for (int i = x->GetFirst(); i <= x->GetLast(); ++i) {
            if (!Rejected(*cut, dx, dy, i, j))
               continue;
            int last = i;
            while (last < x->GetLast() && Rejected(*cut, dx, dy, last + 1, j))
               ++last;
            gPad->PaintBox(x->GetBinLowEdge(i), y->GetBinLowEdge(j), x->GetBinUpEdge(last), y->GetBinUpEdge(j));
            i = last;
         }
      // The boxes cover the tick marks inside the frame and its border: both
      // painted again, the axes unlabelled, as the map's painter has them.
      double x0 = gPad->GetUxmin(), x1 = gPad->GetUxmax(), y0 = gPad->GetUymin(), y1 = gPad->GetUymax();
      double wx0 = x0, wx1 = x1, wy0 = y0, wy1 = y1;
      TGaxis axis;
      axis.ImportAxisAttributes(const_cast<TAxis *>(x));
      int nx = x->GetNdivisions(), ny = y->GetNdivisions();
      axis.PaintAxis(x0, y0, x1, y0, wx0, wx1, nx, "U");
      axis.ImportAxisAttributes(const_cast<TAxis *>(y));
      axis.PaintAxis(x0, y0, x0, y1, wy0, wy1, ny, "U");
      TAttFill(0, 0).Modify();
      TAttLine(gPad->GetFrameLineColor(), gPad->GetFrameLineStyle(), gPad->GetFrameLineWidth()).Modify();
      gPad->PaintBox(x0, y0, x1, y1);
   }
};

// The fitting stage's status map: one code per pixel (TCurveFit::EStatus).
bool IsStatusMap(const TH2 &map)
{
   return std::strncmp(map.GetName(), "hstatus", 7) == 0;
}

// A colour for each status code, 1 to 6: fitted, no peak, below contrast, not
// resolved, failed, unphysical.
const int kStatusColours[TCurveFit::kNstatus] = {kGreen + 1, kGray, kAzure - 9, kOrange, kRed, kMagenta + 1};

// Around the status map on the pad: before it, the palette of its discrete
// colours; after it, the library's palette again, for whatever is painted next.
class TStatusPalette : public TExec {
public:
   explicit TStatusPalette(bool on) : TExec(on ? "rcStatusColours" : "rcPalette", ""), fOn(on)
   {
      SetBit(kCannotPick);
   }
   void Exec(const char *) override {}
   void Paint(Option_t *) override
   {
      if (fOn)
         gStyle->SetPalette(TCurveFit::kNstatus, const_cast<int *>(kStatusColours), 1.0);
      else
         gStyle->SetPalette(1, nullptr, 1.0);
   }

private:
   bool fOn;
};

// The status map in discrete colours, one per code, with a legend in place of
// the colour scale; pixels without a code (0) are blank.
void DrawStatus(TH2 &map)
{
   std::vector<double> levels;
   for (int k = 0; k <= TCurveFit::kNstatus; ++k)
      levels.push_back(k + 0.5);
   map.SetContour(levels.size(), levels.data());
   map.SetMinimum(0.5);
   map.SetMaximum(TCurveFit::kNstatus + 0.5);
   map.GetZaxis()->SetTitle("");
   auto *on = new TStatusPalette(true), *off = new TStatusPalette(false);
   on->SetBit(kCanDelete);
   off->SetBit(kCanDelete);
   map.Draw("col");
   // Before the map, so that its colours are painted with the status palette.
   gPad->GetListOfPrimitives()->AddFirst(on);
   off->Draw();
   const double right = gPad->GetRightMargin(), top = gPad->GetTopMargin();
   auto *legend = new TLegend(1 - right + 0.01, 1 - top - 0.05 * TCurveFit::kNstatus, 0.995, 1 - top);
   legend->SetName("status legend");
   legend->SetBorderSize(0);
   legend->SetFillStyle(0);
   legend->SetTextFont(42);
   legend->SetTextSize(0.026f);
   legend->SetMargin(0.22f);
   for (int k = 1; k <= TCurveFit::kNstatus; ++k) {
      TLegendEntry *entry = legend->AddEntry(static_cast<TObject *>(nullptr), TCurveFit::StatusName(k), "f");
      entry->SetFillColor(kStatusColours[k - 1]);
      entry->SetFillStyle(1001);
      entry->SetLineColor(kBlack);
   }
   legend->SetBit(kCanDelete);
   legend->Draw();
}

// ROOT's window size includes its decorations (4 x 28 pixels on a batch
// canvas): the drawing area is what must have the size asked for.
void SizeDrawingArea(TCanvas &c, int w, int h)
{
   if (static_cast<int>(c.GetWw()) == w && static_cast<int>(c.GetWh()) == h)
      return;
   const int dw = static_cast<int>(c.GetWindowWidth()) - static_cast<int>(c.GetWw());
   const int dh = static_cast<int>(c.GetWindowHeight()) - static_cast<int>(c.GetWh());
   c.SetWindowSize(w + dw, h + dh);
}

} // namespace

namespace mirovan_internal {

const char *const kMicroradTitle = "#mu^{}rad";
// "colz" with the values below the minimum in the lowest colour: 0 stays blank.
const char *const kMapOption = "colz0";

void SetUnits(TH2 &map, bool mm)
{
   map.GetXaxis()->SetTitle(mm ? kUmm : kUpixels);
   map.GetYaxis()->SetTitle(mm ? kVmm : kVpixels);
   map.GetYaxis()->SetTitleOffset(1.4f); // clear of labels as long as "0.035"
   // 100 contour levels mark a map that holds angles, 99 one of intensities.
   const int levels = map.GetContour();
   const int kind = Kind(map);
   const char *z = nullptr;
   if (levels == 100)
      z = kMicroradTitle;
   else if (levels == 99)
      z = kCounts;
   else if (kind >= 0)
      z = kAngle[kind] ? (mm ? kMicroradTitle : kSteps) : kCounts;
   if (z && (levels == 100 || Ours(map.GetZaxis()->GetTitle(), {kMicroradTitle, kSteps, kCounts}))) {
      map.GetZaxis()->SetTitle(z);
      map.GetZaxis()->SetTitleOffset(1.5f);
   }
}

void ShowUnits(TH2 &map, bool keepForeign)
{
   if (keepForeign && !Ours(map.GetXaxis()->GetTitle(), {kUmm, kUpixels}))
      return;
   // Uncropped, a map still in pixels ends at its number of columns; a crop of
   // one says so in the title it was given before.
   const bool pixels = map.GetXaxis()->GetXmax() == map.GetNbinsX() ||
                       !std::strcmp(map.GetXaxis()->GetTitle(), kUpixels);
   SetUnits(map, !pixels);
}

TString Quantity(const TH2 &map)
{
   const int kind = Kind(map);
   const TString what = kind >= 0 ? kQuantities[kind] : map.GetName();
   const char *unit = map.GetZaxis()->GetTitle();
   return *unit ? TString::Format("%s (%s)", what.Data(), unit) : what;
}

bool RangeOverPopulated(TH2 &map)
{
   // The quality cut leaves 0 in hbase at a rejected pixel, but the old values
   // in hmean, hrms, hmax and hpeak: those pixels do not count either.
   int dx = 0, dy = 0;
   const TH2 *cut = CutOf(map, dx, dy);
   std::vector<double> values;
   for (int j = 1; j <= map.GetNbinsY(); ++j)
      for (int i = 1; i <= map.GetNbinsX(); ++i) {
         const double v = map.GetBinContent(i, j);
         if (v != 0 && std::isfinite(v) && !(cut && Rejected(*cut, dx, dy, i, j)))
            values.push_back(v);
      }
   if (values.empty())
      return false;
   const bool positive = *std::min_element(values.begin(), values.end()) > 0;
   auto at = [&](double q) {
      auto k = values.begin() + static_cast<long>(q * (values.size() - 1) + 0.5);
      std::nth_element(values.begin(), k, values.end());
      return *k;
   };
   double lo = at(0.005), hi = at(0.995);
   if (!(hi > lo)) {
      // One value: a range around it, which leaves it mid-scale.
      const double pad = lo != 0 ? std::abs(lo) * 0.01 : 1.0;
      lo -= pad;
      hi += pad;
   }
   // Just above 0 when the populated values start there, so that the rejected
   // 0 bins stay blank rather than taking the lowest colour.
   if (lo <= 0 && positive)
      lo = std::nextafter(0.0, 1.0);
   map.SetMinimum(lo);
   map.SetMaximum(hi);
   return true;
}

const char *DrawBlocker()
{
   TObject *found = gROOT->FindObject("mirovan");
   if (found && !found->InheritsFrom(TCanvas::Class()))
      return "an object named mirovan that is not a canvas is in the way";
   return nullptr;
}

TCanvas *LiveCanvas(TCanvas *c)
{
   if (!c || !ROOT::Internal::gROOTLocal)
      return nullptr;
   return gROOT->GetListOfCanvases()->FindObject(c) ? c : nullptr;
}

TCanvas *PixelCanvas(int x)
{
   if (!LiveCanvas(mirovan::fCanvas1))
      mirovan::fCanvas1 = dynamic_cast<TCanvas *>(gROOT->GetListOfCanvases()->FindObject("rcpixel"));
   if (mirovan::fCanvas1) {
      Keep(mirovan::fCanvas1);
      return mirovan::fCanvas1;
   }
   if (TCanvas *map = LiveCanvas(mirovan::fCanvas2)) {
      const int right = map->GetWindowTopX() + static_cast<int>(map->GetWindowWidth());
      if (x < right)
         x = std::min(right + 10, kPixelMaxX);
   }
   auto *c = new TCanvas("rcpixel", "single-pixel rocking curve", x, 10, kPixelWidth, kPixelHeight);
   c->SetTopMargin(0.12f);
   c->SetLeftMargin(0.15f);
   mirovan::fCanvas1 = c;
   Keep(c);
   return c;
}

} // namespace mirovan_internal

int mirovan::Draw(TH2D *map)
{
   if (!map) {
      mirovan_internal::Error("Draw", "map is null");
      return 1;
   }
   // Looked up afresh every time: the user may have closed the window.
   if (const char *why = mirovan_internal::DrawBlocker()) {
      fCanvas2 = nullptr;
      mirovan_internal::Error("Draw", why);
      return 1;
   }

   // Process-wide style that every later picture relies on; the statistics
   // box shows fit parameters on the single-pixel canvas.
   gStyle->SetPalette(1, nullptr, 1.0);
   gStyle->SetNumberContours(50);
   gStyle->SetOptStat(0);
   gStyle->SetOptFit(1);
   gStyle->SetStatX(0.95f);
   gStyle->SetStatY(0.93f);
   gStyle->SetStatW(0.18f);
   gStyle->SetStatH(0.15f);

   fCanvas2 = static_cast<TCanvas *>(gROOT->FindObject("mirovan"));
   if (!fCanvas2) {
      // Square bins: the frame is 400 pixels high between 0.1 margins, and the
      // fixed side margins leave nx * 400 / ny for the width.
      const int nx = map->GetNbinsX(), ny = map->GetNbinsY();
      double w = ((nx * 400.0) / ny + kLeft) + kRight;
      double h = 500;
      if (w > kMaxWidth) {
         // Wider than a screen allows: the frame keeps square bins at 750
         // pixels wide, and the height shrinks to it and its 50-pixel margins.
         w = kMaxWidth;
         h = std::round(std::max(kMinHeight, (w - kLeft - kRight) * ny / nx + 100.0));
      }
      fCanvas2 =
         new TCanvas("mirovan", "rocking curve display", kMapX, kMapY, static_cast<int>(w), static_cast<int>(h));
      SizeDrawingArea(*fCanvas2, static_cast<int>(w), static_cast<int>(h));
      fCanvas2->SetLeftMargin(static_cast<float>(kLeft / w));
      fCanvas2->SetRightMargin(static_cast<float>(kRight / w));
      fCanvas2->SetTopMargin(static_cast<float>(50.0 / h));
      fCanvas2->SetBottomMargin(static_cast<float>(50.0 / h));
   }
   mirovan_internal::Keep(fCanvas2);
   fCanvas2->cd(0);

   mirovan_internal::ShowUnits(*map);
   // ROOT sets the title of an upright axis off by its offset times the
   // canvas's width over its height: on a wide canvas the offsets shrink, so
   // that the titles stay inside the window.
   const double shrink = fCanvas2->GetWh() > 0 ? std::min(1.0, 1.6 * fCanvas2->GetWh() / fCanvas2->GetWw()) : 1.0;
   map->GetYaxis()->SetTitleOffset(static_cast<float>(1.4 * shrink));
   const char *z = map->GetZaxis()->GetTitle();
   if (*z && Ours(z, {mirovan_internal::kMicroradTitle, kSteps, kCounts}))
      map->GetZaxis()->SetTitleOffset(static_cast<float>(1.5 * shrink));
   if (IsStatusMap(*map)) {
      DrawStatus(*map);
   } else {
      mirovan_internal::RangeOverPopulated(*map);
      map->Draw(mirovan_internal::kMapOption);
      auto *rejected = new TRejectedBins;
      rejected->SetBit(kCanDelete); // goes with the pad's next Clear
      rejected->Draw();
   }
   fCanvas2->Update();
   return 0;
}
