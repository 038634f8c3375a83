// The fitting core on one curve: the FWHM measured on the curve, the judgement
// of each pixel, the camera's noise model and the errors it gives, and the
// linear background against Minuit2's fit of the same model.
#include "Analysis.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"
#include "TPixelFit.h"

#include "TFile.h"
#include "TNamed.h"
#include "TRandom3.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

const double kFwhmPerSigma = 2.354820045;

std::vector<double> Centres(int n, double x0 = 0.5, double dx = 1)
{
   std::vector<double> x(n);
   for (int i = 0; i < n; ++i)
      x[i] = x0 + i * dx;
   return x;
}

double Gauss(double x, double mu, double sigma)
{
   const double z = (x - mu) / sigma;
   return std::exp(-0.5 * z * z);
}

// A camera: photons Poisson, ADU = gain x photons + pedestal + read noise.
struct Camera {
   double gain, pedestal, readNoise;
   double Adu(double photons, TRandom3 &rng) const
   {
      return std::round(gain * rng.Poisson(photons) + pedestal + rng.Gaus(0, readNoise));
   }
};

class CurveFitTest : public MirovanTest {};

} // namespace

// The width at half maximum of curves of known shape, above a background
// given to the measurement, between steps and off their centres.
TEST_F(CurveFitTest, FwhmOfCurvesOfKnownWidth)
{
   const int n = 120;
   const std::vector<double> x = Centres(n);
   struct Case {
      const char *name;
      std::function<double(double)> excess;
      double width; // the true FWHM, in steps; 0: none inside the scan
      double tolerance;
   } cases[] = {
      {"gaussian, sigma 3", [](double t) { return 500 * Gauss(t, 60.3, 3); }, kFwhmPerSigma * 3, 0.02},
      {"gaussian, sigma 4.7", [](double t) { return 500 * Gauss(t, 41.77, 4.7); }, kFwhmPerSigma * 4.7, 0.02},
      {"gaussian, sigma 12", [](double t) { return 80 * Gauss(t, 70.5, 12); }, kFwhmPerSigma * 12, 0.02},
      // Half-Gaussians of 3 and 8 steps either side.
      {"asymmetric", [](double t) { return 400 * Gauss(t, 50.2, t < 50.2 ? 3 : 8); }, 0.5 * kFwhmPerSigma * 11, 0.02},
      // A plateau 30 steps wide with Gaussian shoulders of 2 steps.
      {"flat top",
       [](double t) { return 300 * (t < 40 ? Gauss(t, 40, 2) : t > 70 ? Gauss(t, 70, 2) : 1.0); },
       30 + kFwhmPerSigma * 2, 0.02},
      {"runs off the high end", [](double t) { return 300 * Gauss(t, 116, 6); }, 0, 0},
      {"runs off the low end", [](double t) { return 300 * Gauss(t, 1, 6); }, 0, 0},
      {"nothing", [](double) { return 0.0; }, 0, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // On a sloping background, which the measurement takes off.
      std::vector<double> y(n);
      for (int i = 0; i < n; ++i)
         y[i] = 40 + 0.2 * (x[i] - 60) + c.excess(x[i]);
      const double w = TCurveFit::Fwhm(n, x.data(), y.data(), 40, 0.2, 60);
      if (c.width == 0)
         EXPECT_EQ(w, 0);
      else
         EXPECT_NEAR(w, c.width, c.tolerance * c.width);

      // In microradians, 0.5 a step from 100: the same width in those units.
      const std::vector<double> urad = Centres(n, 100.25, 0.5);
      EXPECT_NEAR(TCurveFit::Fwhm(n, urad.data(), y.data(), 40, 0.4, 130), 0.5 * w, 1e-9 * (1 + w));
   }

   // A spike of one step is passed over; a step that is not a number is left out.
   std::vector<double> y(n);
   for (int i = 0; i < n; ++i)
      y[i] = 20 + 300 * Gauss(x[i], 60.3, 4);
   const double clean = TCurveFit::Fwhm(n, x.data(), y.data(), 20, 0, 0);
   y[20] += 5000;
   y[62] = NAN;
   EXPECT_NEAR(TCurveFit::Fwhm(n, x.data(), y.data(), 20, 0, 0), clean, 0.02 * clean);
   // The integral above the background: amplitude x sigma x sqrt(2 pi) for the clean peak.
   for (int i = 0; i < n; ++i)
      y[i] = 20 + 300 * Gauss(x[i], 60.3, 4);
   EXPECT_NEAR(TCurveFit::Integral(n, x.data(), y.data(), 20, 0, 0), 300 * 4 * std::sqrt(2 * M_PI), 1e-6);
}

// What each kind of curve is judged to be, on a camera's counts with a
// pedestal and a gain, the noise model known; the values of a fit reach the
// maps only when it is "fitted", FWHM and integral whenever there is a peak.
TEST_F(CurveFitTest, EachCurveIsJudged)
{
   const int n = 150;
   const std::vector<double> x = Centres(n);
   const Camera cam{2.0, 2600, 4};
   TRandom3 rng(5);
   struct Case {
      const char *name;
      std::function<double(double)> photons;
      TCurveFit::EModel model;
      TCurveFit::EStatus status;
      double mu = 70; // of a fitted peak
   } cases[] = {
      {"sound peak", [](double t) { return 30 + 1200 * Gauss(t, 70, 6); }, TCurveFit::kFlat, TCurveFit::kFitted},
      {"sound peak, linear background", [](double t) { return 30 + 0.1 * t + 1200 * Gauss(t, 70, 6); },
       TCurveFit::kLinear, TCurveFit::kFitted},
      // Rays in one step and across two, far brighter than the peak: left out.
      {"sound peak with spikes",
       [](double t) {
          return 30 + 400 * Gauss(t, 70, 6) + (std::fabs(t - 30.5) < 0.5 ? 3000 : 0) +
                 (std::fabs(t - 100) < 1 ? 2500 : 0);
       },
       TCurveFit::kLinear, TCurveFit::kFitted},
      {"flat on the pedestal", [](double) { return 0.0; }, TCurveFit::kFlat, TCurveFit::kNoPeak},
      {"flat on a background", [](double) { return 300.0; }, TCurveFit::kFlat, TCurveFit::kNoPeak},
      {"one hot step", [](double t) { return std::fabs(t - 80.5) < 0.5 ? 3000.0 : 30.0; }, TCurveFit::kFlat,
       TCurveFit::kNoPeak},
      // A ray in an end step has one neighbour to be judged by; the edge of a
      // narrow peak there lifts that neighbour too.
      {"hot first step", [](double t) { return t < 1 ? 1500.0 : 30.0; }, TCurveFit::kLinear, TCurveFit::kNoPeak},
      {"hot last step", [](double t) { return t > 149 ? 1500.0 : 30.0; }, TCurveFit::kLinear, TCurveFit::kNoPeak},
      {"narrow peak on the last step", [](double t) { return 30 + 1200 * Gauss(t, 150, 1.2); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      // 30 ADU on 2600 and more: the halo about a crystal.
      {"halo", [](double t) { return 40 + 30 * Gauss(t, 75, 10); }, TCurveFit::kFlat, TCurveFit::kBelowContrast},
      {"peak running off the scan", [](double t) { return 30 + 1200 * Gauss(t, 145, 8); }, TCurveFit::kFlat,
       TCurveFit::kNotResolved},
      {"centre beyond the scan", [](double t) { return 30 + 1200 * Gauss(t, 160, 12); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      {"hump wider than the scan", [](double t) { return 30 + 600 * Gauss(t, 80, 90); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      // Broad curves cut off by the scan, still high at one end: the line
      // takes up the tail, and what is left above it comes down to half its
      // height inside the scan; against the other end the curve does not.
      // (broader on the high side, as curves towards a crystal's edge are).
      {"broad curve cut off at the high end",
       [](double t) { return 30 + 300 * Gauss(t, 90, t < 90 ? 35 : 65); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      {"broad curve just cut off at the high end",
       [](double t) { return 30 + 300 * Gauss(t, 82, t < 82 ? 41 : 60); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      {"broad curve cut off at the low end",
       [](double t) { return 30 + 300 * Gauss(t, 60, t > 60 ? 35 : 65); }, TCurveFit::kLinear,
       TCurveFit::kNotResolved},
      // A peak the scan holds, on a background rising by a third of its height.
      {"sound peak on a steep background", [](double t) { return 30 + 2.5 * t + 1200 * Gauss(t, 70, 6); },
       TCurveFit::kLinear, TCurveFit::kFitted},
      // Its last steps stand high, but they are the peak's own.
      {"narrow peak near the last step", [](double t) { return 30 + 1200 * Gauss(t, 144, 2); }, TCurveFit::kLinear,
       TCurveFit::kFitted, 144},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<double> y(n);
      for (int i = 0; i < n; ++i)
         y[i] = cam.Adu(c.photons(x[i]), rng);
      TCurveFit fit;
      fit.SetNoise(TNoiseModel::Camera(cam.gain, cam.pedestal, cam.readNoise));
      fit.SetModel(c.model);
      EXPECT_EQ(fit.Fit(n, x.data(), y.data()), c.status) << TCurveFit::StatusName(fit.GetStatus());
      EXPECT_FALSE(fit.WantsMinimiser());
      if (fit.GetStatus() == TCurveFit::kFitted) {
         EXPECT_NEAR(fit.GetParameters()[TCurveFit::kMu], c.mu, 1);
         EXPECT_NEAR(fit.GetChi2() / fit.GetNdf(), 1, 0.4);
         EXPECT_NEAR(fit.GetFwhm(), kFwhmPerSigma * fit.GetParameters()[TCurveFit::kSigma], 0.15 * fit.GetFwhm());
      }
   }

   // A baseline 60 ADU under the pedestal: counts without a dark cannot lie
   // there; with the dark taken off they may.
   const Camera low{cam.gain, cam.pedestal - 60, cam.readNoise};
   std::vector<double> y(n);
   for (int i = 0; i < n; ++i)
      y[i] = low.Adu(5 + 1200 * Gauss(x[i], 70, 6), rng);
   TCurveFit raw, dark;
   raw.SetNoise(TNoiseModel::Camera(cam.gain, cam.pedestal, cam.readNoise));
   EXPECT_EQ(raw.Fit(n, x.data(), y.data()), TCurveFit::kUnphysical) << TCurveFit::StatusName(raw.GetStatus());
   EXPECT_TRUE(raw.HasFit());
   EXPECT_EQ(raw.GetFwhm(), 0);
   dark.SetNoise(TNoiseModel::Camera(cam.gain, 0, cam.readNoise, true));
   for (double &v : y)
      v -= cam.pedestal;
   EXPECT_EQ(dark.Fit(n, x.data(), y.data()), TCurveFit::kFitted) << TCurveFit::StatusName(dark.GetStatus());
}

// The noise model found from a camera's curves (a third of them dark), and
// with it honest errors: pulls of mu and sigma of mean 0 and width 1, for the
// flat and the linear background, on sound and on broad peaks.
TEST_F(CurveFitTest, CameraNoiseGivesHonestErrors)
{
   const int n = 150, curves = 1500;
   const std::vector<double> x = Centres(n);
   const Camera cam{2.5, 2600, 6};
   TRandom3 rng(17);
   std::vector<double> truth(curves * 4), y(static_cast<std::size_t>(curves) * n);
   for (int c = 0; c < curves; ++c) {
      const bool dark = c % 3 == 0, broad = c % 2;
      const double base = dark ? 0 : 20 + rng.Uniform(0, 40), amp = dark ? 0 : (broad ? 250 : 600);
      const double mu = rng.Uniform(50, 100), sigma = broad ? 14 : 5;
      truth[4 * c] = base;
      truth[4 * c + 1] = amp;
      truth[4 * c + 2] = mu;
      truth[4 * c + 3] = sigma;
      for (int i = 0; i < n; ++i)
         y[static_cast<std::size_t>(c) * n + i] = cam.Adu(base + amp * Gauss(x[i], mu, sigma), rng);
   }
   const TNoiseModel found = TNoiseModel::Estimate(curves, n, y.data());
   ASSERT_EQ(found.GetKind(), TNoiseModel::kCamera) << found.Describe();
   EXPECT_NEAR(found.GetGain(), cam.gain, 0.05 * cam.gain) << found.Describe();
   // The pedestal a lower bound, short of it by about the read noise's
   // variance in photons; the read noise an upper bound, from the dark curves.
   EXPECT_LE(found.GetPedestal(), cam.pedestal + 1) << found.Describe();
   EXPECT_GE(found.GetPedestal(), cam.pedestal - cam.readNoise * cam.readNoise / cam.gain - 5) << found.Describe();
   EXPECT_NEAR(found.GetReadNoise(), cam.readNoise, 1.5) << found.Describe();
   // A gain given is taken as it is.
   const TNoiseModel given = TNoiseModel::Estimate(curves, n, y.data(), 2.4);
   EXPECT_EQ(given.GetGain(), 2.4);
   EXPECT_TRUE(given.IsGainGiven());

   for (TCurveFit::EModel model : {TCurveFit::kFlat, TCurveFit::kLinear}) {
      SCOPED_TRACE(TCurveFit::ModelName(model));
      TCurveFit fit;
      fit.SetNoise(found);
      fit.SetModel(model);
      double sum[2] = {}, sum2[2] = {};
      int used = 0;
      for (int c = 0; c < curves; ++c) {
         if (c % 3 == 0) {
            EXPECT_EQ(fit.Fit(n, x.data(), &y[static_cast<std::size_t>(c) * n]), TCurveFit::kNoPeak) << c;
            continue;
         }
         ASSERT_EQ(fit.Fit(n, x.data(), &y[static_cast<std::size_t>(c) * n]), TCurveFit::kFitted) << c;
         const double *p = fit.GetParameters(), *e = fit.GetErrors();
         for (int k = 0; k < 2; ++k) {
            const double pull = (p[TCurveFit::kMu + k] - truth[4 * c + 2 + k]) / e[TCurveFit::kMu + k];
            sum[k] += pull;
            sum2[k] += pull * pull;
         }
         ++used;
      }
      for (int k = 0; k < 2; ++k) {
         const double mean = sum[k] / used, width = std::sqrt(sum2[k] / used - mean * mean);
         EXPECT_NEAR(mean, 0, 0.05) << (k ? "sigma" : "mu");
         EXPECT_NEAR(width, 1, 0.1) << (k ? "sigma" : "mu");
      }
   }

   // Photon counts are recognised as such, and a camera without spread in its
   // levels falls back on each curve's own dispersion.
   std::vector<double> counts(static_cast<std::size_t>(300) * n), level(counts.size());
   for (std::size_t i = 0; i < counts.size(); ++i) {
      counts[i] = rng.Poisson(4 + 100 * (i / n % 2) * Gauss(x[i % n], 70, 5));
      level[i] = std::round(500 + rng.Gaus(0, 3));
   }
   EXPECT_EQ(TNoiseModel::Estimate(300, n, counts.data()).GetKind(), TNoiseModel::kPoisson);
   EXPECT_EQ(TNoiseModel::Estimate(300, n, level.data()).GetKind(), TNoiseModel::kDispersion);
}

// The linear background: the fast fit finds the minimum Minuit2 finds for the
// same model, within 0.05 of its errors, on counts and on weighted curves.
TEST_F(CurveFitTest, LinearBackgroundAgreesWithMinuit2)
{
   const int n = 120;
   TRandom3 rng(23);
   for (bool weighted : {false, true}) {
      SCOPED_TRACE(weighted ? "weighted" : "counts");
      TPixelFit fast(n), ref(n);
      fast.SetModel(TCurveFit::kLinear);
      ref.SetModel(TCurveFit::kLinear);
      ref.SetMethod(TPixelFit::kMinuit2);
      int both = 0;
      for (int c = 0; c < 20; ++c) {
         std::vector<double> y(n), v(n);
         const double mu = rng.Uniform(35, 85), slope = rng.Uniform(-0.3, 0.3);
         for (int i = 0; i < n; ++i) {
            y[i] = rng.Poisson(50 + slope * (i + 0.5 - 60) + 300 * Gauss(i + 0.5, mu, 5));
            v[i] = y[i] + 9;
         }
         double a[TPixelFit::kNmaps], b[TPixelFit::kNmaps];
         const TPixelFit::EOutcome of = fast.Fit(y.data(), a, weighted ? v.data() : nullptr);
         const TPixelFit::EOutcome orf = ref.Fit(y.data(), b, weighted ? v.data() : nullptr);
         ASSERT_TRUE(fast.HasFit());
         EXPECT_FALSE(fast.UsedMinuit2());
         if (!ref.HasFit())
            continue;
         ++both;
         EXPECT_EQ(of, orf);
         for (int k = 0; k < TCurveFit::kNpar; ++k)
            EXPECT_NEAR(fast.GetParameters()[k], ref.GetParameters()[k], 0.05 * ref.GetErrors()[k]) << "par " << k;
      }
      EXPECT_GE(both, 18);
   }
}

// rcsim's crystal on a camera with a pedestal and a gain: the curves of its
// tree, fitted with the noise model and the background its file records,
// against the simulated truth of the sound crystal.
TEST_F(CurveFitTest, RcsimCameraPulls)
{
   const int nx = 60, ny = 50, steps = 100;
   const std::string stem = Path("camera");
   const ProgramRun r = RunProgram("rcsim",
                                   "--out " + stem + " --nx 60 --ny 50 --steps 100 --seed 5 --pedestal 2600 --gain 2 "
                                   "--read-noise 4",
                                   fDir);
   ASSERT_EQ(r.status, 0) << r.err;
   AnalysisFile a(stem + ".root");
   ASSERT_TRUE(a.Ok());
   TNamed *noise = a.file->Get<TNamed>("rcnoise"), *model = a.file->Get<TNamed>("rcmodel");
   ASSERT_TRUE(noise && model);
   TNoiseModel m;
   ASSERT_TRUE(TNoiseModel::Decode(noise->GetTitle(), m)) << noise->GetTitle();
   EXPECT_EQ(m.GetKind(), TNoiseModel::kCamera) << m.Describe();
   EXPECT_NEAR(m.GetGain(), 2, 0.1) << m.Describe();
   TCurveFit fit;
   fit.SetNoise(m);
   TCurveFit::EModel bg;
   ASSERT_TRUE(TCurveFit::ModelFromName(model->GetTitle(), bg));
   fit.SetModel(bg);
   const std::vector<double> x = Centres(steps);
   double sum[2] = {}, sum2[2] = {};
   int used = 0;
   for (int iy = 1; iy <= ny; ++iy)
      for (int ix = 1; ix <= nx; ++ix) {
         const double u = (ix - 0.5) / nx, v = (iy - 0.5) / ny;
         // The sound crystal, clear of the damaged disc and the boundary.
         if (!rcsim::InCrystal(nx, ny, ix, iy) || std::hypot(u - 0.30, v - 0.68) < 0.16 ||
             std::fabs(u - (0.62 + 0.08 * v)) < 1.5 / nx)
            continue;
         const std::vector<double> y = a.Curve(ix, iy);
         ASSERT_EQ(fit.Fit(steps, x.data(), y.data()), TCurveFit::kFitted) << ix << ", " << iy;
         const rcsim::Peak t = rcsim::Truth(nx, ny, steps, ix, iy);
         const double truth[2] = {t.mu, t.sigma};
         for (int k = 0; k < 2; ++k) {
            const double pull = (fit.GetParameters()[TCurveFit::kMu + k] - truth[k]) / fit.GetErrors()[TCurveFit::kMu + k];
            sum[k] += pull;
            sum2[k] += pull * pull;
         }
         ++used;
      }
   ASSERT_GT(used, 800);
   for (int k = 0; k < 2; ++k) {
      const double mean = sum[k] / used, width = std::sqrt(sum2[k] / used - mean * mean);
      EXPECT_NEAR(mean, 0, 0.05) << (k ? "sigma" : "mu");
      EXPECT_NEAR(width, 1, 0.1) << (k ? "sigma" : "mu");
   }
}
