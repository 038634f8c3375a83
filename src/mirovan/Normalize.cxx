// Conversion of the eight fit-result maps to millimetres and microradians with
// the quality cut, and the whole-crystal rocking curve summed from every pixel
// curve in the same single pass over the tree. With ROOT's implicit
// multithreading on, the pass is shared by readers of whole rows, each with a
// file handle of its own.
#include "mirovan.h"

#include "Internal.h"
#include "TReaderCurve.h"

#include "TArrayD.h"
#include "TAxis.h"
#include "TDirectory.h"
#include "TError.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"
#include "TTime.h"
#include "TTree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace mirovan_internal;
enum { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak };
// 100 levels mark the maps that hold angles (the map display titles them so).
const int kContours[8] = {99, 99, 100, 100, 100, 100, 99, 100};

// Maps that the fitting stage may write beside the eight, converted with them
// when present: the measured FWHM (an angle, cut like hsigma) and the
// integrated intensity (counts, left as it is).
enum { kFwhm, kSum };
constexpr const char *kExtraNames[2] = {"hfwhm", "hsum"};
const int kExtraContours[2] = {100, 99};

// One of them, and where it lies on the camera grid, as the eight do.
struct ExtraMap {
   TH2D *map = nullptr;
   Placement place;
};

bool SameBinning(const TAxis &a, const TAxis &b)
{
   if (a.GetNbins() != b.GetNbins() || a.GetXmin() != b.GetXmin() || a.GetXmax() != b.GetXmax())
      return false;
   const TArrayD &ea = *a.GetXbins(), &eb = *b.GetXbins();
   return ea.GetSize() == eb.GetSize() &&
          (ea.GetSize() == 0 || !std::memcmp(ea.GetArray(), eb.GetArray(), ea.GetSize() * sizeof(double)));
}

// The global bin of camera pixel (ix, iy) in a map whose bin (1, 1) is camera
// pixel (ox + 1, oy + 1); -1 when the map does not hold it.
int BinAt(const TH2D &map, int ox, int oy, int ix, int iy)
{
   const int bx = ix - ox, by = iy - oy;
   return bx >= 1 && bx <= map.GetNbinsX() && by >= 1 && by <= map.GetNbinsY() ? map.GetBin(bx, by) : -1;
}

// Quality cut and conversion of camera pixel (ix, iy) in every map that holds
// it, hfwhm too when there is one. A NaN fails every comparison, so it never
// rejects a pixel; nor does a value that a crop has cut away. `n` is the
// number of bins of the pixel's curve.
void ConvertPixel(TH2D *const maps[8], const MapLayout &layout, const ExtraMap &fwhm, int ix, int iy, int n, double u,
                  double s)
{
   int bin[8];
   double v[8];
   const int fbin = fwhm.map ? BinAt(*fwhm.map, fwhm.place.ox, fwhm.place.oy, ix, iy) : -1;
   bool any = fbin >= 0;
   for (int m = 0; m < 8; ++m) {
      bin[m] = BinAt(*maps[m], layout.ox[m], layout.oy[m], ix, iy);
      v[m] = bin[m] >= 0 ? maps[m]->GetBinContent(bin[m]) : std::numeric_limits<double>::quiet_NaN();
      any |= bin[m] >= 0;
   }
   if (!any)
      return;
   const bool reject = v[kMu] < 0 || v[kMu] > static_cast<double>(n - 1) || v[kAmp] * v[kSigma] < 1 ||
                       v[kBase] == 0 || v[kMax] < 1;
   if (reject) {
      for (int m : {kBase, kAmp, kMu, kSigma})
         if (bin[m] >= 0)
            maps[m]->SetBinContent(bin[m], 0.0);
      if (fbin >= 0)
         fwhm.map->SetBinContent(fbin, 0.0);
      return;
   }
   if (fbin >= 0)
      fwhm.map->SetBinContent(fbin, fwhm.map->GetBinContent(fbin) * u);
   if (bin[kMu] >= 0)
      maps[kMu]->SetBinContent(bin[kMu], v[kMu] * u + s);
   for (int m : {kSigma, kMean, kRms, kPeak})
      if (bin[m] >= 0)
         maps[m]->SetBinContent(bin[m], v[m] * u);
}

// Where map `name` lies on `grid`: the whole grid (still in pixel units exactly
// when its X axis ends at its number of columns), or a crop of it (Crop works
// in place), converted on its own bins, which name the camera pixels they lie
// on. Empty when it does, else why not.
TString LayOnGrid(const TH2D &map, const char *name, const Grid &grid, const Geometry &geometry, Placement &place,
                  bool &whole)
{
   whole = map.GetNbinsX() == grid.nx && map.GetNbinsY() == grid.ny;
   if (whole) {
      place = Placement{0, 0, map.GetXaxis()->GetXmax() == grid.nx};
      return "";
   }
   if (map.GetNbinsX() > grid.nx || map.GetNbinsY() > grid.ny || !PlaceOnGrid(map, grid, geometry, place))
      return TString::Format("%s has %d x %d bins that do not lie on the %d x %d pixel camera grid of rctree (in "
                             "pixels or mm), as the maps and their crops do",
                             name, map.GetNbinsX(), map.GetNbinsY(), grid.nx, grid.ny);
   return "";
}

// The maps' values are read in the units of hbase: a map in others is refused.
TString UnitsDiffer(const char *name, bool pixels, const char *why)
{
   return TString::Format("%s is %s but hbase is %s: %s", name, pixels ? "still in pixel units" : "converted",
                          pixels ? "converted" : "still in pixel units", why);
}

// The conversion sets new axis limits, which bin edges of their own would ignore.
TString VariableBins(const TH2D &map, const char *name)
{
   if (map.GetXaxis()->IsVariableBinSize() || map.GetYaxis()->IsVariableBinSize())
      return TString::Format("%s has variable bin edges, but a map has one bin of equal width per camera pixel", name);
   return "";
}

// Finds hfwhm and hsum by name, when there; empty when those found can be
// converted with the eight maps as `layout` lays them, else why not.
TString FindExtraMaps(TH2D *const maps[8], const MapLayout &layout, const Geometry &geometry, ExtraMap extra[2])
{
   for (int m = 0; m < 2; ++m) {
      TObject *found = gROOT->FindObject(kExtraNames[m]);
      if (!found)
         continue;
      TH2D *map = dynamic_cast<TH2D *>(found);
      if (!map)
         return TString::Format("%s is a %s, not a TH2D map", kExtraNames[m], found->ClassName());
      if (std::find(maps, maps + 8, map) != maps + 8)
         return TString::Format("the same map is found as %s and as one of the eight", kExtraNames[m]);
      TString bad = VariableBins(*map, kExtraNames[m]);
      bool whole = false;
      if (bad.IsNull())
         bad = LayOnGrid(*map, kExtraNames[m], layout.grid, geometry, extra[m].place, whole);
      if (bad.IsNull() && extra[m].place.pixels != layout.pixels)
         bad = UnitsDiffer(kExtraNames[m], extra[m].place.pixels, "it is converted together with the eight maps");
      if (!bad.IsNull())
         return bad;
      extra[m].map = map;
   }
   return "";
}

// The axes of a map in pixel units, whose bin (1, 1) is camera pixel
// (ox + 1, oy + 1), in mm: `mm` a pixel's width, `aspect` its height over it.
void AxesToMm(TH2D &map, int ox, int oy, double mm, double aspect)
{
   map.GetXaxis()->SetLimits(ox * mm, (ox + map.GetNbinsX()) * mm);
   map.GetYaxis()->SetLimits((oy * mm) * aspect, ((oy + map.GetNbinsY()) * mm) * aspect);
}

// Sums the selected curves of row iy into `sum`, each read by read(entry)
// (> 0 when read, as TTree::GetEntry) into `curve`, and counts what it met in
// `tally`.
template <class Read>
void SumRow(Read &&read, TH1D *const &curve, const RowSampling &sampling, const PixelSelection &sel, int iy,
            int steps0, double *sum, CurveSum &tally)
{
   for (int ix = 1; ix <= sel.nx; ++ix) {
      if (!sel.Takes(ix, iy))
         continue;
      const Long64_t entry = static_cast<Long64_t>(iy - 1) * sel.nx + (ix - 1);
      // A curve that cannot be read is left out, never replaced by the one
      // read before.
      if (read(entry) > 0) {
         if (const int bad = sampling.AddTo(*curve, sum)) {
            if (tally.spoilt++ == 0)
               tally.firstSpoilt = entry;
            tally.nonFinite += bad;
         }
         ++tally.summed;
         if (curve->GetNbinsX() != steps0)
            tally.odd.emplace_back(entry, curve->GetNbinsX());
      } else if (tally.unread++ == 0) {
         tally.firstUnread = entry;
      }
   }
}

// Adds what a later block of rows met to the tally of the rows before it.
void Merge(CurveSum &into, CurveSum &&part)
{
   if (part.unread > 0 && into.unread == 0)
      into.firstUnread = part.firstUnread;
   into.unread += part.unread;
   if (part.spoilt > 0 && into.spoilt == 0)
      into.firstSpoilt = part.firstSpoilt;
   into.summed += part.summed;
   into.nonFinite += part.nonFinite;
   into.spoilt += part.spoilt;
   into.odd.insert(into.odd.end(), part.odd.begin(), part.odd.end());
}

} // namespace

namespace mirovan_internal {

// Each reader has a handle on the file of its own and takes pieces of
// contiguous rows; its thread only reads entries of its own tree, and opening
// and closing are done on the calling thread.
struct CurveSummer::Readers {
   std::vector<OwnTree> own;
};

CurveSummer::CurveSummer() : fReaders(new Readers) {}

CurveSummer::~CurveSummer() = default;

int CurveSummer::Count() const
{
   return static_cast<int>(fReaders->own.size());
}

TString CurveSummer::Open(const char *file, Long64_t entries, const PixelSelection &sel)
{
   fReaders->own.clear();
   const int rows = sel.row1 - sel.row0 + 1;
   const int count = sel.nx > 0 && rows > 0 ? ReaderCount(rows) : 0;
   for (int i = 0; i < count; ++i) {
      fReaders->own.push_back(OpenOwnTree(file, entries, true));
      if (!fReaders->own.back().tree) {
         fReaders->own.clear();
         return TString::Format("reader %d of %d cannot open %s and read rctree from it", i + 1, count, file);
      }
   }
   return "";
}

void CurveSummer::Sum(TTree *tree, const TAxis &abscissa, const std::vector<double> &shift, const PixelSelection &sel,
                      int steps0, CurveSum &out)
{
   const int bins = abscissa.GetNbins();
   out = CurveSum();
   out.sum.assign(bins, 0.0);
   const int rows = std::max(0, sel.row1 - sel.row0 + 1);
   auto addRow = [&](const double *row) {
      for (int i = 0; i < bins; ++i)
         out.sum[i] += row[i];
   };
   std::vector<OwnTree> &readers = fReaders->own;
   if (readers.empty()) {
      // Through a histogram that takes the bins alone and steps over stored
      // functions, which mirovan::fHist would unpack; the tree is bound to
      // fHist again after, with the last curve read, as a pass through it
      // would leave it.
      TReaderCurve mine;
      mine.SetBinsOnly(true);
      TH1D *curve = &mine;
      BindCurve(tree, &curve);
      Long64_t last = -1;
      auto read = [&](Long64_t entry) {
         const Int_t got = mine.Read(tree, entry);
         if (got > 0)
            last = entry;
         return got;
      };
      RowSampling sampling(abscissa);
      std::vector<double> row(bins);
      Progress progress(static_cast<Long64_t>(rows) * sel.nx);
      for (int iy = sel.row0; iy <= sel.row1; ++iy) {
         sampling.SetShift(shift[iy]);
         std::fill(row.begin(), row.end(), 0.0);
         SumRow(read, curve, sampling, sel, iy, steps0, row.data(), out);
         addRow(row.data());
         progress.Update(static_cast<Long64_t>(iy - sel.row0 + 1) * sel.nx);
      }
      BindCurve(tree, &mirovan::fHist);
      if (last >= 0)
         tree->GetEntry(last);
      return;
   }
   // One partial sum per row, added up here in row order, and one tally per
   // piece of rows, merged in row order: whichever reader sums a row, the
   // result has the same bits.
   const int count = readers.size(), pieces = PieceCount(count, rows);
   std::vector<double> partial(static_cast<size_t>(rows) * bins, 0.0);
   std::vector<CurveSum> tallies(pieces);
   std::vector<int> first(pieces + 1);
   for (int i = 0; i <= pieces; ++i)
      first[i] = sel.row0 + static_cast<int>(static_cast<Long64_t>(rows) * i / pieces);
   const Long64_t pixels = static_cast<Long64_t>(rows) * sel.nx;
   RunInPieces(count, pieces, pixels, [&](int i, int piece, std::atomic<Long64_t> &done) {
      TAxis axis(abscissa); // TAxis::GetBinCenter may be lazy: a copy of its own
      RowSampling sampling(axis);
      for (int iy = first[piece]; iy < first[piece + 1]; ++iy) {
         sampling.SetShift(shift[iy]);
         SumRow([&](Long64_t entry) { return readers[i].Read(entry); }, *readers[i].curve, sampling, sel,
                iy, steps0, &partial[static_cast<size_t>(iy - sel.row0) * bins], tallies[piece]);
         done.fetch_add(sel.nx, std::memory_order_relaxed);
      }
   });
   for (int r = 0; r < rows; ++r)
      addRow(&partial[static_cast<size_t>(r) * bins]);
   for (CurveSum &t : tallies)
      Merge(out, std::move(t));
   readers.clear(); // closes the readers' files here, on the calling thread
}

void FreshCurve(TH1D *&curve)
{
   const TAxis *steps = mirovan::fHist->GetXaxis();
   if (!curve) {
      curve = static_cast<TH1D *>(mirovan::fHist->Clone("hshow"));
      curve->SetDirectory(nullptr);
   } else {
      // The same curve again, in case the user kept it: back to the pixel
      // curves' binning in rocking steps, which the picker changed to urad.
      if (steps->IsVariableBinSize())
         curve->SetBins(steps->GetNbins(), steps->GetXbins()->GetArray());
      else
         curve->SetBins(steps->GetNbins(), steps->GetXmin(), steps->GetXmax());
      curve->GetXaxis()->SetTitle(steps->GetTitle());
      curve->GetYaxis()->SetTitle(mirovan::fHist->GetYaxis()->GetTitle());
   }
   curve->Reset("");
}

double RowShift(const TAxis &rows, int iy, double slope)
{
   // A map of one row is its own reference.
   const int ref = std::max(1, rows.GetNbins() >> 1);
   return slope * (rows.GetBinCenter(iy) - rows.GetBinCenter(ref));
}

std::vector<double> RowShifts(const TAxis &rows, double slope)
{
   std::vector<double> shift(rows.GetNbins() + 1, 0.0);
   for (int iy = 1; iy < static_cast<int>(shift.size()); ++iy)
      shift[iy] = RowShift(rows, iy, slope);
   return shift;
}

TString CheckMaps(TH2D *maps[8], TTree *tree, const Grid &known, MapLayout *layout, const Geometry &geometry)
{
   for (int m = 0; m < 8; ++m) {
      if (maps[m])
         continue;
      TObject *found = gROOT->FindObject(kMapNames[m]);
      if (!found)
         return TString::Format("%s histogram not found", kMapNames[m]);
      maps[m] = dynamic_cast<TH2D *>(found);
      if (!maps[m])
         return TString::Format("%s is a %s, not a TH2D map", kMapNames[m], found->ClassName());
   }
   // One map in two roles would be converted twice.
   for (int m = 0; m < 8; ++m)
      for (int n = m + 1; n < 8; ++n)
         if (maps[m] == maps[n])
            return TString::Format("the same map is passed as %s and as %s", kMapNames[m], kMapNames[n]);
   for (int m = 0; m < 8; ++m) {
      const TString bad = VariableBins(*maps[m], kMapNames[m]);
      if (!bad.IsNull())
         return bad;
   }
   // The grid: the one known, else that of the largest map, which a crop of
   // another cannot exceed.
   MapLayout own;
   MapLayout &lay = layout ? *layout : own;
   lay = MapLayout();
   lay.grid = known;
   if (!lay.grid.Known()) {
      for (int m = 0; m < 8; ++m) {
         lay.grid.nx = std::max(lay.grid.nx, maps[m]->GetNbinsX());
         lay.grid.ny = std::max(lay.grid.ny, maps[m]->GetNbinsY());
      }
      const bool some = std::any_of(maps, maps + 8, [&](TH2D *map) {
         return map->GetNbinsX() == lay.grid.nx && map->GetNbinsY() == lay.grid.ny;
      });
      if (!some)
         for (int m = 1; m < 8; ++m)
            if (maps[m]->GetNbinsX() != maps[kBase]->GetNbinsX() || maps[m]->GetNbinsY() != maps[kBase]->GetNbinsY())
               return TString::Format("%s has %d x %d bins but hbase has %d x %d", kMapNames[m],
                                      maps[m]->GetNbinsX(), maps[m]->GetNbinsY(), maps[kBase]->GetNbinsX(),
                                      maps[kBase]->GetNbinsY());
   }
   bool pixels[8];
   for (int m = 0; m < 8; ++m) {
      Placement place;
      const TString bad = LayOnGrid(*maps[m], kMapNames[m], lay.grid, geometry, place, lay.whole[m]);
      if (!bad.IsNull())
         return bad;
      lay.ox[m] = place.ox;
      lay.oy[m] = place.oy;
      pixels[m] = place.pixels;
   }
   // The quality cut reads the values of all eight before their conversion.
   for (int m = 1; m < 8; ++m)
      if (pixels[m] != pixels[kBase])
         return UnitsDiffer(kMapNames[m], pixels[m], "the eight maps are converted together");
   lay.pixels = pixels[kBase];
   const Long64_t count = static_cast<Long64_t>(lay.grid.nx) * lay.grid.ny;
   if (tree->GetEntries() < count)
      return TString::Format("rctree holds %lld pixel curves but the maps have %d x %d pixels", tree->GetEntries(),
                             lay.grid.nx, lay.grid.ny);
   return "";
}

RowSampling::RowSampling(const TAxis &axis) : fAxis(axis), fLo(axis.GetNbins()), fHi(fLo), fW(fLo.size()) {}

void RowSampling::SetShift(double shift)
{
   fShift = shift;
   const int n = fAxis.GetNbins();
   const double first = fAxis.GetBinCenter(1), last = fAxis.GetBinCenter(n);
   for (int i = 1; i <= n; ++i) {
      const double x = fAxis.GetBinCenter(i) - shift;
      int lo = 1, hi = 1;
      double w = 0.0;
      if (x != x) {
         w = x; // an undefined abscissa gives an undefined sample, never a stray bin
      } else if (x <= first) {
         lo = hi = 1;
      } else if (x >= last) {
         lo = hi = n;
      } else {
         const int bin = fAxis.FindFixBin(x);
         lo = x <= fAxis.GetBinCenter(bin) ? bin - 1 : bin;
         lo = lo < 1 ? 1 : (lo >= n ? n - 1 : lo);
         hi = lo + 1;
         const double x0 = fAxis.GetBinCenter(lo);
         w = (x - x0) / (fAxis.GetBinCenter(hi) - x0);
      }
      fLo[i - 1] = lo;
      fHi[i - 1] = hi;
      fW[i - 1] = w;
   }
}

int RowSampling::AddTo(const TH1D &curve, double *sum) const
{
   const int n = fAxis.GetNbins();
   const double *y = curve.GetArray();
   int bad = 0;
   for (int i = 1; i <= curve.GetNbinsX(); ++i)
      bad += !std::isfinite(y[i]);
   if (!curve.GetBuffer() && SameBinning(*curve.GetXaxis(), fAxis)) {
      if (bad == 0) {
         for (int i = 0; i < n; ++i)
            sum[i] += y[fLo[i]] + fW[i] * (y[fHi[i]] - y[fLo[i]]);
         return 0;
      }
      // A bin that is not finite is left out of every sample that draws on it.
      for (int i = 0; i < n; ++i) {
         const double a = y[fLo[i]], b = y[fHi[i]], w = fW[i];
         if (std::isfinite(a) && std::isfinite(b))
            sum[i] += a + w * (b - a);
         else if (std::isfinite(a) && w == 0)
            sum[i] += a;
         else if (std::isfinite(b) && w == 1)
            sum[i] += b;
      }
      return bad;
   }
   // A curve binned unlike entry 0 cannot use the row's weights.
   for (int i = 1; i <= n; ++i) {
      const double v = const_cast<TH1D &>(curve).Interpolate(fAxis.GetBinCenter(i) - fShift);
      if (std::isfinite(v))
         sum[i - 1] += v;
   }
   return bad;
}

Pass RunNormalize(mirovan &obj, TH2D *const args[8])
{
   TTree *tree = ReadableTree(&obj, "Normalize");
   if (!tree)
      return Pass::kRefused;

   std::cout << "Normalizing..." << std::flush;

   // Every guard runs before the first change: a refused call leaves the maps,
   // the shown curve and the tree as they were.
   TH2D *maps[8];
   std::copy(args, args + 8, maps);
   Record &own = *RecordOf(&obj);
   MapLayout layout;
   TString bad = CheckMaps(maps, tree, own.grid, &layout, GeometryOf(obj));
   ExtraMap extra[2];
   if (bad.IsNull())
      bad = FindExtraMaps(maps, layout, GeometryOf(obj), extra);
   if (!bad.IsNull()) {
      mirovan_internal::Error("Normalize", bad);
      return Pass::kRefused;
   }
   const int nx = layout.grid.nx, ny = layout.grid.ny;
   const Long64_t pixels = static_cast<Long64_t>(nx) * ny;
   const bool pixelUnits = layout.pixels;
   // Without it the angles would all become 0 for good, and the curves could
   // not be shifted: their abscissa counts rocking steps, the shift microradians.
   const double u = obj.GetMicroradPerStep();
   const TString unusable = UnusableStep(u, obj.fScan);
   if (!unusable.IsNull()) {
      mirovan_internal::Error("Normalize", unusable + ": the maps are left as they were");
      return Pass::kRefused;
   }
   // Entry 0 gives the whole-crystal curve its binning.
   if (tree->GetEntry(0) <= 0) {
      mirovan_internal::Error("Normalize", "entry 0 of rctree cannot be read, and the whole-crystal curve takes "
                                           "its binning from it: the maps are left as they were");
      return Pass::kRefused;
   }

   // Readers that cannot open the file are known before the first change.
   PixelSelection all;
   all.nx = nx;
   all.row1 = ny;
   CurveSummer summer;
   const TString closed = summer.Open(own.file->GetName(), pixels, all);
   if (!closed.IsNull()) {
      mirovan_internal::Error("Normalize", closed + ": the maps are left as they were");
      return Pass::kRefused;
   }
   if (!own.grid.Known())
      own.grid = layout.grid;
   TH1D *&rc = own.rcurve;
   FreshCurve(rc);
   rc->SetNameTitle("rcurve",
                    TString::Format("whole crystal rocking curve of sample %s scan %d", obj.fSample.Data(), obj.fScan));
   ShowInstead(rc, false);
   const int steps0 = mirovan::fHist->GetNbinsX();
   CheckStepsAgainstBins(obj, steps0);

   // The axes and the row shifts take the geometry in force, which stays from now on.
   own.converted = true;
   const double mm = obj.GetMicronsPerPixel() / 1000.0;
   const double aspect = obj.GetPixelAspectRatio();
   if (pixelUnits) {
      for (int m = 0; m < 8; ++m)
         AxesToMm(*maps[m], layout.ox[m], layout.oy[m], mm, aspect);
      for (const ExtraMap &e : extra)
         if (e.map)
            AxesToMm(*e.map, e.place.ox, e.place.oy, mm, aspect);
   }
   const double k = obj.GetDispersionSlope();
   if (pixelUnits) {
      printf("dispersion correction applied with slope %lf urad/mm\n", k);
      fflush(stdout);
   }

   // Row shifts are in microradians; the curves' abscissa is in rocking steps.
   // The rows are those of hmu, or of the grid in mm when hmu is a crop.
   const TAxis gridRows(ny, 0, (ny * mm) * aspect);
   const std::vector<double> shift = RowShifts(layout.whole[kMu] ? *maps[kMu]->GetYaxis() : gridRows, k); // for hmu
   std::vector<double> steps(shift);
   for (double &s : steps)
      s /= u;
   CurveSum pass;
   summer.Sum(tree, *rc->GetXaxis(), steps, all, steps0, pass);
   // The cut needs each pixel's number of bins; the odd ones are in entry
   // order. A curve that could not be read does not change the map values.
   if (pixelUnits) {
      auto odd = pass.odd.begin();
      for (int iy = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix) {
            const Long64_t entry = static_cast<Long64_t>(iy - 1) * nx + (ix - 1);
            int n = steps0;
            if (odd != pass.odd.end() && odd->first == entry)
               n = (odd++)->second;
            ConvertPixel(maps, layout, extra[kFwhm], ix, iy, n, u, shift[iy]);
         }
   }
   for (int i = 1; i <= rc->GetNbinsX(); ++i)
      rc->SetBinContent(i, pass.sum[i - 1]);
   rc->SetEntries(static_cast<double>(pixels - pass.unread));
   // Drawn as every curve is: in microradians, with the curves' titles.
   InMicrorad(*rc, u);

   for (int m = 0; m < 8; ++m) {
      maps[m]->SetContour(kContours[m]);
      SetUnits(*maps[m], true);
   }
   for (int m = 0; m < 2; ++m)
      if (extra[m].map) {
         extra[m].map->SetContour(kExtraContours[m]);
         SetUnits(*extra[m].map, true);
      }

   std::cout << "done" << std::endl;
   if (pass.spoilt > 0)
      std::cout << pass.spoilt << " of " << pixels << " pixel curves hold " << pass.nonFinite
                << " bins that are not finite (NaN or infinite), left out of rcurve (first: entry " << pass.firstSpoilt
                << ")" << std::endl;
   if (pass.unread > 0) {
      mirovan_internal::Error("Normalize", TString::Format("%lld of %lld pixel curves could not be read and are left "
                                                           "out of rcurve (first: entry %lld)",
                                                           pass.unread, pixels, pass.firstUnread));
      return Pass::kPartial;
   }
   return Pass::kDone;
}

} // namespace mirovan_internal

int mirovan::Normalize(TH2D *hbase, TH2D *hamp, TH2D *hmu, TH2D *hsigma, TH2D *hmean, TH2D *hrms, TH2D *hmax,
                       TH2D *hpeak)
{
   TH2D *const maps[8] = {hbase, hamp, hmu, hsigma, hmean, hrms, hmax, hpeak};
   return mirovan_internal::RunNormalize(*this, maps) == mirovan_internal::Pass::kDone ? 0 : 1;
}
