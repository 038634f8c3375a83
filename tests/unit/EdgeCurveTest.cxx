// Broad curves at a crystal's edge, whose half maximum lies beyond an end of
// the scan: the fast fit follows them out of the scan along a valley without
// a minimum (the peak ever broader, the line under it taking up its tail). It
// used to crawl there to its last evaluation on most of them; it now ends
// where its point is judged alike as a minimum and as a fit that did not
// converge, and the judgement stays what it was. A clear broad peak whose
// curve does not come down to half its height before an end is not resolved
// without a fit.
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

// A camera's curve of a peak broader on its high side, on `base` photons.
std::vector<double> EdgeCurve(int seed, double mu, double left, double right, double photons, double base = 20)
{
   TRandom3 rng(seed);
   std::vector<double> y(kSteps);
   for (int i = 0; i < kSteps; ++i) {
      const double x = i + 0.5, z = (x - mu) / (x < mu ? left : right);
      y[i] = std::round(kGain * rng.Poisson(base + photons * std::exp(-0.5 * z * z)) + kPedestal +
                        rng.Gaus(0, kReadNoise));
   }
   return y;
}

// The fitting core as rcfit sets it up for such a camera: linear background.
struct TCameraFit : TCurveFit {
   TCameraFit()
   {
      SetNoise(TNoiseModel::Camera(kGain, kPedestal, kReadNoise));
      SetModel(kLinear);
   }
};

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
         TCameraFit fit;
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

// A pixel of rcsim's sCMOS stack (seed 1, column 475 of row 31 of 1024 x 256
// x 150): a broad curve whose half maximum lies beyond the end of the scan
// (its truth: centre 105.1, widths 42.1 / 61.1 steps, half maximum at 55.5
// and 177.0). It falls to 0.38 of its height by the end; a line under it took
// up the rest, and the peak above the line was "fitted", its half maximum
// on the scan's very end. Its curve does not come down to half its height,
// so it is not resolved, without a fit.
TEST_F(EdgeCurveTest, BroadCurveThatDoesNotFallToHalfItsHeightIsNotResolved)
{
   const double counts[kSteps] = {
      2696, 2703, 2725, 2702, 2709, 2710, 2720, 2699, 2728, 2679, 2719, 2733, 2707, 2748, 2727, 2752, 2703, 2743,
      2739, 2744, 2778, 2763, 2770, 2793, 2770, 2786, 2839, 2796, 2802, 2839, 2800, 2767, 2834, 2853, 2828, 2861,
      2866, 2880, 2868, 2858, 2923, 2877, 2871, 2945, 2920, 2938, 2934, 2962, 2952, 3026, 2988, 2993, 3004, 2970,
      3046, 3102, 3071, 3153, 3105, 3079, 3101, 3091, 3118, 3142, 3241, 3189, 3239, 3192, 3224, 3225, 3190, 3216,
      3275, 3263, 3305, 3292, 3367, 3274, 3316, 3334, 3328, 3399, 3432, 3326, 3341, 3336, 3320, 3407, 3420, 3463,
      3397, 3405, 3357, 3410, 3426, 3490, 3404, 3381, 3514, 3424, 3448, 3469, 3444, 3509, 3428, 3530, 3536, 3500,
      3490, 3446, 3424, 3484, 3402, 3553, 3552, 3449, 3374, 3525, 3460, 3421, 3510, 3478, 3455, 3472, 3429, 3396,
      3523, 3469, 3429, 3453, 3372, 3336, 3388, 3355, 3421, 3340, 3331, 3376, 3416, 3431, 3360, 3326, 3366, 3295,
      3238, 3283, 3293, 3296, 3275, 3308};
   std::vector<double> x(kSteps);
   for (int i = 0; i < kSteps; ++i)
      x[i] = i + 0.5;
   TCameraFit fit;
   EXPECT_EQ(fit.Fit(kSteps, x.data(), counts), TCurveFit::kNotResolved);
   EXPECT_LT(std::min(fit.GetEstimate().GetDrop(0), fit.GetEstimate().GetDrop(1)), 0.5);
   EXPECT_EQ(fit.GetNevaluations(), 0);
}

// The halo of stray light at a crystal's edge, cut by the end of the scan (30
// photons on 40: 75 ADU on some 2700): its contrast is judged by the fit, as
// before the half-height rule (which would have taken 5 of these for "not
// resolved").
TEST_F(EdgeCurveTest, HaloBeyondTheScanEndStaysBelowContrast)
{
   std::vector<double> x(kSteps);
   for (int i = 0; i < kSteps; ++i)
      x[i] = i + 0.5;
   int below = 0, fitted = 0;
   for (int seed = 1; seed <= 40; ++seed) {
      const std::vector<double> y = EdgeCurve(seed, 140, 30, 45, 30, 40);
      TCameraFit fit;
      const TCurveFit::EStatus status = fit.Fit(kSteps, x.data(), y.data());
      below += status == TCurveFit::kBelowContrast;
      fitted += status == TCurveFit::kFitted;
   }
   EXPECT_EQ(below, 30);
   EXPECT_EQ(fitted, 0);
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
