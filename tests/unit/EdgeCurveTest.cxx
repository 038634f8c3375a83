// Broad curves at a crystal's edge, whose half maximum lies beyond an end of
// the scan: the fast fit follows them out of the scan along a valley without
// a minimum (the peak ever broader, the line under it taking up its tail). It
// used to crawl there to its last evaluation on most of them; it now ends
// where its point is judged alike as a minimum and as a fit that did not
// converge, and the judgement stays what it was.
#include "Fixtures.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"
#include "TPeakFit.h"

#include "TRandom3.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

class EdgeCurveTest : public MirovanTest {};

const int kSteps = 150;
const double kGain = 2.5, kPedestal = 2600, kReadNoise = 3;

// A camera's curve of a peak broader on its high side, on 20 photons.
std::vector<double> EdgeCurve(int seed, double mu, double left, double right, double photons)
{
   TRandom3 rng(seed);
   std::vector<double> y(kSteps);
   for (int i = 0; i < kSteps; ++i) {
      const double x = i + 0.5, z = (x - mu) / (x < mu ? left : right);
      y[i] = std::round(kGain * rng.Poisson(20 + photons * std::exp(-0.5 * z * z)) + kPedestal +
                        rng.Gaus(0, kReadNoise));
   }
   return y;
}

} // namespace

// rcsim's broad edge curves on which the fit ran to its 40 evaluations on
// 27, 32 and 32 of 40 (statuses then: 30, 38 and 38 not resolved, the rest
// no peak).
TEST_F(EdgeCurveTest, CurvesBeyondTheScanEndEarlyAndAreNotResolved)
{
   struct Case {
      double mu, left, right, photons;
      int resolvedNot; // "not resolved" of the 40, as before the early end
   } cases[] = {{60, 64, 99, 380, 30}, {33, 43, 62, 330, 38}, {28, 47, 70, 324, 38}};
   std::vector<double> x(kSteps);
   for (int i = 0; i < kSteps; ++i)
      x[i] = i + 0.5;
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "mu " << c.mu << ", sigma " << c.left << " / " << c.right);
      int notResolved = 0, noPeak = 0, longest = 0;
      for (int seed = 1; seed <= 40; ++seed) {
         const std::vector<double> y = EdgeCurve(seed, c.mu, c.left, c.right, c.photons);
         TCurveFit fit;
         fit.SetNoise(TNoiseModel::Camera(kGain, kPedestal, kReadNoise));
         fit.SetModel(TCurveFit::kLinear);
         const TCurveFit::EStatus status = fit.Fit(kSteps, x.data(), y.data());
         notResolved += status == TCurveFit::kNotResolved;
         noPeak += status == TCurveFit::kNoPeak;
         longest = std::max(longest, fit.GetNevaluations());
         EXPECT_FALSE(fit.WantsMinimiser());
      }
      EXPECT_EQ(notResolved, c.resolvedNot);
      EXPECT_EQ(noPeak, 40 - c.resolvedNot);
      EXPECT_LT(longest, TPeakFit::kMaxEvaluations);
   }
}

// The fast fit asks its caller only at points past `after` evaluations whose
// half maximum lies beyond the give-up range and has just moved further out;
// a caller that declines leaves the fit exactly as it was, one that accepts
// ends it there.
TEST_F(EdgeCurveTest, FitAsksOnlyOutsideAndEndsWhereTold)
{
   const std::vector<double> y = EdgeCurve(3, 33, 43, 62, 330);
   std::vector<double> w(kSteps);
   const TNoiseModel noise = TNoiseModel::Camera(kGain, kPedestal, kReadNoise);
   noise.Variances(kSteps, y.data(), w.data());
   for (double &v : w)
      v = 1 / v;
   const double start[TPeakFit::kNparLinear] = {2700, 800, 40, 30, 0};
   const double lo = 0, hi = kSteps, half = 1.1774100225154747;
   auto fitter = [&] {
      TPeakFit f;
      f.SetMinSigma(0.2);
      f.SetGiveUp(lo, hi, kSteps);
      f.SetData(kSteps, 0.5, 1, y.data(), w.data(), true);
      return f;
   };

   TPeakFit plain = fitter();
   const TPeakFit::EStatus status = plain.Fit(start);
   ASSERT_EQ(plain.GetNevaluations(), TPeakFit::kMaxEvaluations) << "a curve the fit crawls on";

   TPeakFit asked = fitter();
   int asks = 0;
   double last = -INFINITY;
   asked.SetLeave(10, [&](const double *p, const double *e) {
      ++asks;
      EXPECT_GE(asked.GetNevaluations(), 10);
      const double beyond = std::max(lo - (p[TPeakFit::kMu] - half * p[TPeakFit::kSigma]),
                                     p[TPeakFit::kMu] + half * p[TPeakFit::kSigma] - hi);
      EXPECT_GT(beyond, 0);
      for (int k = 0; k < TPeakFit::kNparLinear; ++k)
         EXPECT_TRUE(std::isfinite(e[k]) && e[k] > 0) << k;
      last = beyond;
      return false;
   });
   EXPECT_EQ(asked.Fit(start), status);
   EXPECT_GT(asks, 0);
   EXPECT_GT(last, 0);
   EXPECT_EQ(asked.GetNevaluations(), plain.GetNevaluations());
   for (int k = 0; k < TPeakFit::kNparLinear; ++k)
      EXPECT_EQ(asked.GetParameters()[k], plain.GetParameters()[k]) << k;

   TPeakFit told = fitter();
   double at[TPeakFit::kNparLinear] = {};
   told.SetLeave(10, [&](const double *p, const double *) {
      std::copy(p, p + TPeakFit::kNparLinear, at);
      return true;
   });
   EXPECT_EQ(told.Fit(start), TPeakFit::kFailed);
   EXPECT_GE(told.GetNevaluations(), 10);
   EXPECT_LT(told.GetNevaluations(), TPeakFit::kMaxEvaluations);
   for (int k = 0; k < TPeakFit::kNparLinear; ++k)
      EXPECT_EQ(told.GetParameters()[k], at[k]) << k;
}
