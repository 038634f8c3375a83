#include "TPeakEstimate.h"

#include "TMath.h"

#include <algorithm>
#include <cmath>

namespace {

const int kNpar = 4;

} // namespace

// The peak is located on a running mean of three points, so that a single
// noisy point of a weak curve does not pull the fit away from the peak while a
// peak narrower than a step still stands out. The width comes from the
// half-height crossings of that mean, from one side alone when the peak sits at
// an edge of the scan; the baseline is the mean of the points clear of the peak
// (the lower quartile of all points when too few are clear).
bool TPeakEstimate::Estimate(int n, const double *x, const double *y, const double *variance, double width)
{
   fX.clear();
   fY.clear();
   fErr2.clear();
   fCounts = variance == nullptr;
   for (int i = 0; i < n; ++i) {
      if (!std::isfinite(y[i]))
         continue;
      fX.push_back(x[i]);
      fY.push_back(y[i]);
      fErr2.push_back(variance ? (variance[i] > 0 ? variance[i] : 0) : std::fabs(y[i]));
      fCounts = fCounts && y[i] >= 0 && y[i] == std::floor(y[i]);
   }
   const int m = fY.size();
   fBase = 0;
   fAmp = 0;
   fMu = n > 0 ? 0.5 * (x[0] + x[n - 1]) : 0;
   fSigma = 0.5 * width;
   fSignificance = 0;
   fLikelihood = false;
   fFittable = false;
   if (m == 0)
      return false;

   fMean3.resize(m);
   for (int i = 0; i < m; ++i)
      fMean3[i] = (fY[std::max(i - 1, 0)] + fY[i] + fY[std::min(i + 1, m - 1)]) / 3;
   fWork.resize(m);
   fBase = TMath::KOrdStat(m, fY.data(), m / 4, fWork.data());

   const int ipeak = TMath::LocMax(m, fMean3.data());
   double top = fY[ipeak]; // the raw height: the running mean flattens a sharp peak
   for (int i = std::max(0, ipeak - 1); i <= std::min(m - 1, ipeak + 1); ++i)
      top = std::max(top, fY[i]);
   fMu = fX[ipeak];

   // Half-height crossings, interpolated between the points that straddle them.
   const double half = 0.5 * (fBase + fMean3[ipeak]);
   auto crossing = [&](int step, double &where) {
      for (int i = ipeak; i + step >= 0 && i + step < m; i += step) {
         if (fMean3[i + step] <= half) {
            const double drop = fMean3[i] - fMean3[i + step];
            const double f = drop > 0 ? (fMean3[i] - half) / drop : 0;
            where = fX[i] + f * (fX[i + step] - fX[i]);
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
      fwhm = 2 * (fMu - lo);
   else if (hashi)
      fwhm = 2 * (hi - fMu);
   if (fwhm / 2.3548 > fSigma)
      fSigma = fwhm / 2.3548;

   double outside = 0;
   int nout = 0;
   for (int i = 0; i < m; ++i) {
      if (std::fabs(fX[i] - fMu) > 3 * fSigma) {
         outside += fY[i];
         ++nout;
      }
   }
   if (nout >= std::max(4, m / 8))
      fBase = outside / nout;
   fAmp = top - fBase;

   // Excess within one width of the peak (at least the three points around it)
   // against the curve's own errors there.
   const double reach = std::max(fSigma, 1.5 * width);
   double excess = 0, err2 = 0;
   for (int i = 0; i < m; ++i) {
      if (std::fabs(fX[i] - fMu) <= reach) {
         excess += fY[i] - fBase;
         err2 += fErr2[i];
      }
   }
   if (excess > 0)
      fSignificance = err2 > 0 ? excess / std::sqrt(err2) : INFINITY;

   // Without a baseline (zeros beside the peak) the likelihood has its minimum
   // at the edge of the physical region, where a minimiser does not settle:
   // such counts are fitted by chi-square, as curves that are not counts are.
   fLikelihood = fCounts && fBase >= 0.1;
   int points = 0;
   for (int i = 0; i < m; ++i)
      points += fLikelihood || fErr2[i] > 0;
   // Only curves with real errors can be judged by the significance of their
   // peak; a curve of plain numbers is always fitted.
   const bool judged = fCounts || variance != nullptr;
   fFittable = points >= kNpar && width > 0 && std::isfinite(fBase) && std::isfinite(fAmp) &&
               std::isfinite(fSigma) && (!judged || fSignificance >= kMinSignificance);
   return fFittable;
}
