// The fitting stage's fast fit: against the simulated truth, against the
// Minuit2 fit it replaces, on weighted curves, on the curves that break fits,
// on threads, and on a sample rcsim wrote.
#include "Fixtures.h"

#include "TBlockFit.h"
#include "TPixelFit.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TMath.h"
#include "TRandom3.h"
#include "TSystem.h"
#include "TTree.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// A peak of counts without a baseline, a few stray counts beside it.
const double kBaseless[100] = {
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2, 12, 10, 19, 49, 72, 117, 146, 184, 252, 254,
   303, 305, 283, 249, 213, 164, 103, 95, 62, 40, 18, 12, 10, 3, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// A peak on a flat baseline, in counts and steps.
struct Peak {
   double base, amp, mu, sigma;
};

double Model(const Peak &p, int b)
{
   const double z = (b + 0.5 - p.mu) / p.sigma;
   return p.base + p.amp * std::exp(-0.5 * z * z);
}

std::vector<double> Counts(const Peak &p, int n, TRandom3 &rng)
{
   std::vector<double> c(n);
   for (int b = 0; b < n; ++b)
      c[b] = rng.Poisson(Model(p, b));
   return c;
}

struct Fit {
   TPixelFit::EOutcome outcome;
   std::array<double, TPixelFit::kNmaps> values;
   bool converged, minuit2;
   std::array<double, 4> par, err;
};

Fit FitCurve(TPixelFit &f, const std::vector<double> &counts, const std::vector<double> *variance = nullptr)
{
   Fit r;
   r.outcome = f.Fit(counts.data(), r.values.data(), variance ? variance->data() : nullptr);
   r.converged = f.HasFit();
   r.minuit2 = f.UsedMinuit2();
   std::copy(f.GetParameters(), f.GetParameters() + 4, r.par.begin());
   std::copy(f.GetErrors(), f.GetErrors() + 4, r.err.begin());
   return r;
}

// Largest |fast - Minuit2| over the four parameters, in Minuit2's errors.
double Deviation(const Fit &fast, const Fit &ref)
{
   double worst = 0;
   for (int k = 0; k < 4; ++k)
      worst = std::max(worst, std::fabs(fast.par[k] - std::fabs(ref.par[k]) * (k == 3) - ref.par[k] * (k != 3)) /
                                 ref.err[k]);
   return worst;
}

class FitTest : public MirovanTest {};

} // namespace

// Pulls against the truth on a few thousand curves of rcsim's two kinds of
// crystal: sound (6 steps wide) and damaged (15 steps, less than half as high),
// with the peak anywhere in the middle half of a 150-step scan.
TEST_F(FitTest, PullsAgainstTheTruth)
{
   const int n = 150, curves = 4000;
   TPixelFit fit(n);
   TRandom3 rng(12);
   double sum[4] = {}, sum2[4] = {};
   int used = 0;
   for (int i = 0; i < curves; ++i) {
      const bool damaged = i % 2;
      const Peak truth{20, damaged ? 180.0 : 400.0, rng.Uniform(0.25 * n, 0.75 * n), damaged ? 15.0 : 6.0};
      const Fit f = FitCurve(fit, Counts(truth, n, rng));
      ASSERT_EQ(f.outcome, TPixelFit::kFitted) << "curve " << i;
      ASSERT_FALSE(f.minuit2) << "curve " << i;
      const double t[4] = {truth.base, truth.amp, truth.mu, truth.sigma};
      for (int k = 0; k < 4; ++k) {
         const double pull = (f.par[k] - t[k]) / f.err[k];
         sum[k] += pull;
         sum2[k] += pull * pull;
      }
      ++used;
   }
   const char *names[4] = {"base", "amp", "mu", "sigma"};
   for (int k = 0; k < 4; ++k) {
      const double mean = sum[k] / used, width = std::sqrt(sum2[k] / used - mean * mean);
      EXPECT_NEAR(mean, 0, 0.05) << names[k];
      EXPECT_NEAR(width, 1, 0.1) << names[k];
   }
}

// The fast fit finds the minimum Minuit2 finds, within 0.05 of its errors, on
// every kind of curve where both converge, and keeps the same peaks there; it
// converges, and keeps peaks, at least as often.
TEST_F(FitTest, AgreesWithMinuit2)
{
   struct Kind {
      const char *name;
      int n;
      std::function<Peak(TRandom3 &)> peak;
      double scale = 1;      // contents divided by this: not counts, fitted by chi-square
      bool corner = false;   // the baseline runs into the corner of the likelihood at 0
   } kinds[] = {
      {"sound", 200, [](TRandom3 &r) { return Peak{20, 400, r.Uniform(60, 140), 6}; }},
      {"damaged", 150, [](TRandom3 &r) { return Peak{20, 180, r.Uniform(50, 100), 15}; }},
      {"broad", 50, [](TRandom3 &r) { return Peak{20, 150, r.Uniform(20, 30), 50.0 / 6}; }},
      {"weak", 150, [](TRandom3 &r) { return Peak{20, 15, r.Uniform(50, 100), 6}; }},
      {"low edge", 50, [](TRandom3 &r) { return Peak{20, 400, r.Uniform(0, 3), 6}; }},
      {"high edge", 50, [](TRandom3 &r) { return Peak{20, 400, r.Uniform(47, 50), 6}; }},
      {"narrow", 100, [](TRandom3 &r) { return Peak{20, 800, r.Uniform(40, 60), 0.7}; }},
      {"bright", 100, [](TRandom3 &r) { return Peak{5000, 50000, r.Uniform(40, 60), 5}; }},
      // Zeros beside the peak: chi-square over the steps with counts, or, where
      // a few stray counts lift the baseline's start, a likelihood whose
      // minimum sits in its corner at a baseline of 0 (no peak kept; Minuit2
      // takes the odd one left).
      {"no baseline", 100, [](TRandom3 &r) { return Peak{0, 300, r.Uniform(40, 60), 4}; }, 1, true},
      {"normalised", 100, [](TRandom3 &r) { return Peak{20, 400, r.Uniform(40, 60), 5}; }, 1.7},
   };
   TRandom3 rng(4);
   for (const Kind &k : kinds) {
      SCOPED_TRACE(k.name);
      TPixelFit fast(k.n), ref(k.n);
      ref.SetMethod(TPixelFit::kMinuit2);
      int convergedFast = 0, convergedRef = 0, keptFast = 0, keptRef = 0;
      for (int i = 0; i < 25; ++i) {
         std::vector<double> c = Counts(k.peak(rng), k.n, rng);
         for (double &x : c)
            x /= k.scale;
         const Fit f = FitCurve(fast, c), r = FitCurve(ref, c);
         // The fast fit gives up on a peak that leaves the scan: it is not
         // resolved, wherever its minimum lies.
         convergedFast += f.converged || f.outcome == TPixelFit::kNotResolved;
         convergedRef += r.converged;
         keptFast += f.outcome == TPixelFit::kFitted;
         keptRef += r.outcome == TPixelFit::kFitted;
         if (!k.corner) {
            EXPECT_FALSE(f.minuit2) << "curve " << i;
         }
         if (f.converged && r.converged) {
            EXPECT_LT(Deviation(f, r), 0.05) << "curve " << i;
            EXPECT_EQ(f.outcome, r.outcome) << "curve " << i;
         }
         // Moments: the histogram's own, whichever method.
         for (int m = TPixelFit::kMean; m <= TPixelFit::kPeak; ++m)
            EXPECT_NEAR(f.values[m], r.values[m], 1e-9 * (1 + std::fabs(r.values[m]))) << TPixelFit::kMapNames[m];
      }
      EXPECT_GE(convergedFast, convergedRef);
      EXPECT_GE(keptFast, keptRef);
   }
}

// Curves with a variance per step (a dark frame subtracted): weighted least
// squares, the same as Minuit2's; the errors follow the variances; steps
// without a variance, or with a content that is not a number, are left out.
TEST_F(FitTest, WeightedCurves)
{
   const int n = 120;
   const Peak truth{20, 300, 58.3, 5};
   TRandom3 rng(8);
   TPixelFit fast(n), ref(n);
   ref.SetMethod(TPixelFit::kMinuit2);
   for (int i = 0; i < 10; ++i) {
      std::vector<double> c = Counts(truth, n, rng), v(n);
      for (int b = 0; b < n; ++b) {
         v[b] = c[b] + 16; // the counts' own and the dark frame's
         c[b] -= rng.Poisson(16);
      }
      const Fit f = FitCurve(fast, c, &v), r = FitCurve(ref, c, &v);
      ASSERT_EQ(f.outcome, TPixelFit::kFitted);
      ASSERT_TRUE(r.converged);
      EXPECT_LT(Deviation(f, r), 0.05);
      EXPECT_NEAR(f.par[2], truth.mu, 5 * f.err[2]);
      EXPECT_NEAR(f.par[1], truth.amp, 5 * f.err[1]);

      // Four times the variance: the same minimum, twice the errors.
      std::vector<double> v4(v);
      for (double &x : v4)
         x *= 4;
      const Fit f4 = FitCurve(fast, c, &v4);
      ASSERT_TRUE(f4.converged);
      for (int k = 0; k < 4; ++k) {
         EXPECT_NEAR(f4.par[k], f.par[k], 1e-3 * f.err[k]);
         EXPECT_NEAR(f4.err[k], 2 * f.err[k], 1e-3 * f.err[k]);
      }

      // A wild content at a step without a variance, or no content at all,
      // changes nothing.
      std::vector<double> wild(c), none(v), holed(c);
      wild[60] = 1e6;
      none[60] = 0;
      const Fit fw = FitCurve(fast, wild, &none);
      std::vector<double> vn(v);
      vn[60] = kNan;
      const Fit fn = FitCurve(fast, wild, &vn);
      holed[60] = kNan;
      const Fit fh = FitCurve(fast, holed, &none);
      std::vector<double> hv(v);
      hv[60] = 0;
      const Fit fc = FitCurve(fast, c, &hv);
      for (const Fit *g : {&fw, &fn, &fh}) {
         ASSERT_TRUE(g->converged);
         for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(g->par[k], fc.par[k], 1e-3 * fc.err[k]); // converged from other start values
      }
   }
}

// The curves that break fits: each ends in bounded time, with finite values,
// and without a trip to Minuit2 where Minuit2 could not do better.
TEST_F(FitTest, CurvesThatBreakFits)
{
   TRandom3 rng(3);
   const Peak sound{20, 400, 98, 6};
   struct Case {
      const char *name;
      int n;
      std::function<double(int)> content;
      TPixelFit::EOutcome outcome;
   } cases[] = {
      {"all zero", 200, [](int) { return 0.0; }, TPixelFit::kNoPeak},
      {"flat", 200, [&](int) { return double(rng.Poisson(4)); }, TPixelFit::kNoPeak},
      {"one hot step alone", 200, [](int b) { return b == 77 ? 500.0 : 0.0; }, TPixelFit::kNoPeak},
      {"one hot step on a baseline", 200, [&](int b) { return b == 77 ? 500.0 : rng.Poisson(20); },
       TPixelFit::kNoPeak},
      {"two hot steps", 200, [&](int b) { return b == 77 || b == 78 ? 400.0 : rng.Poisson(20); },
       TPixelFit::kNoPeak},
      // Half of it outside the scan: its position and width are bounds.
      {"peak at the low edge", 200, [&](int b) { return rng.Poisson(Model({20, 400, 0.5, 6}, b)); },
       TPixelFit::kNotResolved},
      // Its tail alone in the scan: a peak whose place is a bound.
      {"peak beyond the edge", 200, [&](int b) { return rng.Poisson(Model({20, 400, -8, 6}, b)); },
       TPixelFit::kNotResolved},
      {"not-a-number step", 200, [&](int b) { return b == 100 ? kNan : rng.Poisson(Model(sound, b)); },
       TPixelFit::kFitted},
      {"infinite step", 200, [&](int b) { return b == 3 ? INFINITY : rng.Poisson(Model(sound, b)); },
       TPixelFit::kFitted},
      {"dip", 200, [&](int b) { return 200 - rng.Poisson(Model({0, 100, 98, 6}, b)); }, TPixelFit::kNoPeak},
      {"four steps", 4, [](int b) { return std::array<double, 4>{35, 290, 310, 40}[b]; }, TPixelFit::kFitted},
      // Counts without a baseline but for a few beside the peak, which lift
      // the baseline's start over the likelihood's threshold: its minimum sits
      // in the corner at a baseline of 0.
      {"peak without a baseline", 100, [](int b) { return kBaseless[b]; }, TPixelFit::kNoPeak},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<double> counts(c.n);
      for (int b = 0; b < c.n; ++b)
         counts[b] = c.content(b);
      TPixelFit fit(c.n);
      const Fit f = FitCurve(fit, counts);
      EXPECT_EQ(f.outcome, c.outcome);
      EXPECT_FALSE(f.minuit2);
      EXPECT_LE(fit.GetNevaluations(), TPeakFit::kMaxEvaluations);
      for (double v : f.values)
         EXPECT_TRUE(std::isfinite(v));
      if (f.outcome != TPixelFit::kFitted) {
         for (int k = TPixelFit::kBase; k <= TPixelFit::kSigma; ++k)
            EXPECT_EQ(f.values[k], 0) << TPixelFit::kMapNames[k];
      }

      // The moments are those of the finite steps.
      double sum = 0, sumx = 0;
      for (int b = 0; b < c.n; ++b) {
         if (std::isfinite(counts[b])) {
            sum += counts[b];
            sumx += counts[b] * (b + 0.5);
         }
      }
      EXPECT_NEAR(f.values[TPixelFit::kMean], sum > 0 ? sumx / sum : 0, 1e-9 * c.n);
   }
}

// A step that is not a number is left out: the fit is that of the curve
// without it, where Minuit2 through TH1::Fit fails on the whole curve.
TEST_F(FitTest, StepsThatAreNotNumbersAreLeftOut)
{
   const int n = 100;
   TRandom3 rng(6);
   std::vector<double> counts = Counts({20, 400, 50.2, 5}, n, rng);
   TPixelFit fast(n), ref(n);
   ref.SetMethod(TPixelFit::kMinuit2);
   std::vector<double> holed(counts);
   holed[48] = kNan;
   const Fit f = FitCurve(fast, holed), r = FitCurve(ref, holed);
   ASSERT_EQ(f.outcome, TPixelFit::kFitted);
   EXPECT_EQ(r.outcome, TPixelFit::kFailed);
   const Fit whole = FitCurve(fast, counts);
   for (int k = 0; k < 4; ++k)
      EXPECT_NEAR(f.par[k], whole.par[k], whole.err[k]);
   EXPECT_GT(f.err[1], whole.err[1]); // one step less to go by
}

// Fitters on several threads at once, made there too, give what one gives.
TEST_F(FitTest, ThreadsGiveWhatOneGives)
{
   const int n = 100, curves = 400, threads = 4;
   TRandom3 rng(9);
   std::vector<std::vector<double>> all;
   for (int i = 0; i < curves; ++i)
      all.push_back(Counts({20, i % 3 ? 300.0 : 0.0, rng.Uniform(20, 80), 4}, n, rng));
   std::vector<std::array<double, TPixelFit::kNmaps>> one(curves), many(curves);
   TPixelFit fit(n);
   for (int i = 0; i < curves; ++i)
      fit.Fit(all[i].data(), one[i].data());
   std::vector<std::thread> workers;
   for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
         TPixelFit own(n);
         for (int i = t; i < curves; i += threads)
            own.Fit(all[i].data(), many[i].data());
      });
   }
   for (auto &w : workers)
      w.join();
   EXPECT_EQ(one, many);
}

// rcsim's maps, written with the fast fit, against the Minuit2 fit of the
// curves its tree holds (the stage's background model for both): the same peaks kept, within 0.05 of Minuit2's errors,
// but for pixels on the edge of the cut (amplitude about five errors), where
// Minuit2's errors are off when its last steps crawl.
TEST_F(FitTest, RcsimMapsAgreeWithTheMinuit2Fit)
{
   const char *bin = gSystem->Getenv("MIROVAN_BIN");
   ASSERT_NE(bin, nullptr) << "MIROVAN_BIN is set by ctest";
   const int nx = 30, ny = 24, steps = 100;
   const std::string stem = Path("sample");
   const std::string command = std::string(bin) + "/rcsim --out " + stem +
                               " --nx 30 --ny 24 --steps 100 --seed 3 >" + Path("rcsim.out") + " 2>&1";
   ASSERT_EQ(gSystem->Exec(command.c_str()), 0);
   std::unique_ptr<TFile> file(TFile::Open((stem + ".root").c_str()));
   ASSERT_TRUE(file && !file->IsZombie());
   TTree *tree = file->Get<TTree>("rctree");
   ASSERT_NE(tree, nullptr);
   TH1D *curve = nullptr;
   tree->SetBranchAddress("rchist", &curve);
   std::array<TH2D *, TPixelFit::kNmaps> maps;
   for (int k = 0; k < TPixelFit::kNmaps; ++k) {
      maps[k] = file->Get<TH2D>(TPixelFit::kMapNames[k]);
      ASSERT_NE(maps[k], nullptr) << TPixelFit::kMapNames[k];
   }

   TPixelFit fast(steps), ref(steps);
   fast.SetModel(TBlockFit::kDefaultModel);
   ref.SetModel(TBlockFit::kDefaultModel);
   ref.SetMethod(TPixelFit::kMinuit2);
   std::vector<double> counts(steps);
   int kept = 0, both = 0, differ = 0;
   for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
         SCOPED_TRACE(testing::Message() << "pixel (" << ix << ", " << iy << ")");
         ASSERT_GT(tree->GetEntry((iy - 1) * nx + (ix - 1)), 0);
         for (int b = 0; b < steps; ++b)
            counts[b] = curve->GetBinContent(b + 1);
         const Fit r = FitCurve(ref, counts);
         double map[TPixelFit::kNmaps];
         for (int k = 0; k < TPixelFit::kNmaps; ++k)
            map[k] = maps[k]->GetBinContent(ix, iy);
         for (int k = TPixelFit::kMean; k <= TPixelFit::kPeak; ++k)
            EXPECT_NEAR(map[k], r.values[k], 1e-9 * (1 + std::fabs(r.values[k]))) << TPixelFit::kMapNames[k];
         const bool keptFast = map[TPixelFit::kBase] != 0, keptRef = r.outcome == TPixelFit::kFitted;
         kept += keptFast;
         if (keptFast && keptRef) {
            ++both;
            for (int k = 0; k < 4; ++k)
               EXPECT_LT(std::fabs(map[k] - r.values[k]) / r.err[k], 0.05) << TPixelFit::kMapNames[k];
         } else if (keptFast != keptRef) {
            ++differ;
            const Fit f = FitCurve(fast, counts);
            const double edge = std::min(std::fabs(f.par[1] / f.err[1] - 5), std::fabs(r.par[1] / r.err[1] - 5));
            EXPECT_LT(edge, 1) << "amplitude " << f.par[1] << " +- " << f.err[1] << ", Minuit2 " << r.par[1]
                               << " +- " << r.err[1];
         }
      }
   }
   tree->ResetBranchAddresses();
   delete curve;
   EXPECT_GT(kept, nx * ny / 3);
   EXPECT_LE(differ, nx * ny / 100);
}
