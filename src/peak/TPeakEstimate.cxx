#include "TPeakEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const int kNpar = 4;

// Whole numbers from a little under the curve's ends up to this many more are
// tallied for the lower quartile (a camera's ADU, on a pedestal, as well as
// counts from 0); a quartile outside that range takes the general selection.
// Four tallies, taking turns point by point: a curve's counts repeat, and one
// tally would wait for each increment to land before the next of the same
// value.
const int kTally = 1024; // 1 << 10
const int kTallies = 4;
// How far under the lower of its ends the tally of a curve starts.
const double kTallyUnder = 64;

// For c >= 0: adding 2^52 rounds to a whole number, so only a whole number
// comes back unchanged; from 2^52 on every double is one.
bool IsWhole(double c)
{
   const double k = 4503599627370496.0;
   return (c >= k) | ((c + k) - k == c);
}

// The sums of a curve's moments and its highest point (the first such),
// point by point.
struct TMoments {
   double total = 0, totalx = 0, totalx2 = 0, max = -INFINITY;
   int imax = 0;
   void Add(int i, double c, double x)
   {
      const double cx = c * x;
      total += c;
      totalx += cx;
      totalx2 += cx * x;
      if (c > max) {
         max = c;
         imax = i;
      }
   }
   double Mean() const { return total != 0 ? totalx / total : 0; }
   double Rms() const { return total != 0 ? std::sqrt(std::fabs(totalx2 / total - Mean() * Mean())) : 0; }
   double Maximum() const { return max > -INFINITY ? max : 0; }
};

} // namespace

// One look at each of the m points: their sum and moments, the highest of them,
// how many have an error, whether they are counts, the highest running sum of
// three and where it is, and a tally of the counts by value for the lower
// quartile (the lowest values of a curve are its baseline, so the tally stays
// short). False, with nothing left in the tally, at the first point that is
// not finite.
bool TPeakEstimate::Scan(int m, const double *x, const double *y, const double *variance)
{
   // Locals throughout: the compiler cannot keep members in registers past
   // the stores into the tally.
   fTally.resize(kTallies * kTally);
   int *tally = fTally.data();
   int peak = 0, tallied = -1, under = 0, zeros = 0;
   TMoments sums;
   double highest = -INFINITY;
   bool whole = true;
   // The tally starts at a whole number a little under the curve's ends, which
   // lie on its baseline more often than not (0 for counts near 0).
   const double ends = m > 0 ? std::min(y[0], y[m - 1]) : 0;
   const double origin = ends > kTallyUnder ? std::floor(ends - kTallyUnder) : 0;
   // One point, with the running sum of three about it.
   auto look = [&](int i, double sum3) {
      const double c = y[i];
      if (!std::isfinite(c))
         return false;
      sums.Add(i, c, x[i]);
      whole &= (c >= 0) & IsWhole(c);
      zeros += c == 0;
      under += c < origin;
      const double at = c - origin;
      if (at >= 0 && at < kTally) {
         const int k = static_cast<int>(at);
         ++tally[((i & (kTallies - 1)) << 10) + k];
         tallied = std::max(tallied, k);
      }
      if (sum3 > highest) {
         highest = sum3;
         peak = i;
      }
      return true;
   };
   // The end points count twice in their sums of three.
   bool finite = m < 1 || look(0, y[0] + y[0] + y[std::min(1, m - 1)]);
   for (int i = 1; finite && i < m - 1; ++i)
      finite = look(i, y[i - 1] + y[i] + y[i + 1]);
   if (finite && m > 1)
      finite = look(m - 1, y[m - 2] + y[m - 1] + y[m - 1]);

   // The highest entry tallied (-1: none, which then costs nothing to clear).
   const int top = tallied;
   const bool counts = variance == nullptr && whole;

   // Points with an error: those with a variance, or with content.
   int errors = 0;
   if (finite && variance) {
      for (int i = 0; i < m; ++i)
         errors += variance[i] > 0;
   } else if (finite && counts) {
      errors = m - zeros;
   } else if (finite) {
      for (int i = 0; i < m; ++i)
         errors += y[i] != 0;
   }
   fTop = top;
   fOrigin = origin;
   fUnder = under;
   fWhole = whole;
   fTotal = sums.total;
   fMean = sums.Mean();
   fRms = sums.Rms();
   fMaximum = sums.Maximum();
   fMaximumX = m > 0 ? x[sums.imax] : 0;
   fErrors = errors;
   fCounts = counts;
   fPeak = peak;
   fHighest = highest;
   if (!finite)
      ClearTally();
   return finite;
}

// As Scan() sums them, in the same order, over the finite points.
void TPeakEstimate::Moments(int n, const double *x, const double *y, double (&moments)[4])
{
   TMoments sums;
   for (int i = 0; i < n; ++i)
      if (std::isfinite(y[i]))
         sums.Add(i, y[i], x[i]);
   moments[0] = sums.Mean();
   moments[1] = sums.Rms();
   moments[2] = sums.Maximum();
   moments[3] = sums.max > -INFINITY ? x[sums.imax] : 0;
}

void TPeakEstimate::ClearTally()
{
   for (int t = 0; t < kTallies; ++t)
      std::memset(fTally.data() + t * kTally, 0, (fTop + 1) * sizeof(int));
}

// The k-th smallest of the m contents, from the tally where they are whole
// numbers and it lies in the tally's range.
double TPeakEstimate::Quantile(int m, const double *y, int k)
{
   const int *tally = fTally.data();
   int below = fUnder, v = below > k ? fTop + 1 : 0;
   for (; v <= fTop; ++v) {
      const int here = tally[v] + tally[kTally + v] + tally[2 * kTally + v] + tally[3 * kTally + v];
      if (below + here > k)
         break;
      below += here;
   }
   ClearTally();
   if (fWhole && v <= fTop)
      return fOrigin + v;
   fWork.assign(y, y + m);
   std::nth_element(fWork.begin(), fWork.begin() + k, fWork.end());
   return fWork[k];
}

// The peak is located on a running mean of three points, so that a single
// noisy point of a weak curve does not pull the fit away from the peak while a
// peak narrower than a step still stands out. The width comes from the
// half-height crossings of that mean, from one side alone when the peak sits at
// an edge of the scan; the baseline is the mean of the points clear of the peak
// (the lower quartile of all points when too few are clear).
//
// Curves without a peak should cost little: the curve is read twice, and
// everything after that looks only at the points around the peak (the
// abscissae increase, so the points near it are one run).
bool TPeakEstimate::Estimate(int n, const double *x, const double *y, const double *variance, double width)
{
   fMean = fRms = fMaximum = fMaximumX = 0;
   fBase = 0;
   fSlope = 0;
   fAmp = 0;
   fMu = n > 0 ? 0.5 * (x[0] + x[n - 1]) : 0;
   fSigma = 0.5 * width;
   fSignificance = 0;
   fDrop[0] = fDrop[1] = 0;
   fLikelihood = false;
   fFittable = false;
   const double *px = x, *py = y, *pv = variance;
   int m = n;
   if (!Scan(n, x, y, variance)) { // the finite points alone
      fX.clear();
      fY.clear();
      fV.clear();
      for (int i = 0; i < n; ++i) {
         if (std::isfinite(y[i])) {
            fX.push_back(x[i]);
            fY.push_back(y[i]);
            if (variance)
               fV.push_back(variance[i]);
         }
      }
      px = fX.data();
      py = fY.data();
      pv = variance ? fV.data() : nullptr;
      m = fY.size();
      Scan(m, px, py, pv);
   }
   if (m == 0)
      return false;
   auto mean3 = [&](int i) { return (py[std::max(i - 1, 0)] + py[i] + py[std::min(i + 1, m - 1)]) / 3; };
   auto err2 = [&](int i) { return pv ? (pv[i] > 0 ? pv[i] : 0) : std::fabs(py[i]); };

   const int ipeak = fPeak;
   const double highest = fHighest / 3;
   const double total = fTotal;
   const int errors = fErrors;
   fBase = Quantile(m, py, m / 4);
   double top = py[ipeak]; // the raw height: the running mean flattens a sharp peak
   for (int i = std::max(0, ipeak - 1); i <= std::min(m - 1, ipeak + 1); ++i)
      top = std::max(top, py[i]);
   fMu = px[ipeak];

   // Half-height crossings, interpolated between the points that straddle them.
   const double half = 0.5 * (fBase + highest);
   // The lowest the mean comes on each side, while it stays above half.
   double lowest[2] = {highest, highest};
   auto crossing = [&](int step, double &where) {
      double &low = lowest[step > 0];
      for (int i = ipeak; i + step >= 0 && i + step < m; i += step) {
         const double here = mean3(i), next = mean3(i + step);
         low = std::min(low, next);
         if (next <= half) {
            const double drop = here - next;
            const double f = drop > 0 ? (here - half) / drop : 0;
            where = px[i] + f * (px[i + step] - px[i]);
            return true;
         }
      }
      return false;
   };
   double lo = 0, hi = 0;
   const bool haslo = crossing(-1, lo), hashi = crossing(+1, hi);
   const double height = highest - fBase;
   for (int side = 0; side < 2; ++side)
      fDrop[side] = height > 0 ? (highest - lowest[side]) / height : 0;
   double fwhm = 0;
   if (haslo && hashi)
      fwhm = hi - lo;
   else if (haslo)
      fwhm = 2 * (fMu - lo);
   else if (hashi)
      fwhm = 2 * (hi - fMu);
   if (fwhm / 2.3548 > fSigma)
      fSigma = fwhm / 2.3548;

   // The run of points within `reach` of the peak: [first, last].
   auto around = [&](double reach, int &first, int &last) {
      first = last = ipeak;
      while (first > 0 && std::fabs(px[first - 1] - fMu) <= reach)
         --first;
      while (last < m - 1 && std::fabs(px[last + 1] - fMu) <= reach)
         ++last;
   };
   int first, last;
   around(3 * fSigma, first, last);
   double inner = 0;
   for (int i = first; i <= last; ++i)
      inner += py[i];
   const int nout = m - (last - first + 1);
   if (nout >= std::max(4, m / 8)) {
      fBase = (total - inner) / nout;
      if (fLinear) {
         // The straight line through the points clear of the peak, about it.
         double sx = 0, sxx = 0, sxy = 0;
         for (int i = 0; i < m; ++i) {
            if (i == first)
               i = last + 1;
            if (i >= m)
               break;
            const double u = px[i] - fMu;
            sx += u;
            sxx += u * u;
            sxy += u * py[i];
         }
         const double det = nout * sxx - sx * sx;
         if (det > 0) {
            fSlope = (nout * sxy - sx * (total - inner)) / det;
            fBase = ((total - inner) - fSlope * sx) / nout;
         }
      }
   }
   fAmp = top - fBase;

   // Excess within one width of the peak (at least the three points around it)
   // against the curve's own errors there.
   around(std::max(fSigma, 1.5 * width), first, last);
   double excess = 0, noise = 0;
   for (int i = first; i <= last; ++i) {
      excess += py[i] - fBase - fSlope * (px[i] - fMu);
      noise += err2(i);
   }
   if (excess > 0)
      fSignificance = noise > 0 ? excess / std::sqrt(noise) : INFINITY;

   // Without a baseline (zeros beside the peak) the likelihood has its minimum
   // at the edge of the physical region, where a minimiser does not settle:
   // such counts are fitted by chi-square, as curves that are not counts are.
   fLikelihood = fCounts && fBase >= 0.1;
   const int points = fLikelihood ? m : errors;
   // Only curves with real errors can be judged by the significance of their
   // peak; a curve of plain numbers is always fitted.
   const bool judged = fCounts || variance != nullptr;
   fFittable = points >= kNpar && width > 0 && std::isfinite(fBase) && std::isfinite(fAmp) &&
               std::isfinite(fSigma) && (!judged || fSignificance >= kMinSignificance);
   return fFittable;
}
