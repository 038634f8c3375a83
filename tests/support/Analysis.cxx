/*
 * Reads analysis files back through ROOT and measures them against each other, value by value, or
 * against the formula of the simulated crystal. An AnalysisFile binds one curve buffer to the
 * tree, so a GetEntry overwrites the curve read before it; Ok() must hold before the tree and maps
 * are used. In rcsim, pixel indices become fractions of the map, from which Truth derives the
 * expected peak; SoundCrystalErrors collects the fit's deviations from it and NearTruth judges
 * them.
 */
#include "Analysis.h"

#include "Fixtures.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TTree.h"

#include <algorithm>
#include <cmath>

AnalysisFile::AnalysisFile(const std::string &path) : file(TFile::Open(path.c_str()))
{
   if (!file || file->IsZombie())
      return;
   tree = dynamic_cast<TTree *>(file->Get("rctree"));
   if (tree && tree->GetBranch("rchist"))
      tree->SetBranchAddress("rchist", &curve);
   for (int k = 0; k < 8; ++k)
      maps[k] = dynamic_cast<TH2D *>(file->Get(kMapNames[k]));
}

AnalysisFile::~AnalysisFile()
{
   // The branch holds the address of curve, so it lets go before the delete. ROOT allocated the
   // object on reading, as curve started out null, and leaves it to the caller.
   if (tree)
      tree->ResetBranchAddresses();
   delete curve;
}

bool AnalysisFile::Ok() const
{
   return tree && std::all_of(maps.begin(), maps.end(), [](TH2D *m) { return m != nullptr; });
}

double AnalysisFile::At(int map, int ix, int iy) const
{
   return maps[map]->GetBinContent(ix, iy);
}

std::vector<double> AnalysisFile::Curve(int ix, int iy)
{
   // Entries run row by row from 0 while pixels count from 1: with 4 columns, pixel (2, 3) is
   // entry 2 * 4 + 1 = 9.
   tree->GetEntry((iy - 1) * maps[0]->GetNbinsX() + (ix - 1));
   std::vector<double> v;
   for (int b = 1; b <= curve->GetNbinsX(); ++b)
      v.push_back(curve->GetBinContent(b));
   return v;
}

long Differences(const std::string &a, const std::string &b)
{
   AnalysisFile x(a), y(b);
   if (!x.Ok() || !y.Ok())
      return -1;
   if (x.tree->GetEntries() != y.tree->GetEntries())
      return -2;
   long differ = 0;
   for (Long64_t k = 0; k < x.tree->GetEntries(); ++k) {
      x.tree->GetEntry(k);
      y.tree->GetEntry(k);
      if (x.curve->GetNbinsX() != y.curve->GetNbinsX() || std::string(x.curve->GetTitle()) != y.curve->GetTitle())
         return -3;
      // Bins 0 and n + 1 are underflow and overflow. The comparison is exact, so a NaN counts as a
      // difference even against a NaN.
      for (int i = 0; i <= x.curve->GetNbinsX() + 1; ++i)
         differ += x.curve->GetBinContent(i) != y.curve->GetBinContent(i);
   }
   for (int k = 0; k < 8; ++k) {
      // GetNcells is (nx + 2) * (ny + 2), 30 for both 4 x 3 and 3 x 4; the axis limit can still
      // tell such maps apart.
      if (x.maps[k]->GetNcells() != y.maps[k]->GetNcells() ||
          x.maps[k]->GetXaxis()->GetXmax() != y.maps[k]->GetXaxis()->GetXmax())
         return -4;
      for (int i = 0; i < x.maps[k]->GetNcells(); ++i)
         differ += x.maps[k]->GetBinContent(i) != y.maps[k]->GetBinContent(i);
   }
   return differ;
}

namespace rcsim {

namespace {
struct Where {
   double u, v;
};
Where At(int nx, int ny, int ix, int iy)
{
   return {(ix - 0.5) / nx, (iy - 0.5) / ny};
}
} // namespace

bool InShadow(int nx, int ix)
{
   return ix <= std::max(1, nx / 25);
}

bool InCrystal(int nx, int ny, int ix, int iy)
{
   const Where p = At(nx, ny, ix, iy);
   return !InShadow(nx, ix) && std::pow((p.u - 0.52) / 0.42, 4) + std::pow((p.v - 0.5) / 0.44, 4) <= 1;
}

bool Damaged(int nx, int ny, int ix, int iy)
{
   const Where p = At(nx, ny, ix, iy);
   return std::hypot(p.u - 0.30, p.v - 0.68) < 0.13;
}

Peak Truth(int nx, int ny, int steps, int ix, int iy)
{
   const Where p = At(nx, ny, ix, iy);
   const double rh = 9.0 * 1.06 / 1000, tilt = 20.5 * ((iy - 0.5) * rh - (std::max(1, ny >> 1) - 0.5) * rh);
   // In microradians: a parabola across the map, a jump of 6 right of a slanted line, and the
   // tilt, zero on row ny >> 1. At u = 0.5 on that row theta is -4, about 8 steps below mid-scan.
   const double theta = 40 * (p.u - 0.5) * (p.u - 0.5) + (p.u > 0.62 + 0.08 * p.v ? 6 : 0) - 4 - tilt;
   const bool damaged = Damaged(nx, ny, ix, iy);
   return {20, 400 * std::exp(-0.5 * std::pow((p.v - 0.5) / 0.6, 2)) * (damaged ? 0.45 : 1),
           0.5 * steps + theta / kUradPerStep, (damaged ? 7.5 : 3) / kUradPerStep};
}

Errors SoundCrystalErrors(const AnalysisFile &a, int nx, int ny, int steps, double gain, double pedestal,
                          const std::function<double(int ix, int iy)> &scale)
{
   std::vector<double> dmu, dsigma, damp, dbase;
   Errors e;
   for (int iy = 1; iy <= ny; ++iy)
      for (int ix = 1; ix <= nx; ++ix) {
         const Where p = At(nx, ny, ix, iy);
         if (!InCrystal(nx, ny, ix, iy) || std::hypot(p.u - 0.30, p.v - 0.68) < 0.16 ||
             std::fabs(p.u - (0.62 + 0.08 * p.v)) < 1.5 / nx)
            continue;
         const double height = scale ? scale(ix, iy) : 1;
         if (height < 0.6)
            continue;
         ++e.pixels;
         if (a.At(kBase, ix, iy) == 0) {
            ++e.unfitted;
            continue;
         }
         const Peak t = Truth(nx, ny, steps, ix, iy);
         dmu.push_back(std::fabs(a.At(kMu, ix, iy) - t.mu));
         dsigma.push_back(std::fabs(a.At(kSigma, ix, iy) / t.sigma - 1));
         damp.push_back(std::fabs(a.At(kAmp, ix, iy) / (gain * height * t.amp) - 1));
         // The gain applies to the photons alone, not to the pedestal: 20 counts at gain 2 on 100
         // give 140.
         dbase.push_back(std::fabs(a.At(kBase, ix, iy) / (pedestal + gain * t.base) - 1));
      }
   auto p95 = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      // For 200 values the index is 190, the 191st smallest; without values the NaN makes
      // NearTruth fail.
      return v.empty() ? NAN : v[v.size() * 95 / 100];
   };
   e.mu = p95(dmu);
   e.sigma = p95(dsigma);
   e.amp = p95(damp);
   e.base = p95(dbase);
   return e;
}

testing::AssertionResult NearTruth(const Errors &e, std::size_t pixels)
{
   // Written as !(x < limit) so that a NaN fails too; x >= limit would let it through.
   if (e.pixels < pixels || e.unfitted > 0 || !(e.mu < 0.3) || !(e.sigma < 0.05) || !(e.amp < 0.10) ||
       !(e.base < 0.25))
      return testing::AssertionFailure() << e.pixels << " pixels (at least " << pixels << "), " << e.unfitted
                                         << " not fitted; 95 % within " << e.mu << " steps in mu (0.3), sigma "
                                         << e.sigma << " (0.05), amp " << e.amp << " (0.10), base " << e.base
                                         << " (0.25)";
   return testing::AssertionSuccess();
}

} // namespace rcsim
