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

bool SameBinning(const TAxis &a, const TAxis &b)
{
   if (a.GetNbins() != b.GetNbins() || a.GetXmin() != b.GetXmin() || a.GetXmax() != b.GetXmax())
      return false;
   const TArrayD &ea = *a.GetXbins(), &eb = *b.GetXbins();
   return ea.GetSize() == eb.GetSize() &&
          (ea.GetSize() == 0 || !std::memcmp(ea.GetArray(), eb.GetArray(), ea.GetSize() * sizeof(double)));
}

// Linear interpolation of a curve at every bin centre of `axis` moved by the
// row's shift, as TH1::Interpolate does it (flat beyond the outer bin centres).
// All pixels of a row share the shift, so the bins and weights are found once
// per row and each pixel costs one multiply-add per bin.
class RowSampling {
public:
   explicit RowSampling(const TAxis &axis) : fAxis(axis), fLo(axis.GetNbins()), fHi(fLo), fW(fLo.size()) {}

   void SetShift(double shift)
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

   // Adds the curve, sampled at this row's abscissae, to `sum`. A sample that
   // a non-finite bin spoils is left out (a bin of weight 0 spoils nothing);
   // returns how many bins of the curve are not finite.
   int AddTo(TH1D &curve, double *sum) const
   {
      const int n = fAxis.GetNbins();
      bool spoilt = false;
      if (!curve.GetBuffer() && SameBinning(*curve.GetXaxis(), fAxis)) {
         const double *y = curve.GetArray();
         for (int i = 0; i < n; ++i) {
            const double lo = y[fLo[i]], hi = y[fHi[i]], w = fW[i];
            double v = lo + w * (hi - lo);
            if (!std::isfinite(v)) {
               spoilt = true;
               v = w == 0 && std::isfinite(lo) ? lo : (w == 1 && std::isfinite(hi) ? hi : 0.0);
            }
            sum[i] += v;
         }
      } else {
         // A curve binned unlike entry 0 cannot use the row's weights.
         for (int i = 1; i <= n; ++i) {
            const double v = curve.Interpolate(fAxis.GetBinCenter(i) - fShift);
            if (std::isfinite(v))
               sum[i - 1] += v;
            else
               spoilt = true;
         }
      }
      if (!spoilt)
         return 0;
      int bad = 0;
      for (int i = 1; i <= curve.GetNbinsX(); ++i)
         bad += !std::isfinite(curve.GetBinContent(i));
      return bad;
   }

private:
   const TAxis &fAxis;
   std::vector<int> fLo, fHi;
   std::vector<double> fW;
   double fShift = 0.0;
};

// Quality cut and conversion of one pixel. A NaN fails every comparison, so it
// never rejects a pixel. `n` is the number of bins of the pixel's curve.
void ConvertPixel(TH2D *const maps[8], TH2D *fwhm, int ix, int iy, int n, double u, double s)
{
   // The maps share hbase's binning, so one global bin serves all eight.
   const int bin = maps[kBase]->GetBin(ix, iy);
   double v[8];
   for (int m = 0; m < 8; ++m)
      v[m] = maps[m]->GetBinContent(bin);
   const bool reject = v[kMu] < 0 || v[kMu] > static_cast<double>(n - 1) || v[kAmp] * v[kSigma] < 1 ||
                       v[kBase] == 0 || v[kMax] < 1;
   if (reject) {
      for (int m : {kBase, kAmp, kMu, kSigma})
         maps[m]->SetBinContent(bin, 0.0);
      if (fwhm)
         fwhm->SetBinContent(bin, 0.0);
      return;
   }
   if (fwhm)
      fwhm->SetBinContent(bin, fwhm->GetBinContent(bin) * u);
   maps[kMu]->SetBinContent(bin, v[kMu] * u + s);
   for (int m : {kSigma, kMean, kRms, kPeak})
      maps[m]->SetBinContent(bin, v[m] * u);
}

// Finds hfwhm and hsum by name, when there; empty when those found can be
// converted with the eight maps, else why not.
TString FindExtraMaps(TH2D *const maps[8], TH2D *extra[2])
{
   const int nx = maps[kBase]->GetNbinsX(), ny = maps[kBase]->GetNbinsY();
   for (int m = 0; m < 2; ++m) {
      TObject *found = gROOT->FindObject(kExtraNames[m]);
      if (!found)
         continue;
      extra[m] = dynamic_cast<TH2D *>(found);
      if (!extra[m])
         return TString::Format("%s is a %s, not a TH2D map", kExtraNames[m], found->ClassName());
      if (std::find(maps, maps + 8, extra[m]) != maps + 8)
         return TString::Format("the same map is found as %s and as one of the eight", kExtraNames[m]);
      if (extra[m]->GetNbinsX() != nx || extra[m]->GetNbinsY() != ny)
         return TString::Format("%s has %d x %d bins but hbase has %d x %d", kExtraNames[m], extra[m]->GetNbinsX(),
                                extra[m]->GetNbinsY(), nx, ny);
      if (extra[m]->GetXaxis()->IsVariableBinSize() || extra[m]->GetYaxis()->IsVariableBinSize())
         return TString::Format("%s has variable bin edges, but a map has one bin of equal width per camera pixel",
                                kExtraNames[m]);
   }
   return "";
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

// Each reader has a handle on the file of its own and a contiguous block of
// rows; its thread only reads entries of its own tree, and opening and
// closing are done on the calling thread.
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
   // One partial sum per row, added up here in row order.
   const int count = readers.size();
   std::vector<double> partial(static_cast<size_t>(rows) * bins, 0.0);
   std::vector<CurveSum> tallies(count);
   std::vector<int> first(count + 1);
   for (int i = 0; i <= count; ++i)
      first[i] = sel.row0 + static_cast<int>(static_cast<Long64_t>(rows) * i / count);
   RunOnThreads(count, static_cast<Long64_t>(rows) * sel.nx, [&](int i, std::atomic<Long64_t> &done) {
      TAxis axis(abscissa); // TAxis::GetBinCenter may be lazy: a copy of its own
      RowSampling sampling(axis);
      for (int iy = first[i]; iy < first[i + 1]; ++iy) {
         sampling.SetShift(shift[iy]);
         SumRow([&](Long64_t entry) { return readers[i].Read(entry); }, *readers[i].curve, sampling, sel,
                iy, steps0, &partial[static_cast<size_t>(iy - sel.row0) * bins], tallies[i]);
         done.store(static_cast<Long64_t>(iy - first[i] + 1) * sel.nx, std::memory_order_relaxed);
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

std::vector<double> RowShifts(const TAxis &rows, double slope)
{
   // A map of one row is its own reference.
   const int ny = rows.GetNbins(), ref = std::max(1, ny >> 1);
   std::vector<double> shift(ny + 1, 0.0);
   for (int iy = 1; iy <= ny; ++iy)
      shift[iy] = slope * (rows.GetBinCenter(iy) - rows.GetBinCenter(ref));
   return shift;
}


TString CheckMaps(TH2D *maps[8], TTree *tree)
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
   const int nx = maps[kBase]->GetNbinsX(), ny = maps[kBase]->GetNbinsY();
   for (int m = 1; m < 8; ++m)
      if (maps[m]->GetNbinsX() != nx || maps[m]->GetNbinsY() != ny)
         return TString::Format("%s has %d x %d bins but hbase has %d x %d", kMapNames[m], maps[m]->GetNbinsX(),
                                maps[m]->GetNbinsY(), nx, ny);
   // The conversion sets new axis limits, which bin edges of their own would ignore.
   for (int m = 0; m < 8; ++m)
      if (maps[m]->GetXaxis()->IsVariableBinSize() || maps[m]->GetYaxis()->IsVariableBinSize())
         return TString::Format("%s has variable bin edges, but a map has one bin of equal width per camera pixel",
                                kMapNames[m]);
   const Long64_t pixels = static_cast<Long64_t>(nx) * ny;
   if (tree->GetEntries() < pixels)
      return TString::Format("rctree holds %lld pixel curves but the maps have %d x %d pixels", tree->GetEntries(), nx,
                             ny);
   return "";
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
   TString bad = CheckMaps(maps, tree);
   TH2D *extra[2] = {nullptr, nullptr};
   if (bad.IsNull())
      bad = FindExtraMaps(maps, extra);
   if (!bad.IsNull()) {
      mirovan_internal::Error("Normalize", bad);
      return Pass::kRefused;
   }
   const int nx = maps[kBase]->GetNbinsX(), ny = maps[kBase]->GetNbinsY();
   const Long64_t pixels = static_cast<Long64_t>(nx) * ny;
   const bool pixelUnits = maps[kBase]->GetXaxis()->GetXmax() == nx;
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

   Record &own = *RecordOf(&obj);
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
      own.grid = Grid{nx, ny};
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
      const double width = nx * mm, height = (ny * mm) * aspect;
      for (TH2D *map : maps) {
         map->GetXaxis()->SetLimits(0, width);
         map->GetYaxis()->SetLimits(0, height);
      }
      for (TH2D *map : extra)
         if (map) {
            map->GetXaxis()->SetLimits(0, width);
            map->GetYaxis()->SetLimits(0, height);
         }
   }
   const double k = obj.GetDispersionSlope();
   if (pixelUnits) {
      printf("dispersion correction applied with slope %lf urad/mm\n", k);
      fflush(stdout);
   }

   // Row shifts are in microradians; the curves' abscissa is in rocking steps.
   const std::vector<double> shift = RowShifts(*maps[kMu]->GetYaxis(), k); // for hmu
   std::vector<double> steps(shift);
   for (double &s : steps)
      s /= u;
   CurveSum pass;
   summer.Sum(tree, *rc->GetXaxis(), steps, all, steps0, pass);
   const std::vector<double> &sum = pass.sum;
   const Long64_t unread = pass.unread, firstUnread = pass.firstUnread;
   // The cut needs each pixel's number of bins; the odd ones are in entry order.
   if (pixelUnits) {
      auto odd = pass.odd.begin();
      for (int iy = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix) {
            const Long64_t entry = static_cast<Long64_t>(iy - 1) * nx + (ix - 1);
            int n = steps0;
            if (odd != pass.odd.end() && odd->first == entry)
               n = (odd++)->second;
            ConvertPixel(maps, extra[kFwhm], ix, iy, n, u, shift[iy]);
         }
   }
   for (int i = 1; i <= rc->GetNbinsX(); ++i)
      rc->SetBinContent(i, sum[i - 1]);
   rc->SetEntries(static_cast<double>(pixels - unread));
   // Drawn as every curve is: in microradians, with the curves' titles.
   InMicrorad(*rc, u);

   for (int m = 0; m < 8; ++m) {
      maps[m]->SetContour(kContours[m]);
      SetUnits(*maps[m], true);
   }
   for (int m = 0; m < 2; ++m)
      if (extra[m]) {
         extra[m]->SetContour(kExtraContours[m]);
         SetUnits(*extra[m], true);
      }

   std::cout << "done" << std::endl;
   if (unread > 0) {
      mirovan_internal::Error("Normalize", TString::Format("%lld of %lld pixel curves could not be read and are left "
                                                           "out of rcurve (first: entry %lld)",
                                                           unread, pixels, firstUnread));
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
