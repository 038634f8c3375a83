// The start values' lower quartile comes from a tally of the contents where
// they are whole numbers (counts, or a camera's ADU on its pedestal) and from
// a general selection otherwise: both must give the same baseline, wherever
// the quartile lies against the tally's range.
#include "Fixtures.h"

#include "TPeakEstimate.h"

#include "TRandom3.h"

#include <cmath>
#include <vector>

namespace {

class QuartileTest : public MirovanTest {};

struct TCase {
   const char *name;
   double floor, amp, noise; // a hump over the whole scan; amp < 0: a plateau
                             // with a valley of 41 steps amp deep
};

} // namespace

TEST_F(QuartileTest, TallyAgreesWithSelection)
{
   const int n = 150;
   const TCase cases[] = {
      {"counts near 0, with zeros", 0, 6, 0},
      {"counts on a baseline of 400", 400, 300, 0},
      {"ADU on a pedestal", 2600, 400, 12},
      {"ADU spread wider than the tally", 2600, 5000, 12},
      {"a valley: the quartile far under the ends", 3600, -1000, 12},
   };
   for (const TCase &c : cases) {
      for (const bool weighted : {false, true}) {
         SCOPED_TRACE(testing::Message() << c.name << (weighted ? ", with variances" : ""));
         TRandom3 rng(11);
         std::vector<double> x(n), y(n), shifted(n), v(n, 100);
         for (int i = 0; i < n; ++i) {
            x[i] = i + 0.5;
            const double t = (x[i] - 75) / 40;
            const double level =
               c.amp < 0 ? c.floor + (i >= 55 && i <= 95 ? c.amp : 0) : c.floor + c.amp * std::exp(-0.5 * t * t);
            const double photons = std::max(level - std::min(c.floor, level), 0.0);
            y[i] = std::max(0.0, std::round(rng.Poisson(photons + 1e-9) + level - photons + rng.Gaus(0, c.noise)));
            shifted[i] = y[i] + 0.5; // not whole: the general selection
         }
         TPeakEstimate whole, half;
         whole.Estimate(n, x.data(), y.data(), weighted ? v.data() : nullptr, 1);
         half.Estimate(n, x.data(), shifted.data(), weighted ? v.data() : nullptr, 1);
         EXPECT_NEAR(whole.GetBase() + 0.5, half.GetBase(), 1e-9);
         EXPECT_NEAR(whole.GetAmp(), half.GetAmp(), 1e-9);
         EXPECT_NEAR(whole.GetSigma(), half.GetSigma(), 1e-9);
      }
   }
}
