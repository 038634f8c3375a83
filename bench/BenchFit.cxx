// The per-pixel fit: TPixelFit's fast fit against the path it replaces
// (TPixelFit's Minuit2 method: a histogram of the curve fitted by selkaro's
// FitRC, TH1::Fit through Minuit2/Fumili2), curve by curve and side by side on
// one core, for the kinds of curve rcsim makes and three scan lengths. Target:
// at most a tenth of the time per curve; parameters within 0.05 of Minuit2's
// errors where both converge; at least as many converged fits. Then ROOT's own
// fitting machinery without TF1 and TH1 (ROOT::Fit::Fitter on BinData, a model
// with an analytic gradient), the alternative measured first, on the same
// curves; and the fast fit on 1, 2, 4 and 8 threads.
#include "Bench.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"
#include "TPeakEstimate.h"
#include "TPixelFit.h"

#include "Fit/BinData.h"
#include "Fit/Fitter.h"
#include "Math/IParamFunction.h"
#include "ROOT/TThreadExecutor.hxx"
#include "TROOT.h"
#include "TRandom3.h"
#include "TStopwatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
   return std::chrono::duration<double>(b - a).count();
}

// A kind of curve: counts on a flat baseline with a Gaussian peak, in steps.
struct Kind {
   const char *name;
   double base, amp, sigma; // sigma < 0: that fraction of the scan
   double edge;             // > 0: the peak this far inside an edge (either)
};

// rcsim's crystal: sound curves 3 urad (6 steps) wide, damaged ones 2.5 times
// broader and less than half as high, a dark level of 4 counts outside; weak
// peaks, peaks near an edge of a short scan, very broad and very narrow ones.
const Kind kKinds[] = {
   {"sharp", 20, 400, 6, 0},    {"broad", 20, 150, -1.0 / 6, 0}, {"damaged", 20, 180, 15, 0},
   {"weak", 20, 15, 6, 0},      {"edge", 20, 400, 6, 2},         {"no peak", 4, 0, 6, 0},
   {"narrow", 20, 800, 0.7, 0},
};

struct Curve {
   std::vector<double> counts;
   double truth[4];
};

std::vector<Curve> Make(const Kind &k, int n, int count, unsigned seed)
{
   TRandom3 rng(seed);
   std::vector<Curve> curves(count);
   for (Curve &c : curves) {
      const double sigma = k.sigma > 0 ? k.sigma : -k.sigma * n;
      double mu = 0.5 * n + rng.Uniform(-0.1 * n, 0.1 * n);
      if (k.edge > 0)
         mu = rng.Rndm() < 0.5 ? k.edge : n - k.edge;
      c.truth[0] = k.base;
      c.truth[1] = k.amp;
      c.truth[2] = mu;
      c.truth[3] = sigma;
      c.counts.resize(n);
      for (int b = 0; b < n; ++b) {
         const double z = (b + 0.5 - mu) / sigma;
         c.counts[b] = rng.Poisson(k.base + k.amp * std::exp(-0.5 * z * z));
      }
   }
   return curves;
}

// The model for ROOT::Fit with its gradient in the parameters.
class TPeakModel : public ROOT::Math::IParamMultiGradFunction {
public:
   ROOT::Math::IMultiGenFunction *Clone() const override { return new TPeakModel(*this); }
   unsigned int NDim() const override { return 1; }
   unsigned int NPar() const override { return 4; }
   const double *Parameters() const override { return fPar; }
   void SetParameters(const double *p) override { std::copy(p, p + 4, fPar); }
   void ParameterGradient(const double *x, const double *p, double *g) const override
   {
      const double is = 1 / p[3], t = (x[0] - p[2]) * is, e = std::exp(-0.5 * t * t);
      g[0] = 1;
      g[1] = e;
      g[2] = p[1] * e * t * is;
      g[3] = g[2] * t;
   }

private:
   double DoEvalPar(const double *x, const double *p) const override
   {
      const double t = (x[0] - p[2]) / p[3];
      return p[0] + p[1] * std::exp(-0.5 * t * t);
   }
   double DoParameterDerivative(const double *x, const double *p, unsigned int k) const override
   {
      double g[4];
      ParameterGradient(x, p, g);
      return g[k];
   }
   double fPar[4] = {0, 0, 0, 1};
};

// The Poisson likelihood fit of the curve through ROOT::Fit, from selkaro's
// start values and with its minimiser settings.
double FitterTime(const Curve &c, const char *algorithm, TPeakEstimate &start, std::vector<double> &x)
{
   const int n = c.counts.size();
   const auto t0 = Clock::now();
   if (start.Estimate(n, x.data(), c.counts.data(), nullptr, 1)) {
      ROOT::Fit::DataOptions options;
      options.fUseEmpty = true;
      ROOT::Fit::BinData data(options, n, 1);
      for (int b = 0; b < n; ++b)
         data.Add(x[b], c.counts[b]);
      TPeakModel model;
      const double p[4] = {start.GetBase(), start.GetAmp(), start.GetMu(), start.GetSigma()};
      model.SetParameters(p);
      ROOT::Fit::Fitter fitter;
      fitter.SetFunction(model, true);
      fitter.Config().SetMinimizer("Minuit2", algorithm);
      fitter.Config().MinimizerOptions().SetTolerance(0.01);
      fitter.Config().MinimizerOptions().SetPrintLevel(0);
      fitter.Config().MinimizerOptions().SetMaxFunctionCalls(200);
      fitter.LikelihoodFit(data, true);
   }
   return Seconds(t0, Clock::now());
}

struct Tally {
   double fast = 0, ref = 0; // seconds
   std::vector<double> fastEach;
   std::vector<int> evaluations;
   int convergedFast = 0, convergedRef = 0, keptFast = 0, keptRef = 0, sameOutcome = 0, minuit2 = 0, both = 0;
   double worst = 0, sum = 0;       // |fast - ref| / ref error, over the parameters of fits both converged
   double errorWorst = 0;           // |fast error / ref error - 1|
   std::vector<double> errorRatios; // the same, each
};

double Median(std::vector<double> v)
{
   return v.empty() ? 0 : MedianOf(std::move(v));
}

void Compare(const std::vector<Curve> &curves, Tally &t)
{
   const int n = curves[0].counts.size();
   TPixelFit fast(n), ref(n);
   ref.SetMethod(TPixelFit::kMinuit2);
   double vf[TPixelFit::kNmaps], vr[TPixelFit::kNmaps];
   for (size_t i = 0; i < curves.size(); ++i) {
      const double *counts = curves[i].counts.data();
      // Turn about which goes first, so that neither always finds the caches warm.
      TPixelFit::EOutcome of = TPixelFit::kFailed, orf = TPixelFit::kFailed;
      double df = 0, dr = 0;
      auto timed = [counts](TPixelFit &fit, double *values, TPixelFit::EOutcome &outcome, double &seconds) {
         const auto t0 = Clock::now();
         outcome = fit.Fit(counts, values);
         seconds = Seconds(t0, Clock::now());
      };
      for (int turn = 0; turn < 2; ++turn) {
         if ((turn + i) % 2 == 0)
            timed(fast, vf, of, df);
         else
            timed(ref, vr, orf, dr);
      }
      t.fast += df;
      t.ref += dr;
      t.fastEach.push_back(df);
      if (fast.GetNevaluations() > 0)
         t.evaluations.push_back(fast.GetNevaluations());
      t.convergedFast += fast.HasFit();
      t.convergedRef += ref.HasFit();
      t.keptFast += of == TPixelFit::kFitted;
      t.keptRef += orf == TPixelFit::kFitted;
      t.sameOutcome += of == orf;
      t.minuit2 += fast.UsedMinuit2();
      if (fast.HasFit() && ref.HasFit() && !fast.UsedMinuit2()) {
         ++t.both;
         const double *pf = fast.GetParameters(), *pr = ref.GetParameters();
         const double *ef = fast.GetErrors(), *er = ref.GetErrors();
         for (int k = 0; k < 4; ++k) {
            const double r = k == 3 ? std::fabs(pr[k]) : pr[k];
            const double d = std::fabs(pf[k] - r) / er[k];
            t.worst = std::max(t.worst, d);
            t.sum += d;
            const double e = std::fabs(ef[k] / er[k] - 1);
            t.errorWorst = std::max(t.errorWorst, e);
            t.errorRatios.push_back(e);
         }
      }
   }
}

void Scaling(int n)
{
   // A mixed camera: every kind, shuffled.
   std::vector<Curve> pool;
   for (const Kind &k : kKinds) {
      std::vector<Curve> some = Make(k, n, 1500, 11);
      pool.insert(pool.end(), some.begin(), some.end());
   }
   TRandom3 rng(3);
   for (size_t i = pool.size() - 1; i > 0; --i)
      std::swap(pool[i], pool[rng.Integer(i + 1)]);

   // Four passes over the pool: long enough that starting the threads does
   // not count.
   const int kPasses = 4;
   std::printf("\nthreads: the fast fit of %zu curves of %d steps (all kinds, shuffled), %d times, each thread with "
               "its own fitter on a slice; this machine has %u cores\n",
               pool.size(), n, kPasses, std::thread::hardware_concurrency());
   double one = 0;
   for (unsigned threads : {1u, 2u, 4u, 8u}) {
      ROOT::TThreadExecutor executor(threads);
      std::vector<double> best;
      for (int round = 0; round < 3; ++round) {
         const auto t0 = Clock::now();
         executor.Foreach(
            [&](unsigned slice) {
               TPixelFit fit(n);
               double values[TPixelFit::kNmaps];
               for (int pass = 0; pass < kPasses; ++pass)
                  for (size_t i = slice; i < pool.size(); i += threads)
                     fit.Fit(pool[i].counts.data(), values);
            },
            ROOT::TSeqU(threads));
         best.push_back(Seconds(t0, Clock::now()));
      }
      const double t = *std::min_element(best.begin(), best.end());
      if (threads == 1)
         one = t;
      std::printf("   %u thread%s: %.3f s (fastest of 3), %.2f us a curve, speed-up %.2f, efficiency %.2f\n", threads,
                  threads == 1 ? " " : "s", t, 1e6 * t / (kPasses * pool.size()), one / t, one / t / threads);
   }
}


// ---------------------------------------------------------------------------
// Beamline-like curves: a camera's ADU (pedestal 2600, gain 2 ADU per photon,
// read noise 5 ADU) of broad, asymmetric peaks on sloping backgrounds, many
// running past an end of a 150-step scan, spikes in 1 % of the steps, and
// pixels of halo and of dark among them.

struct BeamCurve {
   std::vector<double> adu;
   double mode; // where the peak is highest, in steps
   int kind;    // 0 crystal, 1 halo, 2 dark
};

std::vector<BeamCurve> BeamlineCurves(int n, int count, unsigned seed)
{
   TRandom3 rng(seed);
   std::vector<BeamCurve> curves(count);
   for (BeamCurve &c : curves) {
      const double u = rng.Rndm();
      c.kind = u < 0.7 ? 0 : u < 0.85 ? 1 : 2;
      const double left = rng.Uniform(10, 45), right = left * rng.Uniform(1, 1.8);
      c.mode = rng.Uniform(-0.1 * n, 1.1 * n);
      const double amp = c.kind == 0 ? rng.Uniform(200, 3000) : c.kind == 1 ? 30 : 0;
      const double base = rng.Uniform(20, 60), slope = rng.Uniform(-0.15, 0.15);
      c.adu.resize(n);
      for (int b = 0; b < n; ++b) {
         const double x = b + 0.5, z = (x - c.mode) / (x < c.mode ? left : right);
         const double photons = std::max(0.0, base + slope * (x - 0.5 * n) + amp * std::exp(-0.5 * z * z));
         double adu = 2 * rng.Poisson(photons) + 2600 + rng.Gaus(0, 5);
         if (rng.Rndm() < 0.01)
            adu += rng.Uniform(500, 5000);
         c.adu[b] = std::round(adu);
      }
   }
   return curves;
}

// The compiled baseline: a plain Gauss-Newton fit of a Gaussian on a linear
// background, least squares, 7 iterations, the Gaussian by std::exp at every
// step, start values from the highest step and the steps above half of it.
struct TGaussNewton {
   double p[5]; // base (at the middle of the scan), slope, amp, mu, sigma
   bool Fit(int n, const double *y)
   {
      int top = 0;
      double lo = y[0];
      for (int b = 1; b < n; ++b) {
         if (y[b] > y[top])
            top = b;
         lo = std::min(lo, y[b]);
      }
      int above = 0;
      for (int b = 0; b < n; ++b)
         above += y[b] > 0.5 * (lo + y[top]);
      const double xc = 0.5 * n;
      p[0] = lo;
      p[1] = 0;
      p[2] = y[top] - lo;
      p[3] = top + 0.5;
      p[4] = std::max(1.0, above / 2.3548);
      for (int it = 0; it < 7; ++it) {
         double a[5][5] = {}, g[5] = {};
         for (int b = 0; b < n; ++b) {
            const double x = b + 0.5, t = (x - p[3]) / p[4], e = std::exp(-0.5 * t * t);
            const double r = y[b] - (p[0] + p[1] * (x - xc) + p[2] * e);
            const double j[5] = {1, x - xc, e, p[2] * e * t / p[4], p[2] * e * t * t / p[4]};
            for (int k = 0; k < 5; ++k) {
               g[k] += j[k] * r;
               for (int l = 0; l <= k; ++l)
                  a[k][l] += j[k] * j[l];
            }
         }
         // Cholesky of the normal equations.
         double l[5][5] = {}, z[5], d[5];
         for (int r = 0; r < 5; ++r)
            for (int c = 0; c <= r; ++c) {
               double s = a[r][c];
               for (int k = 0; k < c; ++k)
                  s -= l[r][k] * l[c][k];
               if (r == c) {
                  if (!(s > 0))
                     return false;
                  l[r][r] = std::sqrt(s);
               } else {
                  l[r][c] = s / l[c][c];
               }
            }
         for (int r = 0; r < 5; ++r) {
            double s = g[r];
            for (int k = 0; k < r; ++k)
               s -= l[r][k] * z[k];
            z[r] = s / l[r][r];
         }
         for (int r = 4; r >= 0; --r) {
            double s = z[r];
            for (int k = r + 1; k < 5; ++k)
               s -= l[k][r] * d[k];
            d[r] = s / l[r][r];
         }
         for (int k = 0; k < 5; ++k)
            p[k] += d[k];
         p[4] = std::fabs(p[4]);
      }
      return std::isfinite(p[3]) && std::isfinite(p[4]);
   }
};

void Beamline()
{
   const int n = 150, count = 4000;
   const std::vector<BeamCurve> curves = BeamlineCurves(n, count, 77);
   std::vector<double> all;
   for (const BeamCurve &c : curves)
      all.insert(all.end(), c.adu.begin(), c.adu.end());
   const TNoiseModel noise = TNoiseModel::Estimate(count, n, all.data());
   std::printf("\n== The fit alone on beamline-like curves: %d curves of %d steps in ADU (pedestal 2600, gain 2, read "
               "noise 5; broad asymmetric peaks on sloping backgrounds, 70 %% crystal, 15 %% halo, 15 %% dark, the "
               "peak anywhere from 15 steps before the scan to 15 after it, spikes in 1 %% of the steps); one core\n",
               count, n);
   std::printf("%s\n", noise.Describe().c_str());

   for (TCurveFit::EModel model : {TCurveFit::kLinear, TCurveFit::kFlat}) {
      TPixelFit fit(n);
      fit.SetNoise(noise);
      fit.SetModel(model);
      TGaussNewton gn;
      double values[TPixelFit::kNmaps];
      std::vector<double> rounds, ours, base, mn2Share;
      long statuses[TCurveFit::kNstatus + 1] = {};
      int minuit2 = 0;
      std::vector<double> dmu, chi2, evals;
      double evalsBy[TCurveFit::kNstatus + 1] = {};
      for (int round = 0; round < 5; ++round) {
         double tFit = 0, tBase = 0, tMinuit2 = 0;
         for (size_t i = 0; i < curves.size(); ++i) {
            const double *y = curves[i].adu.data();
            // Taking turns, so that neither always finds the caches warm.
            for (int turn = 0; turn < 2; ++turn) {
               const auto t0 = Clock::now();
               if ((turn + i) % 2 == 0) {
                  fit.Fit(y, values);
                  const double t = Seconds(t0, Clock::now());
                  tFit += t;
                  if (fit.UsedMinuit2())
                     tMinuit2 += t;
               } else {
                  gn.Fit(n, y);
                  tBase += Seconds(t0, Clock::now());
               }
            }
            if (round == 0) {
               evals.push_back(fit.GetNevaluations());
               evalsBy[static_cast<int>(values[TPixelFit::kStatus])] += fit.GetNevaluations();
               ++statuses[static_cast<int>(values[TPixelFit::kStatus])];
               minuit2 += fit.UsedMinuit2();
               if (values[TPixelFit::kStatus] == TCurveFit::kFitted) {
                  dmu.push_back(std::fabs(values[TPixelFit::kMu] - curves[i].mode));
                  chi2.push_back(fit.GetCore().GetChi2() / std::max(1, fit.GetCore().GetNdf()));
               }
            }
         }
         rounds.push_back(tFit / tBase);
         ours.push_back(tFit);
         base.push_back(tBase);
         mn2Share.push_back(tMinuit2 / tFit);
      }
      const double ratio = MedianOf(rounds);
      std::printf("%-6s background: fit %.1f us a curve, Gauss-Newton baseline %.1f us, ratio %.3f (target <= 0.50)%s; "
                  "Minuit2 on %d curves (%.2f %%, target <= 1 %%), %.1f %% of the fit time\n",
                  TCurveFit::ModelName(model), 1e6 * MedianOf(ours) / count, 1e6 * MedianOf(base) / count, ratio,
                  ratio <= 0.5 ? "" : " ABOVE", minuit2, 100.0 * minuit2 / count, 100 * MedianOf(mn2Share));
      std::printf("       statuses:");
      for (int k = 1; k <= TCurveFit::kNstatus; ++k)
         std::printf(" %s %ld%s", TCurveFit::StatusName(k), statuses[k], k < TCurveFit::kNstatus ? "," : "");
      double meanEvals = 0;
      for (double e : evals)
         meanEvals += e / evals.size();
      std::printf("; evaluations median %g, mean %.1f (", Median(evals), meanEvals);
      for (int k = 1; k <= TCurveFit::kNstatus; ++k)
         std::printf("%s%s %.1f", k > 1 ? ", " : "", TCurveFit::StatusName(k), statuses[k] ? evalsBy[k] / statuses[k] : 0);
      std::printf(")");
      std::printf("; fitted: |mu - mode| median %.2f steps, p90 %.2f; chi2/ndf median %.2f\n", Median(dmu),
                  dmu.empty() ? 0 : [&] {
                     std::vector<double> v(dmu);
                     std::sort(v.begin(), v.end());
                     return v[v.size() * 9 / 10];
                  }(),
                  Median(chi2));
      std::fflush(stdout);
   }
}

} // namespace

void BenchFit()
{
   ROOT::EnableThreadSafety();
   std::printf("\n== The per-pixel fit: TPixelFit's fast fit against its Minuit2 method (TH1::Fit through "
               "Minuit2/Fumili2, as before), curve by curve on one core\n");
   const int count = 200;
   std::printf("%d curves of each kind and length, the two methods taking turns on each, in at least three rounds; "
               "times per curve (median round), ratio the median of the rounds'; the counts from the first round; "
               "\"deviation\" is |fast - Minuit2| / Minuit2's error over the four parameters where both "
               "converged; \"Mn2\": curves the fast fit handed to Minuit2\n\n",
               count);
   std::printf("%5s %-8s %9s %9s %6s %s | %-11s %-11s %-9s %4s | %-16s %-13s | %s\n", "steps", "kind", "fast us",
               "Minuit2", "ratio", "(<= 0.10)", "converged", "kept", "same", "Mn2", "deviation worst", "mean",
               "errors: median, worst ratio - 1; evaluations median, max");
   std::vector<double> all;
   for (int n : {50, 150, 400}) {
      for (const Kind &k : kKinds) {
         std::vector<Curve> curves = Make(k, n, count, 1000 + n);
         // Rounds over the same curves until the Minuit2 method has taken a
         // tenth of a second, so that a neighbour's burst of load on the
         // shared machine spoils one round, not the figure: the ratio is the
         // median of the rounds'.
         Tally t;
         std::vector<double> rounds, fastRounds, refRounds;
         while (rounds.size() < 20 && (rounds.size() < 3 || t.ref < 0.1)) {
            Tally r;
            Compare(curves, r);
            rounds.push_back(r.fast / r.ref);
            fastRounds.push_back(r.fast);
            refRounds.push_back(r.ref);
            if (t.fastEach.empty())
               t = r;
            else
               t.ref += r.ref;
         }
         const double ratio = MedianOf(rounds);
         t.fast = MedianOf(fastRounds);
         t.ref = MedianOf(refRounds);
         all.push_back(ratio);
         std::vector<double> evaluations(t.evaluations.begin(), t.evaluations.end());
         std::printf("%5d %-8s %9.1f %9.1f %6.3f %s | %4d / %4d %4d / %4d %4d/%4d %4d | %8.4f %13.4f | %.4f, %.3f; %g, %g\n",
                     n, k.name, 1e6 * t.fast / count, 1e6 * t.ref / count, ratio,
                     ratio <= 0.10 ? "         " : "ABOVE    ", t.convergedFast, t.convergedRef, t.keptFast, t.keptRef,
                     t.sameOutcome, count, t.minuit2, t.worst, t.both ? t.sum / (4 * t.both) : 0,
                     Median(t.errorRatios), t.errorWorst, Median(evaluations),
                     evaluations.empty() ? 0 : *std::max_element(evaluations.begin(), evaluations.end()));
         std::fflush(stdout);
      }
   }
   std::printf("ratio over all kinds and lengths: median %.3f, highest %.3f\n", MedianOf(all),
               *std::max_element(all.begin(), all.end()));

   // ROOT's machinery without TF1 and TH1, on the curves with a peak.
   std::printf("\nROOT::Fit::Fitter on BinData, model with an analytic gradient, Poisson likelihood, against the "
               "Minuit2 method on the same curves (50 of each kind with a peak):\n");
   TPeakEstimate start;
   for (int n : {50, 150, 400}) {
      std::vector<double> x(n);
      for (int b = 0; b < n; ++b)
         x[b] = b + 0.5;
      TPixelFit ref(n);
      ref.SetMethod(TPixelFit::kMinuit2);
      double values[TPixelFit::kNmaps];
      double tr = 0, tf = 0, tm = 0;
      for (const Kind &k : kKinds) {
         if (k.amp == 0)
            continue;
         for (const Curve &c : Make(k, n, 50, 2000 + n)) {
            const auto t0 = Clock::now();
            ref.Fit(c.counts.data(), values);
            tr += Seconds(t0, Clock::now());
            tf += FitterTime(c, "Fumili2", start, x);
            tm += FitterTime(c, "Migrad", start, x);
         }
      }
      std::printf("   %3d steps: Fumili2 ratio %.2f, Migrad ratio %.2f\n", n, tf / tr, tm / tr);
   }

   Scaling(150);
}

void BenchFitBeamline()
{
   ROOT::EnableThreadSafety();
   Beamline();
}

double GaussNewtonSeconds(int n, int count, const double *curves)
{
   TGaussNewton gn;
   double sum = 0;
   const auto t0 = Clock::now();
   for (int i = 0; i < count; ++i) {
      gn.Fit(n, curves + static_cast<std::size_t>(i) * n);
      sum += gn.p[3];
   }
   const double seconds = Seconds(t0, Clock::now());
   volatile double keep = sum; // the fits' results are used
   (void)keep;
   return seconds;
}
