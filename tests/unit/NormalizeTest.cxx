// Map conversion and the whole-crystal rocking curve on real files and trees.
#include "Fixtures.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TH2F.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"
#include "TTree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Maps = std::array<TH2D *, 8>;
enum { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak };

struct Output {
   int rc;
   std::string out, err;
};

// Everything of a map that Normalize may change.
struct MapState {
   double xmin, xmax, ymin, ymax;
   int contours;
   std::vector<double> bins;
   bool operator==(const MapState &o) const
   {
      // NaN-safe: compare bit patterns through the values' own equality or both NaN.
      if (xmin != o.xmin || xmax != o.xmax || ymin != o.ymin || ymax != o.ymax || contours != o.contours ||
          bins.size() != o.bins.size())
         return false;
      for (size_t i = 0; i < bins.size(); ++i)
         if (bins[i] != o.bins[i] && !(std::isnan(bins[i]) && std::isnan(o.bins[i])))
            return false;
      return true;
   }
};

MapState State(TH2D *h)
{
   MapState s{h->GetXaxis()->GetXmin(), h->GetXaxis()->GetXmax(), h->GetYaxis()->GetXmin(),
              h->GetYaxis()->GetXmax(), h->GetContour(), {}};
   for (int i = 0; i < h->GetNcells(); ++i)
      s.bins.push_back(h->GetBinContent(i));
   return s;
}

std::vector<MapState> States(const Maps &maps)
{
   std::vector<MapState> s;
   for (TH2D *h : maps)
      s.push_back(State(h));
   return s;
}

// The row shift of row iy, in microradians, from a map's (converted) Y axis:
// the reference is row ny >> 1, and a map of one row is its own.
double Shift(const TH2D *h, int iy)
{
   const int ny = h->GetNbinsY();
   return 20.5 * (h->GetYaxis()->GetBinCenter(iy) - h->GetYaxis()->GetBinCenter(std::max(1, ny >> 1)));
}

class NormalizeTest : public MirovanTest {
protected:
   // An analysis object on a written sample, with the step calibration set to u.
   std::unique_ptr<mirovan> Open(const SampleSpec &spec, double u = 2.0, const std::string &name = "s.root")
   {
      auto m = std::make_unique<mirovan>("quartz", 12, WriteSample(Path(name), spec).c_str(), Path("no.log").c_str());
      mirovan::fAngleScaleFactor = u;
      return m;
   }

   // The eight maps of the open file, read into memory.
   static Maps FileMaps()
   {
      Maps maps;
      for (int m = 0; m < 8; ++m)
         maps[m] = dynamic_cast<TH2D *>(mirovan::fFile->Get(kMapNames[m]));
      return maps;
   }

   static Output Run(mirovan &m, const Maps &maps = {})
   {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int rc = m.Normalize(maps[0], maps[1], maps[2], maps[3], maps[4], maps[5], maps[6], maps[7]);
      std::string out = testing::internal::GetCapturedStdout();
      return {rc, out, testing::internal::GetCapturedStderr()};
   }

   // Asserts that a failed call reported `error` and changed nothing.
   // `before` is what other code reports on standard error first.
   static void ExpectRefused(mirovan &m, const Maps &maps, const std::string &error, const char *out = "Normalizing...",
                             const std::string &before = "")
   {
      std::vector<MapState> was;
      for (TH2D *h : maps)
         if (h)
            was.push_back(State(h));
      TH1D *show = mirovan::fShow;
      TH1D *hist = mirovan::fHist;
      const double first = hist ? hist->GetBinContent(1) : 0.0;
      const double u = mirovan::fAngleScaleFactor;

      Output r = Run(m, maps);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.err, before + "mirovan::Normalize error - " + error + "\n");
      EXPECT_EQ(mirovan::fShow, show);
      EXPECT_EQ(mirovan::fHist, hist);
      if (hist) {
         EXPECT_EQ(hist->GetBinContent(1), first);
      }
      EXPECT_TRUE(mirovan::fAngleScaleFactor == u || (std::isnan(u) && std::isnan(mirovan::fAngleScaleFactor)));
      std::vector<MapState> after;
      for (TH2D *h : maps)
         if (h)
            after.push_back(State(h));
      EXPECT_TRUE(was == after) << "a refused call changed a map";
   }
};

TEST_F(NormalizeTest, FirstCallConvertsAxesAndShiftsRows)
{
   SampleSpec spec;
   spec.nx = 100;
   spec.ny = 80;
   // Every pixel passes the cut: mu 5, amp x sigma 6, base 2, max 9.
   spec.value = [](int map, int, int) {
      const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
      return v[map];
   };
   auto m = Open(spec);
   Maps maps = FileMaps();

   Output r = Run(*m); // every map found by name
   EXPECT_EQ(r.rc, 0);
   EXPECT_EQ(r.out, "Normalizing...dispersion correction applied with slope 20.500000 urad/mm\ndone\n");
   EXPECT_EQ(r.err, "");

   for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(kMapNames[i]);
      EXPECT_EQ(maps[i]->GetXaxis()->GetXmin(), 0.0);
      EXPECT_NEAR(maps[i]->GetXaxis()->GetXmax(), 0.9, 1e-12);
      EXPECT_EQ(maps[i]->GetYaxis()->GetXmin(), 0.0);
      EXPECT_NEAR(maps[i]->GetYaxis()->GetXmax(), 0.7632, 1e-12);
      EXPECT_EQ(maps[i]->GetNbinsX(), 100);
      EXPECT_EQ(maps[i]->GetNbinsY(), 80);
      EXPECT_EQ(maps[i]->GetContour(), i == kBase || i == kAmp || i == kMax ? 99 : 100);
   }
   // Reference row 40; one row is 9.54 um high.
   const struct {
      int iy;
      double shift;
   } rows[] = {{40, 0.0}, {41, 0.19557}, {1, -7.62723}, {80, 7.8228}};
   for (const auto &row : rows) {
      SCOPED_TRACE(row.iy);
      for (int ix : {1, 57, 100}) {
         EXPECT_NEAR(maps[kMu]->GetBinContent(ix, row.iy), 5 * 2.0 + row.shift, 1e-9);
         EXPECT_DOUBLE_EQ(maps[kSigma]->GetBinContent(ix, row.iy), 4.0);
         EXPECT_DOUBLE_EQ(maps[kPeak]->GetBinContent(ix, row.iy), 14.0);
      }
   }
   // The last pixel's curve is the one left in the branch histogram.
   EXPECT_EQ(mirovan::fHist->GetBinContent(3), 1.0 + 100 + 10.0 * 80 + 300);
}

// The whole-crystal curve is a result the user may keep: later calls fill the
// same histogram again, on the pixel curves' own binning whatever was done to
// its axis meanwhile (the picker shows it in microradians).
TEST_F(NormalizeTest, SecondCallOnlyRebuildsCurveAndContours)
{
   auto m = Open({});
   Maps maps = FileMaps();
   ASSERT_EQ(Run(*m, maps).rc, 0);
   TH1D *rcurve = mirovan::fShow;
   EXPECT_EQ(rcurve->GetDirectory(), nullptr);
   const std::vector<MapState> converted = States(maps);
   std::vector<double> curve;
   for (int i = 1; i <= rcurve->GetNbinsX(); ++i)
      curve.push_back(rcurve->GetBinContent(i));
   for (TH2D *h : maps)
      h->SetContour(7);
   rcurve->GetXaxis()->SetLimits(0, 99);
   rcurve->Scale(3);
   mirovan::fShow = nullptr;

   Output r = Run(*m); // found by name: the same objects
   EXPECT_EQ(r.rc, 0);
   EXPECT_EQ(r.out, "Normalizing...done\n");
   EXPECT_EQ(r.err, "");
   EXPECT_TRUE(States(maps) == converted);
   ASSERT_EQ(mirovan::fShow, rcurve);
   EXPECT_EQ(rcurve->GetDirectory(), nullptr);
   // Refilled over the pixel curves' binning, then drawn in urad as every curve is.
   EXPECT_EQ(rcurve->GetXaxis()->GetXmin(), 0.0);
   EXPECT_EQ(rcurve->GetXaxis()->GetXmax(), 20.0 * mirovan::fAngleScaleFactor);
   EXPECT_EQ(rcurve->GetEntries(), 12);
   for (int i = 1; i <= rcurve->GetNbinsX(); ++i)
      EXPECT_EQ(rcurve->GetBinContent(i), curve[i - 1]);
}

// One pixel per case, all in a single row, which is its own reference row: no
// case is shifted.
struct CutCase {
   const char *what;
   double base, amp, mu, sigma, mean, rms, max, peak;
   bool keep;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kAbove19 = std::nextafter(19.0, 20.0); // curves have 20 bins: mu may reach 19

const CutCase kCuts[] = {
   {"worked example", 5, 10, 10, 3, 10.2, 4, 50, 11, true},
   {"mu = 0", 5, 10, 0, 3, 1, 1, 50, 1, true},
   {"mu below 0", 5, 10, -1e-12, 3, 1, 1, 50, 1, false},
   {"mu = n - 1", 5, 10, 19, 3, 1, 1, 50, 1, true},
   {"mu above n - 1", 5, 10, kAbove19, 3, 1, 1, 50, 1, false},
   {"amp x sigma = 1", 5, 4, 9, 0.25, 1, 1, 50, 1, true},
   {"amp x sigma below 1", 5, 4, 9, 0.2499999, 1, 1, 50, 1, false},
   {"negative amp and sigma", 5, -4, 9, -1, 1, 1, 50, 1, true},
   {"base = 0", 0, 10, 9, 3, 1, 1, 50, 1, false},
   {"base = -0", -0.0, 10, 9, 3, 1, 1, 50, 1, false},
   {"negative base", -2, 10, 9, 3, 1, 1, 50, 1, true},
   {"max = 1", 5, 10, 9, 3, 1, 1, 1, 1, true},
   {"max below 1", 5, 10, 9, 3, 1, 1, std::nextafter(1.0, 0.0), 1, false},
   {"NaN mu", 5, 10, kNaN, 3, 1, 1, 50, 1, true},
   {"NaN amp", 5, kNaN, 9, 3, 1, 1, 50, 1, true},
   {"NaN sigma", 5, 10, 9, kNaN, 1, 1, 50, 1, true},
   {"NaN base", kNaN, 10, 9, 3, 1, 1, 50, 1, true},
   {"NaN max", 5, 10, 9, 3, 1, 1, kNaN, 1, true},
   {"rejected on several counts", 0, 0, -3, 0, 7.5, 2.5, 0, 6, false},
};

void ExpectValue(double got, double want)
{
   if (std::isnan(want))
      EXPECT_TRUE(std::isnan(got)) << got;
   else
      EXPECT_NEAR(got, want, 1e-12 * (1 + std::fabs(want)));
}

TEST_F(NormalizeTest, QualityCutAndConversion)
{
   const int n = sizeof(kCuts) / sizeof(kCuts[0]);
   SampleSpec spec;
   spec.nx = n;
   spec.ny = 1;
   spec.value = [](int map, int ix, int) {
      const CutCase &c = kCuts[ix - 1];
      const double v[8] = {c.base, c.amp, c.mu, c.sigma, c.mean, c.rms, c.max, c.peak};
      return v[map];
   };
   auto m = Open(spec, 2.0);
   Maps maps = FileMaps();
   ASSERT_EQ(Run(*m, maps).rc, 0);

   const double s = Shift(maps[kMu], 1);
   EXPECT_EQ(s, 0.0);
   for (int ix = 1; ix <= n; ++ix) {
      const CutCase &c = kCuts[ix - 1];
      SCOPED_TRACE(c.what);
      double got[8];
      for (int i = 0; i < 8; ++i)
         got[i] = maps[i]->GetBinContent(ix, 1);
      if (c.keep) {
         ExpectValue(got[kBase], c.base);
         ExpectValue(got[kAmp], c.amp);
         ExpectValue(got[kMu], c.mu * 2 + s);
         ExpectValue(got[kSigma], c.sigma * 2);
         ExpectValue(got[kMean], c.mean * 2);
         ExpectValue(got[kRms], c.rms * 2);
         ExpectValue(got[kMax], c.max);
         ExpectValue(got[kPeak], c.peak * 2);
      } else {
         for (int i : {kBase, kAmp, kMu, kSigma})
            EXPECT_EQ(got[i], 0.0) << kMapNames[i];
         ExpectValue(got[kMean], c.mean);
         ExpectValue(got[kRms], c.rms);
         ExpectValue(got[kMax], c.max);
         ExpectValue(got[kPeak], c.peak);
      }
   }
   // The worked example in full: u = 2 and this row's shift.
   EXPECT_NEAR(maps[kMu]->GetBinContent(1, 1), 20 + s, 1e-12);
   EXPECT_DOUBLE_EQ(maps[kSigma]->GetBinContent(1, 1), 6);
   EXPECT_DOUBLE_EQ(maps[kMean]->GetBinContent(1, 1), 20.4);
   EXPECT_DOUBLE_EQ(maps[kRms]->GetBinContent(1, 1), 8);
   EXPECT_DOUBLE_EQ(maps[kPeak]->GetBinContent(1, 1), 22);
}

// Pixel curves whose binning may change from entry to entry, which the
// sample writer of the fixtures cannot do.
std::string WriteCurves(const std::string &path, int nx, int ny, const std::function<TH1D(int ix, int iy)> &curve)
{
   TDirectory::TContext keep;
   std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "RECREATE"));
   TTree *tree = new TTree("rctree", "pixel rocking curves");
   TH1D *h = new TH1D();
   tree->Branch("rchist", &h);
   for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
         TH1D c = curve(ix, iy);
         c.SetDirectory(nullptr);
         c.Copy(*h);
         h->SetDirectory(nullptr);
         tree->Fill();
      }
   }
   tree->Write();
   for (int i = 0; i < 8; ++i) {
      TH2D map(kMapNames[i], kMapNames[i], nx, 0, nx, ny, 0, ny);
      map.Write();
   }
   file->Close();
   delete h;
   return path;
}

// The whole-crystal curve, summed directly from an independent read of the
// file: every pixel's curve interpolated at the bin centre moved back by the
// row's shift converted to rocking steps.
// With finiteOnly, samples that are not finite are left out.
std::vector<double> DirectSum(const std::string &path, const TH2D *hmu, const TH1D &axes, double u,
                              bool finiteOnly = false)
{
   TDirectory::TContext keep;
   std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
   TTree *tree = static_cast<TTree *>(file->Get("rctree"));
   TH1D *h = nullptr;
   tree->SetBranchAddress("rchist", &h);
   std::vector<double> sum(axes.GetNbinsX(), 0.0);
   const int nx = hmu->GetNbinsX();
   for (Long64_t k = 0; k < Long64_t(nx) * hmu->GetNbinsY(); ++k) {
      if (tree->GetEntry(k) <= 0)
         continue;
      const double s = Shift(hmu, int(k / nx) + 1);
      for (int i = 1; i <= axes.GetNbinsX(); ++i) {
         const double v = h->Interpolate(axes.GetBinCenter(i) - s / u);
         if (!finiteOnly || std::isfinite(v))
            sum[i - 1] += v;
      }
   }
   tree->ResetBranchAddresses();
   delete h;
   return sum;
}

TEST_F(NormalizeTest, WholeCrystalCurveIsTheShiftedSumOfAllPixels)
{
   // Sharp, uneven curves so that every interpolation weight matters; small
   // step sizes push the shifted abscissa past both ends of the curve.
   auto curve = [](int ix, int iy, int bins, double lo, double hi) {
      TH1D c("c", "", bins, lo, hi);
      for (int b = 1; b <= bins; ++b)
         c.SetBinContent(b, 3 + ix + std::exp(-0.5 * std::pow((b - 3.0 - iy) / 1.3, 2)) * (50 + 7 * ix) + b % 3);
      return c;
   };
   struct Case {
      const char *what;
      double u;
      std::function<TH1D(int, int)> curves;
   } cases[] = {
      {"half-step shifts", 0.1, [&](int ix, int iy) { return curve(ix, iy, 12, 0, 12); }},
      {"shifts of several steps", 0.01, [&](int ix, int iy) { return curve(ix, iy, 12, 0, 12); }},
      {"curves from -3 to 9", 0.07, [&](int ix, int iy) { return curve(ix, iy, 12, -3, 9); }},
      {"uneven bins", 0.1,
       [&](int ix, int iy) {
          const double edges[] = {0, 1, 1.5, 3, 4, 4.2, 6, 7, 8.5, 9, 10, 11.5, 12};
          TH1D c = curve(ix, iy, 12, 0, 12);
          TH1D uneven("c", "", 12, edges);
          for (int b = 1; b <= 12; ++b)
             uneven.SetBinContent(b, c.GetBinContent(b));
          return uneven;
       }},
      {"binning changes after entry 0", 0.05,
       [&](int ix, int iy) {
          return ix + iy == 2 || ix == 3 ? curve(ix, iy, 12, 0, 12) : curve(ix, iy, 9 + iy % 2, 0, 12);
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path = WriteCurves(Path("curves.root"), 3, 7, c.curves);
      auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
      mirovan::fAngleScaleFactor = c.u;
      TH1D entry0(*mirovan::fHist);
      ASSERT_EQ(Run(*m).rc, 0);

      TH1D *rc = mirovan::fShow;
      EXPECT_STREQ(rc->GetName(), "rcurve");
      EXPECT_STREQ(rc->GetTitle(), "whole crystal rocking curve of sample quartz scan 12");
      EXPECT_EQ(rc->GetDirectory(), nullptr);
      EXPECT_EQ(rc->GetEntries(), 21); // one per pixel curve summed
      ASSERT_EQ(rc->GetNbinsX(), entry0.GetNbinsX());
      // Summed over the bins of entry 0, left in urad with the titles of every curve.
      EXPECT_EQ(rc->GetXaxis()->GetXmin(), 0.0);
      EXPECT_DOUBLE_EQ(rc->GetXaxis()->GetXmax(), entry0.GetNbinsX() * c.u);
      EXPECT_STREQ(rc->GetXaxis()->GetTitle(), "rocking angle (#mu^{}rad)");
      EXPECT_STREQ(rc->GetYaxis()->GetTitle(), "intensity (counts)");
      TH1D steps(*rc);
      steps.GetXaxis()->SetLimits(entry0.GetXaxis()->GetXmin(), entry0.GetXaxis()->GetXmax());
      const TH2D *hmu = static_cast<TH2D *>(gROOT->FindObject("hmu"));
      const std::vector<double> want = DirectSum(path, hmu, steps, c.u);
      for (int i = 1; i <= rc->GetNbinsX(); ++i)
         EXPECT_NEAR(steps.GetBinContent(i), want[i - 1], 1e-10 * std::fabs(want[i - 1])) << "bin " << i;
   }
}

// Processed frames mark masked pixels with NaN or infinities: those bins are
// left out of the whole-crystal curve, which stays finite, and a notice says
// how many. On a map of one row (its own reference, no shift) each bin of the
// curve is the sum of the finite contents of that bin.
TEST_F(NormalizeTest, BinsThatAreNotFiniteAreLeftOutAndCounted)
{
   const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
   auto content = [&](int ix, int iy, int bin) {
      if (iy == 2 && ix == 2 && bin == 5)
         return nan;
      if (iy == 3 && ix == 3)
         return inf; // a whole curve
      if (ix == 4 && bin == 20)
         return -inf;
      return 1.0 + ix + 10.0 * iy + 100.0 * bin + (bin % 3) * 7.0;
   };
   struct Case {
      int ny;
      const char *notice;
   } cases[] = {
      {1, "1 of 4 pixel curves hold 1 bins that are not finite (NaN or infinite), left out of rcurve (first: entry 3)\n"},
      {3, "5 of 12 pixel curves hold 24 bins that are not finite (NaN or infinite), left out of rcurve (first: entry "
          "3)\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.ny);
      SampleSpec spec;
      spec.ny = c.ny;
      spec.curve = content;
      auto m = Open(spec, 2.0, "masked" + std::to_string(c.ny) + ".root");
      Maps maps = FileMaps();
      const Output r = Run(*m, maps);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, "Normalizing...dispersion correction applied with slope 20.500000 urad/mm\ndone\n" +
                          std::string(c.notice));
      TH1D *rc = mirovan::fShow;
      TH1D steps(*rc);
      steps.GetXaxis()->SetLimits(0, rc->GetNbinsX());
      const std::vector<double> want =
         DirectSum(Path("masked" + std::to_string(c.ny) + ".root"), maps[kMu], steps, 2.0, true);
      for (int i = 1; i <= rc->GetNbinsX(); ++i) {
         ASSERT_TRUE(std::isfinite(rc->GetBinContent(i))) << "bin " << i;
         double finite = 0;
         for (int ix = 1; ix <= spec.nx; ++ix)
            finite += std::isfinite(content(ix, 1, i)) ? content(ix, 1, i) : 0.0;
         const double expect = c.ny == 1 ? finite : want[i - 1];
         EXPECT_NEAR(rc->GetBinContent(i), expect, 1e-12 * std::fabs(expect)) << "bin " << i;
      }
   }
}

// Crop works in place, so a cropped map is still one of the eight: Normalize
// converts it on its own bins, the camera pixels it lies on, with the cut of
// those pixels, whether it was cropped before the conversion or after it.
// Maps in pixel units and converted ones are never mixed.
TEST_F(NormalizeTest, CropsOfTheMapsAreConvertedOnTheirOwnBins)
{
   SampleSpec spec;
   spec.nx = 5;
   spec.ny = 4;
   spec.value = [](int map, int ix, int iy) {
      // (2, 2) cut by its amplitude, (4, 3) by its baseline.
      const double v[8] = {ix == 4 && iy == 3 ? 0.0 : 5.0, ix == 2 && iy == 2 ? 0.1 : 100.0, 1.0 + ix + iy, 2,
                           1.5 + ix + iy, 3, 100, 2.0 + ix + iy};
      return v[map];
   };
   // The maps converted whole, for reference.
   auto whole = Open(spec, 2.0, "whole.root");
   Maps ref = FileMaps();
   ASSERT_EQ(Run(*whole, ref).rc, 0);
   const std::vector<double> rcurve(mirovan::fShow->GetArray(), mirovan::fShow->GetArray() + 22);
   const std::vector<MapState> converted = States(ref);

   struct Crop {
      int map, x0, x1, y0, y1;
   };
   const Crop crops[] = {{kMu, 2, 4, 2, 3}, {kBase, 3, 5, 1, 4}, {kMean, 1, 1, 1, 4}, {kSigma, 2, 2, 2, 2}};
   auto expectCrop = [&](const Maps &maps, const Crop &c) {
      SCOPED_TRACE(kMapNames[c.map]);
      TH2D *h = maps[c.map];
      ASSERT_EQ(h->GetNbinsX(), c.x1 - c.x0 + 1);
      EXPECT_DOUBLE_EQ(h->GetXaxis()->GetXmin(), ref[c.map]->GetXaxis()->GetBinLowEdge(c.x0));
      EXPECT_DOUBLE_EQ(h->GetYaxis()->GetXmax(), ref[c.map]->GetYaxis()->GetBinUpEdge(c.y1));
      EXPECT_EQ(h->GetContour(), c.map == kBase ? 99 : 100);
      for (int i = 1; i <= h->GetNbinsX(); ++i)
         for (int j = 1; j <= h->GetNbinsY(); ++j)
            EXPECT_EQ(h->GetBinContent(i, j), ref[c.map]->GetBinContent(c.x0 + i - 1, c.y0 + j - 1)) << i << "," << j;
   };
   for (bool before : {true, false}) {
      SCOPED_TRACE(before ? "cropped in pixel units" : "cropped after the conversion");
      auto m = Open(spec, 2.0, before ? "before.root" : "after.root");
      Maps maps = FileMaps();
      if (!before) {
         ASSERT_EQ(Run(*m, maps).rc, 0);
      }
      for (const Crop &c : crops) {
         ASSERT_EQ(m->Crop(maps[c.map], c.x0, c.x1, c.y0, c.y1), maps[c.map]);
      }
      const Output r = Run(*m);
      ASSERT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(r.out, before ? "Normalizing...dispersion correction applied with slope 20.500000 urad/mm\ndone\n"
                              : "Normalizing...done\n");
      for (const Crop &c : crops)
         expectCrop(maps, c);
      for (int i = 0; i < 8; ++i) {
         if (std::none_of(std::begin(crops), std::end(crops), [&](const Crop &c) { return c.map == i; })) {
            EXPECT_TRUE(State(maps[i]) == converted[i]) << kMapNames[i];
         }
      }
      ASSERT_EQ(mirovan::fShow->GetNbinsX(), 20);
      for (int i = 0; i < 22; ++i)
         EXPECT_EQ(mirovan::fShow->GetBinContent(i), rcurve[i]) << "bin " << i;
   }

   // A map still in pixel units among converted ones is refused.
   auto m = Open(spec, 2.0, "mixed.root");
   Maps maps = FileMaps();
   ASSERT_EQ(Run(*m, maps).rc, 0);
   TH2D raw("raw", "", 5, 0, 5, 4, 0, 4);
   raw.SetDirectory(nullptr);
   maps[kRms] = &raw;
   ExpectRefused(*m, maps, "hrms is still in pixel units but hbase is converted: the eight maps are converted together",
                 "Normalizing...");
}

TEST_F(NormalizeTest, DispersionTiltVanishesFromTheCurve)
{
   // Every pixel sees the same peak, moved by the tilt that the row shift
   // removes: -s / u steps. The corrected sum is then as sharp as one pixel.
   const double u = 0.5, mu0 = 20.5, width = 1.5;
   const int nx = 4, ny = 60;
   const double rowHeight = 0.009 * 1.06;
   SampleSpec spec;
   spec.nx = nx;
   spec.ny = ny;
   spec.nbins = 40;
   spec.curve = [&](int, int iy, int bin) {
      const double peak = mu0 - 20.5 * (iy - (ny >> 1)) * rowHeight / u;
      return 1000 * std::exp(-0.5 * std::pow((bin - 0.5 - peak) / width, 2));
   };
   auto m = Open(spec, u);
   ASSERT_EQ(Run(*m).rc, 0);
   TH1D *rc = mirovan::fShow;
   EXPECT_NEAR(rc->GetMean(), mu0 * u, 0.05 * u); // in urad
   EXPECT_NEAR(rc->GetStdDev(), width * u, 0.1 * u);
   EXPECT_NEAR(rc->GetMaximum(), nx * ny * 1000, nx * ny * 1000 * 0.1);
}

TEST_F(NormalizeTest, ConvertedMapsAreLeftAlone)
{
   // An axis that does not end at the number of columns means converted.
   auto m = Open({});
   Maps maps = FileMaps();
   for (TH2D *h : maps)
      h->GetXaxis()->SetLimits(2, 6);
   const std::vector<MapState> before = States(maps);
   Output r = Run(*m, maps);
   EXPECT_EQ(r.rc, 0);
   EXPECT_EQ(r.out, "Normalizing...done\n");
   for (int i = 0; i < 8; ++i) {
      MapState now = State(maps[i]);
      EXPECT_EQ(now.contours, i == kBase || i == kAmp || i == kMax ? 99 : 100);
      now.contours = before[i].contours;
      EXPECT_TRUE(now == before[i]) << kMapNames[i];
   }
   EXPECT_GT(mirovan::fShow->Integral(), 0);
   EXPECT_STREQ(mirovan::fShow->GetName(), "rcurve");
}

TEST_F(NormalizeTest, FirstMissingMapIsNamed)
{
   // In-memory maps that nobody can find by name: only what is passed exists.
   SampleSpec spec;
   spec.maps = false;
   auto m = Open(spec);
   std::vector<std::unique_ptr<TH2D>> own;
   Maps all;
   for (int i = 0; i < 8; ++i) {
      own.emplace_back(new TH2D(kMapNames[i], "", 4, 0, 4, 3, 0, 3));
      own.back()->SetDirectory(nullptr);
      own.back()->SetBinContent(2, 2, 10 + i);
      all[i] = own.back().get();
   }
   ExpectRefused(*m, {}, "hbase histogram not found");
   for (int missing = 0; missing < 8; ++missing) {
      SCOPED_TRACE(kMapNames[missing]);
      Maps maps = all;
      maps[missing] = nullptr;
      ExpectRefused(*m, maps, std::string(kMapNames[missing]) + " histogram not found");
   }
}

TEST_F(NormalizeTest, ObjectOfAnotherKindUnderAMapName)
{
   auto m = Open({});
   // Registered in the file's directory, so found before the stored map.
   new TH1D("hmu", "", 4, 0, 4);
   Maps found = {static_cast<TH2D *>(gROOT->FindObject("hbase")), static_cast<TH2D *>(gROOT->FindObject("hamp"))};
   ExpectRefused(*m, found, "hmu is a TH1D, not a TH2D map");

   delete gDirectory->FindObject("hmu");
   new TH2F("hrms", "", 4, 0, 4, 3, 0, 3);
   ExpectRefused(*m, found, "hrms is a TH2F, not a TH2D map");
}

TEST_F(NormalizeTest, MapsMustMatchHbaseAndTheTree)
{
   SampleSpec spec;
   spec.entries = spec.nx * spec.ny - 1;
   auto m = Open(spec);
   Maps maps = FileMaps();
   ExpectRefused(*m, maps, "rctree holds 11 pixel curves but the maps have 4 x 3 pixels");

   m.reset();
   m = Open({}, 2.0, "full.root");
   maps = FileMaps();
   // Fewer bins are a crop, whose bins must lie on the camera's pixels; more
   // bins than the tree has pixels are no map of it.
   TH2D narrow("narrow", "", 4, 0, 4, 2, 0, 3);
   narrow.SetDirectory(nullptr);
   Maps mixed = maps;
   mixed[kSigma] = &narrow;
   ExpectRefused(*m, mixed,
                 "hsigma has 4 x 2 bins that do not lie on the 4 x 3 pixel camera grid of rctree (in pixels or mm), "
                 "as the maps and their crops do");
   TH2D wide("wide", "", 8, 0, 8, 6, 0, 6);
   wide.SetDirectory(nullptr);
   mixed = maps;
   mixed[kBase] = &wide;
   ExpectRefused(*m, mixed, "rctree holds 12 pixel curves but the maps have 8 x 6 pixels");
   // No map is the whole grid: nothing tells which pixels they are.
   TH2D low("low", "", 4, 0, 4, 2, 0, 2), thin("thin", "", 3, 0, 3, 3, 0, 3);
   low.SetDirectory(nullptr);
   thin.SetDirectory(nullptr);
   Maps shapes = {&low, &thin, &thin, &thin, &thin, &thin, &thin, &thin};
   for (int i = 2; i < 8; ++i)
      shapes[i] = static_cast<TH2D *>(thin.Clone(TString::Format("thin%d", i)));
   ExpectRefused(*m, shapes, "hamp has 3 x 3 bins but hbase has 4 x 2");
   for (int i = 2; i < 8; ++i)
      delete shapes[i];
}

// A calibration the conversions cannot use is refused, on converted maps too:
// the shift must be turned into steps. Negative steps (a descending scan) would
// make negative angles, which pass for rejected pixels.
TEST_F(NormalizeTest, UnusableCalibrationChangesNothing)
{
   const double inf = std::numeric_limits<double>::infinity();
   const std::string noLog = "steptomicrorad error - cannot open file " + Path("no.log") +
                             " (No such file or directory), nor " + Path("no.log.info") +
                             " (No such file or directory): check the scan-log name\n";
   struct Case {
      double u; // set by hand; 0 reads the scan log
      std::string log;
      std::string why, before;
   } cases[] = {
      {0, "", "no step calibration for scan 12", noLog},
      {0, "#S 12 ascan th 11 10 50 1\n",
       "the step calibration for scan 12 is -349.066 urad per step (a descending scan), which would make the angles "
       "negative, and a negative angle passes for a rejected pixel",
       ""},
      {-2.5, "",
       "the step calibration for scan 12 is -2.5 urad per step (a descending scan), which would make the angles "
       "negative, and a negative angle passes for a rejected pixel",
       ""},
      {std::numeric_limits<double>::quiet_NaN(), "",
       "the step calibration for scan 12 is nan urad per step, which is not a finite number", ""},
      {inf, "", "the step calibration for scan 12 is inf urad per step, which is not a finite number", ""},
      {-inf, "", "the step calibration for scan 12 is -inf urad per step, which is not a finite number", ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.why);
      gSystem->Unlink(Path("no.log").c_str());
      if (!c.log.empty())
         WriteText(Path("no.log"), c.log);
      auto m = Open({}, c.u);
      Maps maps = FileMaps();
      if (!c.log.empty())
         m->GetMicroradPerStep(); // a header's value is cached as it is, negative too
      ExpectRefused(*m, maps, c.why + ": the maps are left as they were", "Normalizing...", c.before);
      const double was = mirovan::fAngleScaleFactor;
      mirovan::fAngleScaleFactor = 1.0;
      ASSERT_EQ(Run(*m, maps).rc, 0);
      mirovan::fAngleScaleFactor = was;
      ExpectRefused(*m, maps, c.why + ": the maps are left as they were", "Normalizing...", c.before);
   }
}

// Maps with bin edges of their own would keep them while their limits are set
// in mm; one map in two roles would be converted twice.
TEST_F(NormalizeTest, MapsThatCannotBeConvertedTogetherAreRefused)
{
   auto m = Open({});
   Maps maps = FileMaps();
   const double edges[] = {0, 1, 2, 3.5, 4};
   TH2D uneven("uneven", "", 4, edges, 3, 0, 3);
   uneven.SetDirectory(nullptr);
   Maps mixed = maps;
   mixed[kRms] = &uneven;
   ExpectRefused(*m, mixed, "hrms has variable bin edges, but a map has one bin of equal width per camera pixel");
   TH2D tall("tall", "", 4, 0, 4, 3, edges);
   tall.SetDirectory(nullptr);
   mixed = maps;
   mixed[kBase] = &tall;
   ExpectRefused(*m, mixed, "hbase has variable bin edges, but a map has one bin of equal width per camera pixel");

   mixed = maps;
   mixed[kPeak] = maps[kMu];
   ExpectRefused(*m, mixed, "the same map is passed as hmu and as hpeak");
   mixed = maps;
   mixed[kBase] = maps[kMax];
   ExpectRefused(*m, mixed, "the same map is passed as hbase and as hmax");
}

// A basket that ROOT cannot read (a damaged file): its curves are left out of
// the sum instead of the curve read before being added again, and one line
// says so. The maps are converted all the same: their values do not depend on
// the curves, and an unread pixel is cut by entry 0's number of steps.
TEST_F(NormalizeTest, UnreadableCurvesAreLeftOutAndCounted)
{
   SampleSpec spec;
   spec.basketSize = 2000; // two curves a basket
   spec.value = [](int map, int, int) {
      const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
      return v[map];
   };
   const std::string path = WriteSample(Path("damaged.root"), spec);
   const auto lost = DamageBasket(path, 2);
   ASSERT_EQ(lost.first, 4);
   ASSERT_EQ(lost.second, 2);
   auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
   mirovan::fAngleScaleFactor = 2.0;
   Maps maps = FileMaps();

   Output r = Run(*m);
   EXPECT_EQ(r.rc, 1);
   EXPECT_EQ(r.out, "Normalizing...dispersion correction applied with slope 20.500000 urad/mm\ndone\n");
   const std::string said = "mirovan::Normalize error - 2 of 12 pixel curves could not be read and are left out of "
                            "rcurve (first: entry 4)\n";
   ASSERT_GE(r.err.size(), said.size()); // after ROOT's own word on the basket
   EXPECT_EQ(r.err.substr(r.err.size() - said.size()), said);

   TH1D *rc = mirovan::fShow;
   EXPECT_STREQ(rc->GetName(), "rcurve");
   EXPECT_EQ(rc->GetEntries(), 10);
   TH1D steps(*rc); // summed over the curves' own binning in steps
   steps.GetXaxis()->SetLimits(0, rc->GetNbinsX());
   const std::vector<double> want = DirectSum(path, maps[kMu], steps, 2.0);
   for (int i = 1; i <= rc->GetNbinsX(); ++i)
      EXPECT_NEAR(rc->GetBinContent(i), want[i - 1], 1e-10 * std::fabs(want[i - 1])) << "bin " << i;
   for (int ix = 1; ix <= 4; ++ix)
      for (int iy = 1; iy <= 3; ++iy)
         EXPECT_NEAR(maps[kMu]->GetBinContent(ix, iy), 5 * 2.0 + Shift(maps[kMu], iy), 1e-12) << ix << "," << iy;
   EXPECT_NEAR(maps[kMu]->GetXaxis()->GetXmax(), 0.036, 1e-15);
}

// The last line of what was written, the library's own; ROOT's words on a
// damaged basket before it count the errors met so far.
std::string LastLine(const std::string &text)
{
   const size_t end = text.size() > 0 ? text.size() - 1 : 0;
   const size_t start = text.rfind('\n', end > 0 ? end - 1 : 0);
   return start == std::string::npos || end == 0 ? text : text.substr(start + 1);
}

// Standard output without ROOT's notice that it stops reporting basket
// errors, which depends on how many were met before.
std::string Notices(std::string out)
{
   const std::string root = " file probably overwritten: stopping reporting error messages\n";
   for (size_t at; (at = out.find(root)) != std::string::npos;)
      out.erase(at, root.size());
   return out;
}

// Everything a pass leaves: the curve's bins and the eight maps.
struct PassResult {
   Output output;
   std::vector<double> curve;
   std::vector<MapState> maps;
};

// With implicit multithreading the pass is shared by readers of whole rows:
// the curve has the same bits for any number of them and for the pass on the
// calling thread alone, and the maps are those of that pass.
// Odd binnings and unreadable baskets are met by the readers as by that pass.
TEST_F(NormalizeTest, ReadersGiveTheSameBitsWhateverTheirNumber)
{
   auto sharp = [](int ix, int iy, int bins) {
      TH1D c("c", "", bins, 0, 12);
      for (int b = 1; b <= bins; ++b)
         c.SetBinContent(b, 0.1 * ix + std::exp(-0.5 * std::pow((b - 2.7 - 0.3 * iy) / 1.3, 2)) * (50 + 7.3 * ix));
      return c;
   };
   struct Case {
      const char *what;
      std::function<std::string(const std::string &)> write;
   } cases[] = {
      {"sharp curves, 5 x 9",
       [&](const std::string &p) { return WriteCurves(p, 5, 9, [&](int ix, int iy) { return sharp(ix, iy, 12); }); }},
      {"binning changes after entry 0",
       [&](const std::string &p) {
          return WriteCurves(p, 3, 7, [&](int ix, int iy) { return sharp(ix, iy, ix + iy == 2 ? 12 : 9 + iy % 2); });
       }},
      {"bins that are not finite",
       [&](const std::string &p) {
          return WriteCurves(p, 4, 6, [&](int ix, int iy) {
             TH1D c = sharp(ix, iy, 12);
             if ((ix + iy) % 3 == 0)
                c.SetBinContent(1 + (ix * iy) % 12, ix == 2 ? std::numeric_limits<double>::infinity() : NAN);
             return c;
          });
       }},
      {"a damaged basket",
       [&](const std::string &p) {
          SampleSpec spec;
          spec.nx = 4;
          spec.ny = 6;
          spec.basketSize = 2000; // two curves a basket
          spec.value = [](int map, int ix, int) {
             const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
             return ix == 2 && map == kMu ? 30.0 : v[map]; // column 2 cut by the number of bins
          };
          WriteSample(p, spec);
          EXPECT_EQ(DamageBasket(p, 5).first, 10);
          return p;
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path = c.write(Path("readers.root"));
      auto pass = [&](int readers) {
         Readers pool(readers);
         auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
         mirovan::fAngleScaleFactor = 0.07;
         Maps maps = FileMaps();
         PassResult r{Run(*m, maps), {}, States(maps)};
         for (int i = 1; i <= mirovan::fShow->GetNbinsX(); ++i)
            r.curve.push_back(mirovan::fShow->GetBinContent(i));
         return r;
      };
      const PassResult alone = pass(0), one = pass(1);
      EXPECT_EQ(one.output.rc, alone.output.rc);
      EXPECT_EQ(Notices(one.output.out), Notices(alone.output.out));
      EXPECT_EQ(LastLine(one.output.err), LastLine(alone.output.err));
      EXPECT_TRUE(one.maps == alone.maps);
      ASSERT_EQ(one.curve.size(), alone.curve.size());
      EXPECT_EQ(std::memcmp(one.curve.data(), alone.curve.data(), one.curve.size() * sizeof(double)), 0);
      for (int readers : {2, 4}) {
         SCOPED_TRACE(readers);
         const PassResult many = pass(readers);
         EXPECT_EQ(Notices(many.output.out), Notices(one.output.out));
         EXPECT_EQ(LastLine(many.output.err), LastLine(one.output.err));
         EXPECT_TRUE(many.maps == one.maps);
         ASSERT_EQ(many.curve.size(), one.curve.size());
         EXPECT_EQ(std::memcmp(many.curve.data(), one.curve.data(), one.curve.size() * sizeof(double)), 0);
      }
   }
}

// A reader that cannot open the file refuses the call before anything changes.
TEST_F(NormalizeTest, ReaderThatCannotOpenTheFileChangesNothing)
{
   const std::string path = WriteSample(Path("gone.root"));
   Readers pool(2);
   auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
   mirovan::fAngleScaleFactor = 2.0;
   Maps maps = FileMaps();
   gSystem->Unlink(path.c_str()); // the object's own handle still reads it
   ExpectRefused(*m, maps,
                 "reader 1 of 2 cannot open " + path + " and read rctree from it: the maps are left as they were");
}

// A scan of n intervals has n or n + 1 points: curves with another number of
// bins were probably taken in another scan than the one named.
TEST_F(NormalizeTest, StepsOfTheScanAgainstTheBinsOfTheCurves)
{
   const std::string mismatch = "scan 12 has %d steps in the scan log but the pixel curves have 20 bins (%d or %d "
                                "expected): check the scan number\n";
   for (int steps : {20, 19, 21, 50}) {
      SCOPED_TRACE(steps);
      WriteText(Path("no.log"), "#S 12 ascan th 10 11 " + std::to_string(steps) + " 1\n");
      auto m = Open({}, 0.0);
      Output r = Run(*m);
      EXPECT_EQ(r.rc, 0);
      const std::string notice =
         steps == 20 || steps == 19 ? "" : TString::Format(mismatch.c_str(), steps, steps, steps + 1).Data();
      EXPECT_EQ(r.out,
                "Normalizing..." + notice + "dispersion correction applied with slope 20.500000 urad/mm\ndone\n");
      // A value set by hand is not the header's: nothing to compare.
      mirovan::fAngleScaleFactor = 3.0;
      EXPECT_EQ(Run(*m).out, "Normalizing...done\n");
   }
   // The companion tells no number of steps.
   gSystem->Unlink(Path("no.log").c_str());
   WriteText(Path("no.log.info"), "scan 12 a b c d e f g h i j 0.002 x\n");
   auto m = Open({}, 0.0);
   EXPECT_EQ(Run(*m).out, "Normalizing...dispersion correction applied with slope 20.500000 urad/mm\ndone\n");
}

// The curve and the maps belong to no directory of the user's: a file the
// user opens, writes and closes while it is the current directory takes none
// of them along.
TEST_F(NormalizeTest, CurveOutlivesAFileTheUserCloses)
{
   auto m = Open({});
   Maps maps = FileMaps();
   {
      std::unique_ptr<TFile> out(TFile::Open(Path("out.root").c_str(), "RECREATE"));
      ASSERT_EQ(Run(*m, maps).rc, 0);
      out->Write();
      out->Close();
   }
   TH1D *rc = mirovan::fShow;
   EXPECT_STREQ(rc->GetName(), "rcurve"); // alive: ASan would catch a freed one
   EXPECT_GT(rc->Integral(), 0);
   EXPECT_EQ(mirovan::fHist->GetDirectory(), nullptr);
   ASSERT_EQ(Run(*m, maps).rc, 0);
   EXPECT_EQ(mirovan::fShow, rc);
}

// A curve the user deletes is forgotten, not filled again: the next call makes
// a new one.
TEST_F(NormalizeTest, CurveTheUserDeletesIsMadeAgain)
{
   auto m = Open({});
   Maps maps = FileMaps();
   ASSERT_EQ(Run(*m, maps).rc, 0);
   delete mirovan::fShow;
   EXPECT_EQ(mirovan::fShow, nullptr);
   ASSERT_EQ(Run(*m, maps).rc, 0);
   ASSERT_NE(mirovan::fShow, nullptr);
   EXPECT_STREQ(mirovan::fShow->GetName(), "rcurve");
   EXPECT_GT(mirovan::fShow->Integral(), 0);
}

TEST_F(NormalizeTest, DeclinesWithoutALiveTree)
{
   // A construction that found no tree.
   SampleSpec spec;
   spec.tree = false;
   mirovan broken("quartz", 12, WriteSample(Path("notree.root"), spec).c_str(), "no.log");
   mirovan::fAngleScaleFactor = 2.0;
   ExpectRefused(broken, {}, "no pixel-curve tree: this analysis object could not open rctree", "");

   // A good object whose tree went with a newer object's file.
   auto first = Open({}, 2.0, "a.root");
   auto second = Open({}, 2.0, "b.root");
   second.reset();
   ExpectRefused(*first, {}, "no pixel-curve tree is open: construct a new analysis object", "");
}

} // namespace
