#include "selkaro.h"

#include "Foption.h"
#include "HFitInterface.h"
#include "TF1.h"
#include "TFitResult.h"
#include "TH1D.h"
#include "TList.h"
#include "TMath.h"
#include "Fit/DataRange.h"
#include "Math/MinimizerOptions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const int kNpar = 4;

// A peak must stand this many standard deviations of its own noise above the
// baseline to be fitted. On a flat 200-step curve of counts the highest noise
// bump reaches about 3.5 in one curve of a hundred; a weak real peak (a few
// counts on a baseline of one) is at 4 to 8.
const double kMinSignificance = 3.5;

// Gaussian peak on a flat baseline; the width enters squared, so its sign is free
// during the fit and is made positive afterwards.
double RcShape(double *x, double *p)
{
   const double t = (x[0] - p[2]) / p[3];
   return p[0] + p[1] * std::exp(-0.5 * t * t);
}

struct StartValues {
   double base, amp, mu, sigma;
   double significance; // excess over the baseline near the peak, in units of its error
};

// Start values from the curve itself. The peak is located on a running mean of
// three bins, so that a single noisy bin of a weak curve does not pull the fit
// away from the peak while a peak narrower than a bin still stands out. The
// width comes from the half-height crossings of that mean, from one side alone
// when the peak sits at an edge of the scan; the baseline is the mean of the bins
// clear of the peak (the lower quartile of all bins when too few are clear).
// Bins that are not finite are left out.
StartValues Estimate(const TH1D &h)
{
   const TAxis *ax = h.GetXaxis();
   std::vector<int> bin;
   std::vector<double> raw, x;
   for (int i = 1; i <= h.GetNbinsX(); ++i) {
      const double c = h.GetBinContent(i);
      if (std::isfinite(c)) {
         bin.push_back(i);
         raw.push_back(c);
         x.push_back(ax->GetBinCenter(i));
      }
   }
   const int m = raw.size();
   StartValues s{0, 0, 0.5 * (ax->GetXmin() + ax->GetXmax()), 0.5 * ax->GetBinWidth(1), 0};
   if (m == 0)
      return s;

   std::vector<double> mean3(m);
   for (int i = 0; i < m; ++i)
      mean3[i] = (raw[std::max(i - 1, 0)] + raw[i] + raw[std::min(i + 1, m - 1)]) / 3;
   s.base = TMath::KOrdStat(m, raw.data(), m / 4);

   const int ipeak = TMath::LocMax(m, mean3.data());
   double top = raw[ipeak]; // the raw height: the running mean flattens a sharp peak
   for (int i = std::max(0, ipeak - 1); i <= std::min(m - 1, ipeak + 1); ++i)
      top = std::max(top, raw[i]);
   s.mu = x[ipeak];

   // Half-height crossings, interpolated between the bins that straddle them.
   const double half = 0.5 * (s.base + mean3[ipeak]);
   auto crossing = [&](int step, double &where) {
      for (int i = ipeak; i + step >= 0 && i + step < m; i += step) {
         if (mean3[i + step] <= half) {
            const double drop = mean3[i] - mean3[i + step];
            const double f = drop > 0 ? (mean3[i] - half) / drop : 0;
            where = x[i] + f * (x[i + step] - x[i]);
            return true;
         }
      }
      return false;
   };
   double lo = 0, hi = 0;
   const bool haslo = crossing(-1, lo), hashi = crossing(+1, hi);
   double fwhm = 0;
   if (haslo && hashi)
      fwhm = hi - lo;
   else if (haslo)
      fwhm = 2 * (s.mu - lo);
   else if (hashi)
      fwhm = 2 * (hi - s.mu);
   if (fwhm / 2.3548 > s.sigma)
      s.sigma = fwhm / 2.3548;

   double outside = 0;
   int nout = 0;
   for (int i = 0; i < m; ++i) {
      if (std::fabs(x[i] - s.mu) > 3 * s.sigma) {
         outside += raw[i];
         ++nout;
      }
   }
   if (nout >= std::max(4, m / 8))
      s.base = outside / nout;
   s.amp = top - s.base;

   // Excess within one width of the peak (at least the three bins around it)
   // against the curve's own errors there.
   const double reach = std::max(s.sigma, 1.5 * ax->GetBinWidth(1));
   double excess = 0, variance = 0;
   for (int i = 0; i < m; ++i) {
      if (std::fabs(x[i] - s.mu) <= reach) {
         excess += raw[i] - s.base;
         variance += std::pow(h.GetBinError(bin[i]), 2);
      }
   }
   if (excess > 0)
      s.significance = variance > 0 ? excess / std::sqrt(variance) : INFINITY;
   return s;
}

bool HasSignal(const TH1D &h)
{
   for (int i = 1; i <= h.GetNbinsX(); ++i)
      if (h.GetBinContent(i) != 0)
         return true;
   return false;
}

// Counting data: unweighted, every content a non-negative whole number. Its
// errors are the Poisson ones, so the significance of a peak can be judged.
bool IsCounts(const TH1D &h)
{
   if (h.GetSumw2N() != 0)
      return false;
   for (int i = 1; i <= h.GetNbinsX(); ++i) {
      const double c = h.GetBinContent(i);
      if (!(c >= 0) || c != std::floor(c))
         return false;
   }
   return true;
}

// Fit settings of every call: this fitter's own, independent of the process-wide
// defaults, so that a choice of minimiser made at the prompt cannot change it and
// concurrent fits share nothing. Fumili2 suits a least-squares or likelihood fit
// of a smooth model and needs a few iterations where Migrad needs dozens.
ROOT::Math::MinimizerOptions FitSettings()
{
   ROOT::Math::MinimizerOptions o;
   o.SetMinimizerType("Minuit2");
   o.SetMinimizerAlgorithm("Fumili2");
   o.SetPrintLevel(0);
   o.SetStrategy(1);
   o.SetTolerance(0.01);
   o.SetMaxFunctionCalls(200);
   return o;
}

bool Usable(const TF1 &f)
{
   for (int i = 0; i < kNpar; ++i)
      if (!std::isfinite(f.GetParameter(i)))
         return false;
   return f.GetParameter(3) != 0;
}

// The flat baseline at the mean level of the curve, amplitude 0: what the curve
// carries as "rcshape" when no peak was fitted.
void MakeFlat(TF1 &f, const TH1D &curve, const StartValues &s)
{
   double sum = 0;
   int finite = 0;
   for (int i = 1; i <= curve.GetNbinsX(); ++i) {
      const double c = curve.GetBinContent(i);
      if (std::isfinite(c)) {
         sum += c;
         ++finite;
      }
   }
   const TAxis *ax = curve.GetXaxis();
   const double mu = std::isfinite(s.mu) ? s.mu : 0.5 * (ax->GetXmin() + ax->GetXmax());
   const double sigma = s.sigma > 0 && std::isfinite(s.sigma) ? s.sigma : 1;
   f.SetParameters(finite ? sum / finite : 0, 0, mu, sigma);
   const double zero[kNpar] = {0, 0, 0, 0};
   f.SetParErrors(zero);
   f.SetChisquare(0);
   f.SetNDF(0);
}

} // namespace

selkaro::selkaro(TTree *tree) : fTree(tree) {}

selkaro::~selkaro() = default;

TFitResultPtr selkaro::FitRC(TH1D *curve)
{
   // Nothing to fit: say so through the result, leave the curve untouched.
   if (!curve || !HasSignal(*curve))
      return TFitResultPtr(-1);

   // Whatever "rcshape" the curve carries after this call is this call's.
   if (TObject *old = curve->GetListOfFunctions()->FindObject("rcshape")) {
      curve->GetListOfFunctions()->Remove(old);
      delete old;
   }

   const TAxis *ax = curve->GetXaxis();
   const double xmin = ax->GetXmin(), xmax = ax->GetXmax();
   const StartValues s = Estimate(*curve);

   // A per-call function kept off gROOT's shared list: concurrent fitters would
   // otherwise replace each other's "rcshape" there.
   TF1 shape("rcshape", RcShape, xmin, xmax, kNpar, 1, TF1::EAddToList::kNo);
   shape.SetParNames("base", "amp", "mu", "sigma");
   shape.SetParameters(s.base, s.amp, s.mu, s.sigma);

   // Counts on a baseline are fitted with the Poisson likelihood, which stays
   // unbiased on weak curves where a chi-square with errors from the contents
   // pulls the baseline down. Without a baseline (zeros beside the peak) the
   // likelihood has its minimum at the edge of the physical region, where the
   // minimiser does not settle; such curves, and curves that are not counts, are
   // fitted by chi-square, which leaves out the bins without an error.
   const bool counts = IsCounts(*curve);
   const bool likelihood = counts && s.base >= 0.1;
   int points = 0;
   for (int i = 1; i <= curve->GetNbinsX(); ++i)
      points += likelihood || curve->GetBinError(i) > 0;

   // Only curves with real errors (counts, or explicit errors) can be judged by
   // the significance of their peak; a curve of plain numbers is always fitted.
   const bool judged = counts || curve->GetSumw2N() != 0;
   const bool fittable = points >= kNpar && xmax > xmin && std::isfinite(s.base) && std::isfinite(s.amp) &&
                         std::isfinite(s.sigma) && (!judged || s.significance >= kMinSignificance);
   TFitResultPtr result(-1);
   if (fittable) {
      Foption_t opt;
      opt.Quiet = 1;       // "Q"
      opt.Nograph = 1;     // "0": stored on the curve, not drawn; the caller decides
      opt.StoreResult = 1; // "S"
      opt.Like = likelihood;
      ROOT::Fit::DataRange range(xmin, xmax);
      result = ROOT::Fit::FitObject(curve, &shape, opt, FitSettings(), "", range);
   }

   TF1 *stored = curve->GetFunction("rcshape");
   if (stored && Usable(*stored)) {
      stored->SetParameter(3, std::fabs(stored->GetParameter(3)));
      return result;
   }

   // No peak fitted: the curve still carries an "rcshape", the flat baseline, so
   // that callers can rely on finding it and drawing it shows plainly that there
   // is no peak.
   if (!stored) {
      stored = new TF1(shape);
      stored->SetBit(TF1::kNotDraw);
      stored->SetParent(curve);
      curve->GetListOfFunctions()->Add(stored);
   }
   MakeFlat(*stored, *curve, s);
   return result;
}
