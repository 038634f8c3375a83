// A ray across two steps is a spike whatever else the curve holds: no step
// of a dim one stands out of its neighbours alone, and the search for
// two-step spikes once ran only on curves where some single step did.
#include "Fixtures.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"

#include "TRandom3.h"

#include <cmath>
#include <vector>

namespace {

class TwoStepSpikeTest : public MirovanTest {};

} // namespace

TEST_F(TwoStepSpikeTest, DimRayAloneIsNoPeak)
{
   const int n = 150;
   for (const int at : {2, 40, 146}) {
      SCOPED_TRACE(testing::Message() << "ray on steps " << at << ", " << at + 1);
      TRandom3 rng(3);
      std::vector<double> x(n), y(n);
      for (int i = 0; i < n; ++i) {
         x[i] = i + 0.5;
         // 30 photons on a camera (gain 2, pedestal 2600), 300 ADU more in two steps.
         y[i] = std::round(2 * rng.Poisson(30) + 2600 + rng.Gaus(0, 4)) + (i == at || i == at + 1 ? 300 : 0);
      }
      TCurveFit fit;
      fit.SetNoise(TNoiseModel::Camera(2, 2600, 4));
      fit.SetModel(TCurveFit::kLinear);
      EXPECT_EQ(fit.Fit(n, x.data(), y.data()), TCurveFit::kNoPeak) << TCurveFit::StatusName(fit.GetStatus());
      EXPECT_EQ(fit.GetSpikes(), (std::vector<int>{at, at + 1}));
   }
}
