// "unphysical" on broad curves: a background under the pedestal is judged at
// the fit's minimum, with its error there, not where the path of the fast
// fit happens to pass. A broad peak leaves the background under it uncertain
// by tens of ADU; on its way the fit may pass far under the pedestal and come
// back. A background that truly lies under the pedestal stays "unphysical".
#include "Fixtures.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"

#include "TRandom3.h"

#include <cmath>
#include <vector>

namespace {

class UnphysicalTest : public MirovanTest {};

} // namespace

TEST_F(UnphysicalTest, BroadCurvesAreJudgedAtTheirMinimum)
{
   const int n = 150;
   const double gain = 2, pedestal = 2600, readNoise = 4;
   struct Case {
      const char *name;
      double offset;            // ADU added to every step: a pedestal lower than the camera's
      double mu, left, right;   // the peak, broader on its high side as at a crystal's edge
      double photons, base;     // its height and the background, photons
      int unphysical;           // of the curves
   } cases[] = {
      // The demo's top edge, 40 ADU over the pedestal: the fast fit used to
      // give up under the pedestal on 7 of these 60 (seeds 27, 34, 35, 38,
      // 44, 46, 59), though its minimum is not under it by three errors.
      {"broad and asymmetric, over the pedestal", 0, 62, 33, 50, 340, 20, 0},
      // Backgrounds 70 ADU under the pedestal, under a broad peak and a sound one.
      {"broad, under the pedestal", -80, 75, 30, 30, 400, 5, 60},
      {"sound, under the pedestal", -80, 75, 6, 6, 400, 5, 60},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      int unphysical = 0, fitted = 0;
      for (int seed = 1; seed <= 60; ++seed) {
         TRandom3 rng(seed);
         std::vector<double> x(n), y(n);
         for (int i = 0; i < n; ++i) {
            x[i] = i + 0.5;
            const double z = (x[i] - c.mu) / (x[i] < c.mu ? c.left : c.right);
            y[i] = std::round(gain * rng.Poisson(c.base + c.photons * std::exp(-0.5 * z * z)) + pedestal + c.offset +
                              rng.Gaus(0, readNoise));
         }
         TCurveFit fit;
         fit.SetNoise(TNoiseModel::Camera(gain, pedestal, readNoise));
         fit.SetModel(TCurveFit::kLinear);
         const TCurveFit::EStatus status = fit.Fit(n, x.data(), y.data());
         unphysical += status == TCurveFit::kUnphysical;
         fitted += status == TCurveFit::kFitted;
      }
      EXPECT_EQ(unphysical, c.unphysical);
      if (c.unphysical == 0) {
         EXPECT_GE(fitted, 58);
      }
   }
}
