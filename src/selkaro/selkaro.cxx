#include "selkaro.h"

#include "TF1.h"
#include "TH1D.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Gaussian peak on a flat baseline; the width enters squared, so its sign is free
// during the fit and is made positive afterwards.
double RcShape(double *x, double *p)
{
   const double t = (x[0] - p[2]) / p[3];
   return p[0] + p[1] * std::exp(-0.5 * t * t);
}

struct StartValues {
   double base, amp, mu, sigma;
};

// Start values from the curve itself: the baseline from the lower quarter of
// the contents, the peak at the maximum, the width from the extent of the
// bins above half height. Noise-robust enough for counting statistics.
StartValues Estimate(const TH1D &h)
{
   const int n = h.GetNbinsX();
   std::vector<double> sorted(n);
   int imax = 1;
   for (int i = 1; i <= n; ++i) {
      sorted[i - 1] = h.GetBinContent(i);
      if (h.GetBinContent(i) > h.GetBinContent(imax))
         imax = i;
   }
   std::sort(sorted.begin(), sorted.end());
   const int quarter = std::max(1, n / 4);
   double base = 0;
   for (int i = 0; i < quarter; ++i)
      base += sorted[i];
   base /= quarter;

   const double top = h.GetBinContent(imax);
   const double half = base + 0.5 * (top - base);
   int lo = imax, hi = imax;
   while (lo > 1 && h.GetBinContent(lo - 1) > half)
      --lo;
   while (hi < n && h.GetBinContent(hi + 1) > half)
      ++hi;
   const TAxis *ax = h.GetXaxis();
   const double fwhm = ax->GetBinUpEdge(hi) - ax->GetBinLowEdge(lo);
   return {base, top - base, ax->GetBinCenter(imax), std::max(fwhm / 2.3548, 0.5 * ax->GetBinWidth(imax))};
}

bool HasSignal(const TH1D &h)
{
   for (int i = 1; i <= h.GetNbinsX(); ++i)
      if (h.GetBinContent(i) != 0)
         return true;
   return false;
}

} // namespace

selkaro::selkaro(TTree *tree) : fTree(tree) {}

selkaro::~selkaro() = default;

TFitResultPtr selkaro::FitRC(TH1D *curve)
{
   // Nothing to fit: say so through the result, leave the curve untouched.
   if (!curve || curve->GetNbinsX() < 4 || !HasSignal(*curve))
      return TFitResultPtr(-1);

   const StartValues s = Estimate(*curve);
   const TAxis *ax = curve->GetXaxis();
   TF1 shape("rcshape", RcShape, ax->GetXmin(), ax->GetXmax(), 4);
   shape.AddToGlobalList(false); // a per-call function: keep it off gROOT's shared list
   shape.SetParNames("base", "amp", "mu", "sigma");
   shape.SetParameters(s.base, s.amp, s.mu, s.sigma);

   // "0": store the function on the curve without drawing it; the caller decides.
   TFitResultPtr result = curve->Fit(&shape, "Q0S");

   if (TF1 *stored = curve->GetFunction("rcshape")) {
      if (stored->GetParameter(3) < 0)
         stored->SetParameter(3, -stored->GetParameter(3));
   }
   return result;
}
