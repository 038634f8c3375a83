// Conversion of the eight fit-result maps to millimetres and microradians with
// the quality cut, and the whole-crystal rocking curve summed from every pixel
// curve in the same single pass over the tree. With ROOT's implicit
// multithreading on, the pass is shared by readers of whole rows, each with a
// file handle of its own.
#include "mirovan.h"

#include "Internal.h"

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

   // Adds the curve, sampled at this row's abscissae, to `sum`.
   void AddTo(TH1D &curve, double *sum) const
   {
      const int n = fAxis.GetNbins();
      if (!curve.GetBuffer() && SameBinning(*curve.GetXaxis(), fAxis)) {
         const double *y = curve.GetArray();
         for (int i = 0; i < n; ++i)
            sum[i] += y[fLo[i]] + fW[i] * (y[fHi[i]] - y[fLo[i]]);
         return;
      }
      // A curve binned unlike entry 0 cannot use the row's weights.
      for (int i = 1; i <= n; ++i)
         sum[i - 1] += curve.Interpolate(fAxis.GetBinCenter(i) - fShift);
   }

private:
   const TAxis &fAxis;
   std::vector<int> fLo, fHi;
   std::vector<double> fW;
   double fShift = 0.0;
};

// Quality cut and conversion of one pixel. A NaN fails every comparison, so it
// never rejects a pixel. `n` is the number of bins of the pixel's curve.
void ConvertPixel(TH2D *const maps[8], int ix, int iy, int n, double u, double s)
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
      return;
   }
   maps[kMu]->SetBinContent(bin, v[kMu] * u + s);
   for (int m : {kSigma, kMean, kRms, kPeak})
      maps[m]->SetBinContent(bin, v[m] * u);
}

// One reader of the shared pass: a handle on the file of its own, a
// contiguous block of rows, and plain buffers. Its thread only reads entries
// of its own tree; opening and closing are done on the calling thread.
struct Reader {
   OwnTree own;
   std::unique_ptr<TAxis> axis; // a copy of the whole-crystal curve's abscissa
   int row0 = 1, row1 = 0;      // rows row0 .. row1
   Long64_t unread = 0, firstUnread = -1;
   std::vector<std::pair<Long64_t, int>> odd; // entries read with another number of bins than entry 0
};

// What the readers share: the row shifts in rocking steps and one partial sum
// per row, which the calling thread adds up in row order, so the curve has the
// same bits whatever the number of readers.
struct RowSums {
   int nx = 0, bins = 0, steps0 = 0;
   std::vector<double> shift; // by row, in rocking steps
   std::vector<double> rows;  // bins partial sums per row
};

void ReadRows(Reader &r, RowSums &pass, std::atomic<Long64_t> &done)
{
   TTree *tree = r.own.tree;
   TH1D *&curve = *r.own.curve;
   RowSampling sampling(*r.axis);
   for (int iy = r.row0; iy <= r.row1; ++iy) {
      sampling.SetShift(pass.shift[iy]);
      double *sum = &pass.rows[static_cast<size_t>(iy - 1) * pass.bins];
      for (int ix = 1; ix <= pass.nx; ++ix) {
         const Long64_t entry = static_cast<Long64_t>(iy - 1) * pass.nx + (ix - 1);
         if (tree->GetEntry(entry) > 0) {
            sampling.AddTo(*curve, sum);
            if (curve->GetNbinsX() != pass.steps0)
               r.odd.emplace_back(entry, curve->GetNbinsX());
         } else if (r.unread++ == 0) {
            r.firstUnread = entry;
         }
      }
      done.store(static_cast<Long64_t>(iy - r.row0 + 1) * pass.nx, std::memory_order_relaxed);
   }
}

// Shares the rows among the readers in contiguous blocks.
void ReadInParallel(std::vector<Reader> &readers, RowSums &pass, int ny, const TAxis &abscissa, Long64_t pixels)
{
   const int count = readers.size();
   pass.rows.assign(static_cast<size_t>(ny) * pass.bins, 0.0);
   for (int i = 0; i < count; ++i) {
      Reader &r = readers[i];
      r.row0 = 1 + static_cast<int>(static_cast<Long64_t>(ny) * i / count);
      r.row1 = static_cast<int>(static_cast<Long64_t>(ny) * (i + 1) / count);
      r.axis = std::make_unique<TAxis>(abscissa);
   }
   RunOnThreads(count, pixels, [&](int i, std::atomic<Long64_t> &done) { ReadRows(readers[i], pass, done); });
}

} // namespace

namespace mirovan_internal {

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
   const TString bad = CheckMaps(maps, tree);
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
   std::vector<Reader> readers(pixels > 0 ? ReaderCount(ny) : 0);
   for (size_t i = 0; i < readers.size(); ++i) {
      readers[i].own = OpenOwnTree(own.file->GetName(), pixels);
      if (!readers[i].own.tree) {
         mirovan_internal::Error("Normalize", TString::Format("reader %zu of %zu cannot open %s and read rctree from "
                                                              "it: the maps are left as they were",
                                                              i + 1, readers.size(), own.file->GetName()));
         return Pass::kRefused;
      }
   }
   if (!own.grid.Known())
      own.grid = Grid{nx, ny};
   TH1D *&rc = own.rcurve;
   if (!rc) {
      rc = static_cast<TH1D *>(mirovan::fHist->Clone("hshow"));
      rc->SetDirectory(nullptr);
   } else {
      // The same curve again, in case the user kept it: back to the pixel
      // curves' binning in rocking steps, which the picker changed to urad.
      const TAxis *steps = mirovan::fHist->GetXaxis();
      if (steps->IsVariableBinSize())
         rc->SetBins(steps->GetNbins(), steps->GetXbins()->GetArray());
      else
         rc->SetBins(steps->GetNbins(), steps->GetXmin(), steps->GetXmax());
      rc->GetXaxis()->SetTitle(steps->GetTitle());
      rc->GetYaxis()->SetTitle(mirovan::fHist->GetYaxis()->GetTitle());
   }
   rc->SetNameTitle("rcurve",
                    TString::Format("whole crystal rocking curve of sample %s scan %d", obj.fSample.Data(), obj.fScan));
   rc->Reset("");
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
   }
   const double k = obj.GetDispersionSlope();
   if (pixelUnits) {
      printf("dispersion correction applied with slope %lf urad/mm\n", k);
      fflush(stdout);
   }

   // Row shifts are in microradians; the curves' abscissa is in rocking steps.
   // A map of one row is its own reference.
   const TAxis *rows = maps[kMu]->GetYaxis();
   const int ref = std::max(1, ny >> 1);
   std::vector<double> shift(ny + 1, 0.0); // by row, in microradians, for hmu
   for (int iy = 1; iy <= ny; ++iy)
      shift[iy] = k * (rows->GetBinCenter(iy) - rows->GetBinCenter(ref));
   std::vector<double> sum(rc->GetNbinsX(), 0.0);
   Long64_t unread = 0, firstUnread = -1;
   if (readers.empty()) {
      RowSampling sampling(*rc->GetXaxis());
      Progress progress(pixels);
      for (int iy = 1; iy <= ny; ++iy) {
         sampling.SetShift(shift[iy] / u);
         for (int ix = 1; ix <= nx; ++ix) {
            const Long64_t entry = static_cast<Long64_t>(iy - 1) * nx + (ix - 1);
            // A curve that cannot be read is left out, never replaced by the
            // one read before; the map values do not depend on it.
            int n = steps0;
            if (tree->GetEntry(entry) > 0) {
               sampling.AddTo(*mirovan::fHist, sum.data());
               n = mirovan::fHist->GetNbinsX();
            } else if (unread++ == 0) {
               firstUnread = entry;
            }
            if (pixelUnits)
               ConvertPixel(maps, ix, iy, n, u, shift[iy]);
            progress.Tick(entry + 1);
         }
      }
   } else {
      RowSums pass;
      pass.nx = nx;
      pass.bins = rc->GetNbinsX();
      pass.steps0 = steps0;
      pass.shift.assign(ny + 1, 0.0);
      for (int iy = 1; iy <= ny; ++iy)
         pass.shift[iy] = shift[iy] / u;
      ReadInParallel(readers, pass, ny, *rc->GetXaxis(), pixels);
      for (int iy = 1; iy <= ny; ++iy) {
         const double *row = &pass.rows[static_cast<size_t>(iy - 1) * pass.bins];
         for (int i = 0; i < pass.bins; ++i)
            sum[i] += row[i];
      }
      // The readers hold their rows in order, and each its odd curves in entry order.
      for (const Reader &r : readers) {
         if (r.unread > 0 && unread == 0)
            firstUnread = r.firstUnread;
         unread += r.unread;
         if (!pixelUnits)
            continue;
         auto odd = r.odd.begin();
         for (int iy = r.row0; iy <= r.row1; ++iy)
            for (int ix = 1; ix <= nx; ++ix) {
               const Long64_t entry = static_cast<Long64_t>(iy - 1) * nx + (ix - 1);
               int n = steps0;
               if (odd != r.odd.end() && odd->first == entry)
                  n = (odd++)->second;
               ConvertPixel(maps, ix, iy, n, u, shift[iy]);
            }
      }
      readers.clear(); // closes the readers' files here, on the calling thread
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
