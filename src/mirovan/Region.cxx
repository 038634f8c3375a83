// The rocking curve of a region of the crystal: the sum of the curves of its
// accepted pixels, each shifted by its row's dispersion shift as in the
// whole-crystal curve, in the same pass over the tree. Also what regions and
// the results the library keeps for an object share.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TCutG.h"
#include "TFile.h"
#include "TGraph.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TROOT.h"
#include "TTree.h"
#include "TVirtualPad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace mirovan_internal;

const int kPixelX = 700; // where a region curve opens the single-pixel canvas

// The results kept for each object, by the object's construction and name.
// Never destroyed: ROOT may delete the histograms at exit after this
// library's statics are gone, and tells the watcher below.
std::map<std::pair<long, std::string>, TH1D *> &Results()
{
   static auto *results = new std::map<std::pair<long, std::string>, TH1D *>;
   return *results;
}

// Forgets a result that the user deletes, so that it is never filled again.
class ResultWatcher : public TObject {
public:
   void RecursiveRemove(TObject *obj) override
   {
      for (auto &entry : Results())
         if (entry.second == obj)
            entry.second = nullptr;
   }
};

// What a region is made of: its pixels on the camera grid, and how to say
// and draw it.
struct Region {
   TString tag;         // for the curve's name: "CUTG", "x3_10_y4_8", "crystal"
   TString description; // for titles and notices: "region CUTG"
   PixelSelection pixels;
   Long64_t inside = 0, rejected = 0; // pixels inside, and those the quality cut rejected
   TObject *outline = nullptr;        // drawn on the map, in the maps' coordinates
   const char *option = "l";          // how the outline is drawn
};

// Marks the accepted pixels for which `in` holds, over the rows that hold any.
void Select(Region &region, const TH2 &cut, const Grid &grid, const std::function<bool(int, int)> &in)
{
   int row0 = grid.ny + 1, row1 = 0;
   std::vector<char> take(static_cast<size_t>(grid.nx) * grid.ny, 0);
   for (int iy = 1; iy <= grid.ny; ++iy)
      for (int ix = 1; ix <= grid.nx; ++ix) {
         if (!in(ix, iy))
            continue;
         ++region.inside;
         if (cut.GetBinContent(ix, iy) == 0) {
            ++region.rejected;
            continue;
         }
         take[static_cast<size_t>(iy - 1) * grid.nx + (ix - 1)] = 1;
         row0 = std::min(row0, iy);
         row1 = std::max(row1, iy);
      }
   region.pixels.nx = grid.nx;
   region.pixels.row0 = row0;
   region.pixels.row1 = row1;
   if (row1 >= row0)
      region.pixels.take.assign(take.begin() + static_cast<long>(row0 - 1) * grid.nx,
                                take.begin() + static_cast<long>(row1) * grid.nx);
}

TGraph *Rectangle(double x0, double x1, double y0, double y1)
{
   auto *g = new TGraph;
   for (const auto &p : {std::make_pair(x0, y0), {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}})
      g->AddPoint(p.first, p.second);
   return g;
}

// The edge of the accepted pixels, as the contour at half way between a
// rejected pixel (0) and an accepted one (1).
TH2D *CrystalOutline(const TH2 &qualityCut)
{
   const TAxis *x = qualityCut.GetXaxis(), *y = qualityCut.GetYaxis();
   auto *mask = new TH2D("outline", "", x->GetNbins(), x->GetXmin(), x->GetXmax(), y->GetNbins(), y->GetXmin(),
                         y->GetXmax());
   mask->SetDirectory(nullptr);
   for (int iy = 1; iy <= y->GetNbins(); ++iy)
      for (int ix = 1; ix <= x->GetNbins(); ++ix)
         mask->SetBinContent(ix, iy, qualityCut.GetBinContent(ix, iy) != 0 ? 1.0 : 0.0);
   const double level = 0.5;
   mask->SetContour(1, &level);
   mask->SetStats(false);
   return mask;
}

// The outline on the map canvas, in place of an earlier one of the same
// region; when no map is on show, hbase is drawn first.
void DrawOutline(mirovan &obj, TNamed *outline, const char *option, const TString &tag, const TH2 *qualityCut)
{
   TCanvas *map = LiveCanvas(mirovan::fCanvas2);
   bool shown = false;
   if (map)
      for (TObject *p : *map->GetListOfPrimitives())
         shown = shown || p->InheritsFrom(TH2::Class());
   if (!shown) {
      if (obj.Draw(const_cast<TH2D *>(dynamic_cast<const TH2D *>(qualityCut))) != 0)
         return;
      map = mirovan::fCanvas2;
   }
   const TString name = "outline_" + tag;
   if (TObject *old = map->GetListOfPrimitives()->FindObject(name)) {
      map->GetListOfPrimitives()->Remove(old);
      delete old;
   }
   outline->SetName(name);
   outline->SetTitle(name);
   if (auto *line = dynamic_cast<TAttLine *>(outline)) {
      line->SetLineColor(kBlack);
      line->SetLineWidth(2);
   }
   outline->SetBit(kCanDelete);
   TVirtualPad *was = gPad;
   map->cd(0);
   outline->Draw(option);
   map->Modified();
   map->Update();
   if (was)
      was->cd();
}

// The region curve of `region`; null, with a message, when it cannot be made.
TH1D *RegionCurve(mirovan &obj, Region &region, const TH2 &qualityCut)
{
   const char *method = "RegionCurve";
   std::unique_ptr<TNamed> outline(static_cast<TNamed *>(region.outline));
   if (region.pixels.row1 < region.pixels.row0) {
      Error(method, TString::Format("%s holds no accepted pixel (%lld inside, %lld of them rejected by the quality "
                                    "cut): choose a region over the crystal",
                                    region.description.Data(), region.inside, region.rejected));
      return nullptr;
   }
   TTree *tree = ReadableTree(&obj, method);
   if (!tree)
      return nullptr;
   const double u = obj.GetMicroradPerStep();
   const TString unusable = UnusableStep(u, obj.fScan);
   if (!unusable.IsNull()) {
      Error(method, unusable + ": no region curve is made");
      return nullptr;
   }
   if (tree->GetEntry(0) <= 0) {
      Error(method, "entry 0 of rctree cannot be read, and the curve takes its binning from it");
      return nullptr;
   }
   const Record &own = *RecordOf(&obj);
   const Long64_t pixels = static_cast<Long64_t>(own.grid.nx) * own.grid.ny;
   CurveSummer summer;
   const TString closed = summer.Open(own.file->GetName(), pixels, region.pixels);
   if (!closed.IsNull()) {
      Error(method, closed + ": no region curve is made");
      return nullptr;
   }

   // The row shifts and the sampling of the whole-crystal curve.
   std::vector<double> shift = RowShifts(*qualityCut.GetYaxis(), obj.GetDispersionSlope());
   for (double &s : shift)
      s /= u;
   const int steps0 = mirovan::fHist->GetNbinsX();
   TH1D *&curve = Result(obj, "rcurve_" + region.tag);
   FreshCurve(curve);
   curve->SetBit(kMustCleanup); // the registry forgets it when the user deletes it
   CurveSum pass;
   summer.Sum(tree, *curve->GetXaxis(), shift, region.pixels, steps0, pass);
   for (int i = 1; i <= curve->GetNbinsX(); ++i)
      curve->SetBinContent(i, pass.sum[i - 1]);
   curve->SetNameTitle("rcurve_" + region.tag,
                       TString::Format("rocking curve of %s (%lld pixel%s) of sample %s scan %d",
                                       region.description.Data(), pass.summed, pass.summed == 1 ? "" : "s",
                                       obj.fSample.Data(), obj.fScan));

   TString notice = TString::Format("%s: %lld pixel%s summed, %lld rejected by the quality cut left out",
                                    region.description.Data(), pass.summed, pass.summed == 1 ? "" : "s",
                                    region.rejected);
   if (pass.nonFinite > 0)
      notice += TString::Format(", %lld non-finite bins of %lld curves left out", pass.nonFinite, pass.spoilt);
   std::cout << notice << std::endl;
   if (pass.unread > 0)
      Error(method, TString::Format("%lld pixel curves could not be read and are left out (first: entry %lld)",
                                    pass.unread, pass.firstUnread));

   if (!DrawBlocker()) {
      if (outline)
         DrawOutline(obj, outline.release(), region.option, region.tag, &qualityCut);
      ShowInstead(curve, false);
      TCanvas *pixel = PixelCanvas(kPixelX);
      pixel->cd(0);
      ShowCurve(curve, pixel);
   } else {
      InMicrorad(*curve, u);
   }
   // The fit counted the contents as entries; the entries are the pixels.
   curve->SetEntries(static_cast<double>(pass.summed));
   return curve;
}

// What every region needs first: the active object, its grid and the quality
// cut. Null, with a message, when one is missing.
const TH2 *Prepare(mirovan &obj)
{
   if (!ReadableTree(&obj, "RegionCurve"))
      return nullptr;
   TString why;
   const TH2 *cut = QualityCut(RecordOf(&obj)->grid, &why);
   if (!cut) {
      Error("RegionCurve", why);
      return nullptr;
   }
   if (cut->GetXaxis()->GetXmax() == cut->GetNbinsX()) {
      Error("RegionCurve", "the maps are still in pixel units: call Normalize (or PickOn) first, which applies the "
                           "quality cut");
      return nullptr;
   }
   return cut;
}

} // namespace

namespace mirovan_internal {

TH1D *&Result(const mirovan &obj, const TString &name)
{
   static ResultWatcher *watcher = [] {
      auto *w = new ResultWatcher;
      gROOT->GetListOfCleanups()->Add(w);
      return w;
   }();
   (void)watcher;
   const Record *own = RecordOf(&obj);
   TH1D *&h = Results()[{own ? own->serial : 0, name.Data()}];
   if (h)
      h->SetBit(kMustCleanup);
   return h;
}

TString BadCut(const TCutG &cut, const TH2 &map)
{
   const int n = cut.GetN();
   if (n < 3)
      return TString::Format("cut %s has %d point%s, and a region needs at least 3: draw it with the canvas "
                             "toolbar's Graphical Cut, closing it with a double click",
                             cut.GetName(), n, n == 1 ? "" : "s");
   double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
   for (int i = 0; i < n; ++i) {
      if (!std::isfinite(cut.GetX()[i]) || !std::isfinite(cut.GetY()[i]))
         return TString::Format("point %d of cut %s is not finite", i, cut.GetName());
      x0 = std::min(x0, cut.GetX()[i]);
      x1 = std::max(x1, cut.GetX()[i]);
      y0 = std::min(y0, cut.GetY()[i]);
      y1 = std::max(y1, cut.GetY()[i]);
   }
   const TAxis *x = map.GetXaxis(), *y = map.GetYaxis();
   if (x1 < x->GetXmin() || x0 > x->GetXmax() || y1 < y->GetXmin() || y0 > y->GetXmax())
      return TString::Format("cut %s (u %g to %g, v %g to %g) lies outside the map (u %g to %g, v %g to %g): draw "
                             "it on the map, in the map's units",
                             cut.GetName(), x0, x1, y0, y1, x->GetXmin(), x->GetXmax(), y->GetXmin(), y->GetXmax());
   return "";
}

const TH2 *QualityCut(const Grid &grid, TString *why)
{
   auto say = [&](const TString &what) {
      if (why)
         *why = what;
      return nullptr;
   };
   if (!grid.Known())
      return say("the camera grid is not known yet: call Normalize (or PickOn) first");
   TObject *found = gROOT->FindObject("hbase");
   const auto *cut = dynamic_cast<const TH2 *>(found);
   if (!cut)
      return say(found ? "hbase is not a map, and the quality cut is read from it"
                       : "hbase histogram not found, and the quality cut is read from it");
   if (cut->GetNbinsX() != grid.nx || cut->GetNbinsY() != grid.ny)
      return say(TString::Format("hbase has %d x %d bins but the camera grid of rctree is %d x %d, and the quality "
                                 "cut is read from the whole hbase",
                                 cut->GetNbinsX(), cut->GetNbinsY(), grid.nx, grid.ny));
   return cut;
}

} // namespace mirovan_internal

TH1D *mirovan::RegionCurve(TCutG *cut)
{
   const TH2 *quality = Prepare(*this);
   if (!quality)
      return nullptr;
   const Grid grid = RecordOf(this)->grid;
   Region region;
   if (!cut) {
      region.tag = "crystal";
      region.description = "the whole crystal";
      Select(region, *quality, grid, [](int, int) { return true; });
      region.outline = CrystalOutline(*quality);
      region.option = "cont3 same";
   } else {
      const TString bad = BadCut(*cut, *quality);
      if (!bad.IsNull()) {
         Error("RegionCurve", bad);
         return nullptr;
      }
      region.tag = cut->GetName();
      region.description = TString::Format("region %s", cut->GetName());
      const TAxis *x = quality->GetXaxis(), *y = quality->GetYaxis();
      Select(region, *quality, grid,
             [&](int ix, int iy) { return cut->IsInside(x->GetBinCenter(ix), y->GetBinCenter(iy)) != 0; });
      auto *outline = new TGraph(cut->GetN(), cut->GetX(), cut->GetY());
      if (cut->GetX()[0] != cut->GetX()[cut->GetN() - 1] || cut->GetY()[0] != cut->GetY()[cut->GetN() - 1])
         outline->AddPoint(cut->GetX()[0], cut->GetY()[0]);
      region.outline = outline;
   }
   return ::RegionCurve(*this, region, *quality);
}

TH1D *mirovan::RegionCurve(int ix0, int ix1, int iy0, int iy1)
{
   const TH2 *quality = Prepare(*this);
   if (!quality)
      return nullptr;
   const Grid grid = RecordOf(this)->grid;
   // Inclusive bounds of camera pixels, counted from 1, as Crop takes them.
   const struct {
      const char *what, *lo, *hi;
      int first, last, n;
   } runs[] = {{"column", "ix0", "ix1", ix0, ix1, grid.nx}, {"row", "iy0", "iy1", iy0, iy1, grid.ny}};
   for (const auto &r : runs) {
      if (r.first < 1 || r.last > r.n || r.first > r.last) {
         Error("RegionCurve", TString::Format("%s bounds %s = %d and %s = %d must lie between 1 and %d, in order",
                                              r.what, r.lo, r.first, r.hi, r.last, r.n));
         return nullptr;
      }
   }
   Region region;
   region.tag = TString::Format("x%d_%d_y%d_%d", ix0, ix1, iy0, iy1);
   region.description = TString::Format("columns %d-%d, rows %d-%d", ix0, ix1, iy0, iy1);
   Select(region, *quality, grid, [&](int ix, int iy) { return ix >= ix0 && ix <= ix1 && iy >= iy0 && iy <= iy1; });
   const TAxis *x = quality->GetXaxis(), *y = quality->GetYaxis();
   region.outline = Rectangle(x->GetBinLowEdge(ix0), x->GetBinUpEdge(ix1), y->GetBinLowEdge(iy0), y->GetBinUpEdge(iy1));
   return ::RegionCurve(*this, region, *quality);
}
