#include "TCurveFit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The narrowest peak kept (narrower, its neighbouring steps hold less than 4 %
// of it: a spike in one step), and the narrowest width the fit goes to, in
// steps.
const double kKeepSigma = 0.4;
const double kMinSigma = 0.2;
// A peak stands out when its amplitude is above this many errors.
const double kMinAmpErrors = 5;
// A curve whose excess stands this many of its errors out of the noise has a
// peak, whatever the error of an amplitude that the scan does not resolve.
const double kClearSignificance = 10;
// A clear peak whose curve does not come down to this fraction of its height
// over the lower quartile before an end of the scan is not resolved; half its
// height once the peak is broad enough that the running mean of three, by
// which the drop is measured, follows the curve to its ends, and stands above
// the contrast (a halo goes on to have its contrast judged by the fit).
const double kLeastDrop = 0.25, kHalfDrop = 0.5, kHalfDropSigma = 5;
// Evaluations after which a fit that follows a hump out of the scan may end
// (nearly every fit that converges has by then).
const int kLeaveAfter = 15;
// Half maximum of a Gaussian: mu +- this many sigma.
const double kHalfWidth = 1.1774100225154747;

const char *const kStatusNames[TCurveFit::kNstatus + 1] = {"",       "fitted", "no peak",   "below contrast",
                                                           "not resolved", "failed", "unphysical"};

} // namespace

const char *TCurveFit::StatusName(int status)
{
   return status >= 1 && status <= kNstatus ? kStatusNames[status] : "unknown";
}

const char *TCurveFit::StatusTitle()
{
   return "fit status: 1 fitted, 2 no peak, 3 below contrast, 4 not resolved, 5 failed, 6 unphysical";
}

const char *TCurveFit::ModelName(EModel m)
{
   return m == kLinear ? "linear" : "flat";
}

bool TCurveFit::ModelFromName(const char *name, EModel &m)
{
   if (std::strcmp(name, "flat") == 0)
      m = kFlat;
   else if (std::strcmp(name, "linear") == 0)
      m = kLinear;
   else
      return false;
   return true;
}

TCurveFit::EStatus TCurveFit::Finish(EStatus status)
{
   fStatus = status;
   return status;
}

bool TCurveFit::Estimate(int n, const double *x, const double *y, const double *variance)
{
   fN = std::max(n, 0);
   fX = x;
   fY = y;
   fDx = n > 1 ? (x[n - 1] - x[0]) / (n - 1) : 1;
   fHasFit = fWantsMinimiser = false;
   fEvaluations = fNdf = 0;
   fChi2 = fFwhm = fSum = 0;
   std::fill(fPar, fPar + kNpar, 0);
   std::fill(fErr, fErr + kNpar, 0);

   // Curves that come with variances and no camera model are values, not
   // counts (a dark taken off, say).
   fSubtracted = fNoise.IsSubtracted() || (fNoise.IsPoisson() && variance);
   // The variances the curve is judged and fitted by.
   const double *v = variance;
   fV.clear();
   if (!fNoise.IsPoisson()) {
      fV.resize(fN);
      fNoise.Variances(fN, y, fV.data());
      v = fV.data();
   }
   fStatus = kNoPeak;
   fStart.SetLinear(fModel == kLinear);
   // Spikes are taken out before anything looks at the curve (and their moments
   // are those of the curve as it came).
   fSpikes.clear();
   FindSpikes(y, v);
   if (fSpikes.empty()) {
      const bool fittable = fStart.Estimate(fN, x, y, v, fDx);
      SaveMoments();
      return fittable;
   }
   double moments[4];
   TPeakEstimate::Moments(fN, x, y, moments);
   fMean = moments[0];
   fRms = moments[1];
   fMaximum = moments[2];
   fMaximumX = moments[3];
   // Each spike (of one step or two) on the line between its neighbours.
   fClean.assign(y, y + fN);
   for (std::size_t k = 0; k < fSpikes.size();) {
      std::size_t e = k;
      while (e + 1 < fSpikes.size() && fSpikes[e + 1] == fSpikes[e] + 1)
         ++e;
      const int a = fSpikes[k] - 1, b = fSpikes[e] + 1;
      for (int i = a + 1; i < b; ++i)
         fClean[i] = a < 0 ? y[b] : b >= fN ? y[a] : y[a] + (y[b] - y[a]) * (i - a) / (b - a);
      k = e + 1;
   }
   fY = fClean.data();
   return fStart.Estimate(fN, x, fY, v, fDx);
}

void TCurveFit::SaveMoments()
{
   fMean = fStart.GetMean();
   fRms = fStart.GetRms();
   fMaximum = fStart.GetMaximum();
   fMaximumX = fStart.GetMaximumX();
}

// A spike (a cosmic ray, a hot frame) is one step far above the mean of its
// neighbours, more than kSpike of their noise, while each neighbour follows
// its own outer neighbour within 5 of the noise of their difference: a peak,
// however narrow, lifts its neighbours above theirs (a Gaussian of 0.7 step
// puts 36 % of its height on them and under 2 % one step further out). An
// end step has one neighbour: far above it, while that neighbour follows its
// own, it is a spike too (the edge of a peak lifts the neighbour with it).
void TCurveFit::FindSpikes(const double *y, const double *v)
{
   const double kSpike = 8, limit = kSpike * kSpike;
   if (fN < 3)
      return;
   // The noise of each step at its own content.
   fStepNoise.resize(fN);
   double *var = fStepNoise.data();
   if (!fNoise.IsPoisson())
      for (int i = 0; i < fN; ++i)
         var[i] = fNoise.Variance(y[i]);
   else if (v)
      for (int i = 0; i < fN; ++i)
         var[i] = std::max(v[i], 0.0);
   else
      for (int i = 0; i < fN; ++i)
         var[i] = std::max(std::fabs(y[i]), 1.0);
   // The steps that rise far above the mean of their neighbours, one step or
   // two: a pass without branches, after which nearly every curve is done.
   // Contents that are not finite make no rise or fail the tests below.
   fCandidates.resize(2 * fN);
   int *ones = fCandidates.data(), *twos = ones + fN, none = 0, ntwo = 0;
   for (int i = 1; i + 1 < fN; ++i) {
      const double rise = y[i] - 0.5 * (y[i - 1] + y[i + 1]);
      ones[none] = i;
      none += (rise > 0) & (rise * rise > limit * std::max(var[i - 1], var[i + 1]));
   }
   for (int i = 2; i + 3 < fN; ++i) {
      const double rise = std::min(y[i], y[i + 1]) - 0.5 * (y[i - 1] + y[i + 2]);
      twos[ntwo] = i;
      ntwo += (rise > 0) & (rise * rise > limit * std::max(var[i - 1], var[i + 2]));
   }
   auto rises = [&](int i, int j) { // an end step i over its neighbour j
      const double rise = y[i] - y[j];
      return rise > 0 && rise * rise > limit * var[j];
   };
   const bool ends = fN >= 4 && (rises(0, 1) || rises(fN - 1, fN - 2));
   if (none == 0 && ntwo == 0 && !ends)
      return;
   // A step follows its neighbour when they differ by less than five of the
   // noise of their difference.
   auto follows = [&](int a, int b) { return (y[a] - y[b]) * (y[a] - y[b]) < 25 * (var[a] + var[b]); };
   for (int k = 0; k < none; ++k) {
      const int i = ones[k];
      if (!std::isfinite(y[i]) || !std::isfinite(y[i - 1]) || !std::isfinite(y[i + 1]))
         continue;
      const bool left = i < 2 || !std::isfinite(y[i - 2]) || follows(i - 1, i - 2);
      const bool right = i + 2 >= fN || !std::isfinite(y[i + 2]) || follows(i + 1, i + 2);
      if (left && right)
         fSpikes.push_back(i);
   }
   if (ends)
      for (const int i : {0, fN - 1}) {
         const int j = i ? fN - 2 : 1, k = i ? fN - 3 : 2;
         if (rises(i, j) && std::isfinite(y[i]) && std::isfinite(y[j]) && std::isfinite(y[k]) && follows(j, k))
            fSpikes.push_back(i);
      }
   // Spikes over two steps (a ray that lands across two frames): both steps
   // far above the mean of the steps either side, which follow their own
   // (there must be such steps: away from the ends).
   const std::size_t singles = fSpikes.size();
   auto single = [&](int i) { return std::find(fSpikes.begin(), fSpikes.begin() + singles, i) != fSpikes.begin() + singles; };
   for (int k = 0, last = -1; k < ntwo; ++k) {
      const int i = twos[k];
      if (i <= last || !std::isfinite(y[i]) || !std::isfinite(y[i + 1]) || !std::isfinite(y[i - 1]) ||
          !std::isfinite(y[i + 2]) || single(i) || single(i + 1))
         continue;
      if (std::isfinite(y[i - 2]) && follows(i - 1, i - 2) && std::isfinite(y[i + 3]) && follows(i + 2, i + 3)) {
         fSpikes.push_back(i);
         fSpikes.push_back(i + 1);
         last = i + 1;
      }
   }
   std::sort(fSpikes.begin(), fSpikes.end());
}

// A hump broader than the start values see (they look for a peak narrower
// than the scan, and find a bump of noise on its top): the curve's mean over a
// tenth of the scan, its highest against its lower quartile, in the noise of
// such a mean. True when it stands clear of that noise; then `status` says
// whether it is below the contrast or does not come down to half its height
// on both sides (else it is 0, and the hump goes to the fit with `start`).
bool TCurveFit::Broad(const double *y, const double *v, int &status, double *start)
{
   const int w = std::max(3, fN / 10), m = fN - w + 1;
   if (m < 8)
      return false;
   // The noise, and the means' range by a running sum: one pass each, which
   // nearly every curve ends with.
   double noise = 0, all = 0;
   for (int i = 0; i < fN; ++i) {
      all += y[i];
      noise += v ? std::max(v[i], 0.0) : std::max(std::fabs(y[i]), 1.0);
   }
   if (!std::isfinite(all))
      return false; // the means would mix steps and gaps
   fSmooth.resize(m);
   double window = 0;
   for (int i = 0; i < w; ++i)
      window += y[i];
   fSmooth[0] = window / w;
   for (int i = 1; i < m; ++i) {
      window += y[i + w - 1] - y[i - 1];
      fSmooth[i] = window / w;
   }
   const auto range = std::minmax_element(fSmooth.begin(), fSmooth.end());
   const int top = range.second - fSmooth.begin();
   // Two means apart by a width or more are independent.
   const double error = std::sqrt(2 * noise / fN / w), highest = *range.second;
   if (!(highest - *range.first > kClearSignificance * error))
      return false;
   fLow.assign(fSmooth.begin(), fSmooth.end());
   std::nth_element(fLow.begin(), fLow.begin() + m / 4, fLow.end());
   const double base = fLow[m / 4], height = highest - base;
   if (!(height > kClearSignificance * error))
      return false;
   status = 0;
   if (base > 0 && height < fContrast * base) {
      status = kBelowContrast;
      return true;
   }
   int lo = top, hi = top;
   while (lo > 0 && fSmooth[lo] > base + 0.5 * height)
      --lo;
   while (hi < m - 1 && fSmooth[hi] > base + 0.5 * height)
      ++hi;
   if (fSmooth[lo] > base + 0.5 * height || fSmooth[hi] > base + 0.5 * height) {
      status = kNotResolved;
      return true;
   }
   const double centre = fX[0] + (top + 0.5 * (w - 1)) * fDx;
   start[TPeakFit::kBase] = base;
   start[TPeakFit::kAmp] = height;
   start[TPeakFit::kMu] = centre;
   start[TPeakFit::kSigma] = std::max(1.0, (hi - lo) / 2.3548) * std::fabs(fDx);
   start[TPeakFit::kSlope] = 0;
   return true;
}

TCurveFit::EStatus TCurveFit::Fit(int n, const double *x, const double *y, const double *variance)
{
   const bool fittable = Estimate(n, x, y, variance);
   y = fY; // without its spikes
   const double *v = fV.empty() ? variance : fV.data();
   double start[TPeakFit::kNparLinear];
   // The fit's line is about the middle of the scan.
   const double slope = fStart.GetSlope(), origin = x[0] + 0.5 * (fN - 1) * fDx;
   start[TPeakFit::kBase] = fStart.GetBase() + slope * (origin - fStart.GetMu());
   start[TPeakFit::kAmp] = fStart.GetAmp();
   start[TPeakFit::kMu] = fStart.GetMu();
   start[TPeakFit::kSigma] = fStart.GetSigma();
   start[TPeakFit::kSlope] = slope;
   // An excess within a width of the peak short of the least amplitude the
   // fit would keep, in the same errors: no peak, without a fit, unless the
   // curve is one broad hump.
   const bool judged = fStart.IsCounts() || v;
   bool broad = false;
   if (!fittable || fStart.GetSignificance() < kMinAmpErrors) {
      int status = 0;
      if (!judged || !Broad(y, v, status, start))
         return Finish(kNoPeak);
      if (status)
         return Finish(static_cast<EStatus>(status));
      broad = true;
   }
   // A clear peak whose highest steps stand less than three quarters of the
   // contrast over the background: the fit's amplitude, without the noise on
   // the top, is lower still.
   if (!broad && fStart.GetSignificance() >= kClearSignificance && fStart.GetBase() > 0 &&
       fStart.GetAmp() < 0.75 * fContrast * fStart.GetBase())
      return Finish(kBelowContrast);
   // A clear peak whose curve does not fall to half its height before an end
   // of the scan (even to three quarters, where the peak is narrow) is not
   // resolved, whatever a fit would make of it: a line under it that took up
   // such a drop would rise across the scan by more than half the peak (the
   // cut-off curve of Judge()), and the fit would only follow the hump out of
   // the scan.
   const bool halo = fStart.GetBase() > 0 && fStart.GetAmp() < fContrast * fStart.GetBase();
   const double least = fStart.GetSigma() >= kHalfDropSigma * std::fabs(fDx) && !halo ? kHalfDrop : kLeastDrop;
   if (!broad && fStart.GetSignificance() >= kClearSignificance &&
       std::min(fStart.GetDrop(0), fStart.GetDrop(1)) < least)
      return Finish(kNotResolved);
   const double *weights = nullptr;
   if (!fStart.IsLikelihood()) {
      // Chi-square with the errors a histogram of this curve carries: the
      // variances, or the square root of the contents; steps without one are
      // left out.
      fW.resize(fN);
      // Each step's division made whatever its error, so that the loop runs
      // straight through.
      double *w = fW.data();
      if (v)
         for (int b = 0; b < fN; ++b) {
            const double e2 = v[b], inv = 1 / (e2 > 0 ? e2 : 1);
            w[b] = e2 > 0 ? inv : 0;
         }
      else
         for (int b = 0; b < fN; ++b) {
            const double e2 = std::fabs(y[b]), inv = 1 / (e2 > 0 ? e2 : 1);
            w[b] = e2 > 0 ? inv : 0;
         }
      for (int i : fSpikes)
         fW[i] = 0;
      weights = fW.data();
   }
   const bool linear = fModel == kLinear;
   fFast.SetMinSigma(kMinSigma * std::fabs(fDx));
   // A peak whose centre leaves the scan, or that grows broader than it, is
   // not resolved, wherever its minimum lies: the fit need not go on.
   const double lo = std::min(x[0], x[fN - 1]) - 0.5 * std::fabs(fDx), width = fN * std::fabs(fDx), hi = lo + width;
   // A background far under the pedestal (twenty of its noise a step, and
   // three of its own errors, which a broad peak makes large) is unphysical
   // wherever the fit would end.
   fFloor = fNoise.GetKind() == TNoiseModel::kCamera && !fSubtracted
               ? fNoise.GetPedestal() - 20 * std::sqrt(fNoise.Variance(fNoise.GetPedestal()))
               : -INFINITY;
   fLo = lo;
   fHi = hi;
   fWidth = width;
   fFast.SetGiveUp(lo, hi, width, fFloor);
   // A fit that follows a hump out of the scan, past the evaluations that
   // nearly every fit converges in, ends where its point is judged alike as a
   // minimum and as a fit that did not converge: it could only crawl on to the
   // last evaluation and be judged as it stands there. "No peak" asks for an
   // amplitude an error short of a peak's: its error on the way is only an
   // estimate of the minimum's.
   fFast.SetLeave(kLeaveAfter, [this](const double *p, const double *e) {
      double par[kNpar], err[kNpar], chi2;
      int ndf;
      Result(p, e, par, err, chi2, ndf);
      bool inside;
      const int judged = Screen(par, err, inside), stopped = Stopped(TPeakFit::kFailed, p);
      if (stopped == kNoPeak && !(par[kAmp] < (kMinAmpErrors - 1) * err[kAmp]))
         return false;
      return stopped == (judged ? judged : int(kNotResolved));
   });
   fFast.SetData(fN, x[0], fDx, y, weights, linear);
   const TPeakFit::EStatus status = fFast.Fit(start);
   fEvaluations = fFast.GetNevaluations();
   const double *p = fFast.GetParameters();
   if (status != TPeakFit::kConverged) {
      const EStatus s = Stopped(status, p);
      fWantsMinimiser = s == kFailed;
      return Finish(s);
   }
   double par[kNpar], err[kNpar], chi2;
   int ndf;
   Result(p, fFast.GetErrors(), par, err, chi2, ndf);
   return Judge(par, err, chi2, ndf);
}

// The status of a fit that did not converge, from the point p it ended at.
TCurveFit::EStatus TCurveFit::Stopped(TPeakFit::EStatus status, const double *p) const
{
   const double sigma = p[TPeakFit::kSigma];
   // A spike in one or two steps draws the width down a valley without a
   // minimum, to the limit or below the narrowest peak kept; a weak bump on a
   // sloping baseline draws it out beyond the scan. Neither is a peak, and a
   // general minimiser fails there too or ends as narrow or as broad.
   if (status == TPeakFit::kAtLimit || sigma < kKeepSigma * std::fabs(fDx))
      return kNoPeak;
   // Counts without a baseline, where a few stray counts made the start value
   // of the baseline big enough for the likelihood: its minimum lies in the
   // corner where the baseline is 0 (zero-count steps cost nothing below it),
   // where Minuit2 does not settle either, and a baseline of 0 is no peak.
   if (fStart.IsLikelihood() && Baseless(fN, fX, fY))
      return kNoPeak;
   // A hump that the fit follows out of the scan, or broader than it: whatever
   // minimum a general minimiser finds, its position and width are bounds.
   const double mu = p[TPeakFit::kMu], xr = fFast.GetSlopeOrigin();
   const bool outside = sigma > fWidth || mu - kHalfWidth * sigma < fLo || mu + kHalfWidth * sigma > fHi;
   if (outside)
      return fStart.GetSignificance() >= kClearSignificance ? kNotResolved : kNoPeak;
   if (p[TPeakFit::kBase] + (fModel == kLinear ? p[TPeakFit::kSlope] * (mu - xr) : 0) < fFloor)
      return kUnphysical;
   return kFailed;
}

// The fast fit's parameters p and errors e as the curve's: the fit's
// background is a line about the middle of the scan, the curve's is given at
// the peak; without a gain the curve's own dispersion sets the errors.
void TCurveFit::Result(const double *p, const double *e, double *par, double *err, double &chi2, int &ndf) const
{
   const bool linear = fModel == kLinear;
   const double xr = fFast.GetSlopeOrigin();
   for (int k = 0; k < 4; ++k) {
      par[k] = p[k];
      err[k] = e[k];
   }
   par[kSlope] = linear ? p[TPeakFit::kSlope] : 0;
   err[kSlope] = linear ? e[TPeakFit::kSlope] : 0;
   par[kBase] += par[kSlope] * (par[kMu] - xr);
   err[kBase] = std::hypot(err[kBase], err[kSlope] * (par[kMu] - xr));
   ndf = fFast.GetNpoints() - (linear ? 5 : 4);
   chi2 = fFast.GetChi2();
   if (fNoise.IsScaled() && ndf > 0 && chi2 > 0) {
      const double scale = std::sqrt(chi2 / ndf);
      for (int k = 0; k < kNpar; ++k)
         err[k] *= scale;
   }
}

// What Judge() makes of a peak before it measures the curve's half maximum:
// failed (values not finite), no peak, unphysical, below contrast, or 0 for
// a peak that goes on to be judged fitted or not resolved; `inside`: its
// half maximum lies inside the scan.
int TCurveFit::Screen(const double *par, const double *err, bool &inside) const
{
   inside = false;
   for (int k = 0; k < kNpar; ++k)
      if (!std::isfinite(par[k]))
         return kFailed;
   const double base = par[kBase], amp = par[kAmp], mu = par[kMu], sigma = std::fabs(par[kSigma]);
   const double dx = std::fabs(fDx);
   const double lo = std::min(fX[0], fX[fN - 1]) - 0.5 * dx, hi = std::max(fX[0], fX[fN - 1]) + 0.5 * dx;
   inside = mu >= lo && mu <= hi && mu - kHalfWidth * sigma >= lo && mu + kHalfWidth * sigma <= hi;
   // A hump the scan does not resolve: its amplitude goes with its width and
   // the background, and has an error to match, but the curve has a peak.
   const bool hump = !inside && amp > 0 && fStart.GetSignificance() >= kClearSignificance;
   if (!((amp > kMinAmpErrors * err[kAmp] || hump) && sigma >= kKeepSigma * dx))
      return kNoPeak;
   // Within the noise of the pedestal at its highest: no peak either.
   if (fNoise.GetKind() == TNoiseModel::kCamera &&
       fStart.GetMaximum() - fNoise.GetPedestal() < kMinAmpErrors * std::sqrt(fNoise.Variance(fNoise.GetPedestal())))
      return kNoPeak;
   // Counts cannot lie below the camera's pedestal (0 for photon counts);
   // once a dark is taken off, they can. The pedestal is known to about the
   // read noise (it is the level of the darkest curves).
   const double pedestal = fNoise.GetPedestal(), noise = std::sqrt(fNoise.Variance(pedestal));
   const bool below = fNoise.IsPoisson() ? base < -3 * err[kBase] : base < pedestal - 3 * std::hypot(err[kBase], noise);
   if (!fSubtracted && below)
      return kUnphysical;
   if (base > 0 && amp < fContrast * base)
      return kBelowContrast;
   return 0;
}

TCurveFit::EStatus TCurveFit::Judge(const double *par, const double *err, double chi2, int ndf)
{
   fHasFit = true;
   std::copy(par, par + kNpar, fPar);
   std::copy(err, err + kNpar, fErr);
   fChi2 = chi2;
   fNdf = ndf;
   fFwhm = fSum = 0;
   bool inside;
   const int screened = Screen(par, err, inside);
   if (screened && screened != kBelowContrast)
      return Finish(static_cast<EStatus>(screened));
   const double base = par[kBase], amp = par[kAmp], mu = par[kMu], sigma = std::fabs(par[kSigma]);
   const double slope = par[kSlope];
   fFwhm = Fwhm(fN, fX, fY, base, slope, mu);
   fSum = Integral(fN, fX, fY, base, slope, mu);
   if (screened == kBelowContrast)
      return Finish(kBelowContrast);
   // A curve the scan cuts off, still high at one end: a linear background
   // takes up its tail there, and the peak left above that line comes down
   // to half its height inside the scan. Against the background at the other
   // end it does not: the curve's last steps there (or the line itself) stand
   // more than half the amplitude above it. Beside a peak the scan holds, the
   // background changes little. Of the last steps, those where the fitted
   // peak stands above half its height are its own, not a tail's.
   const int w = std::max(3, fN / 20);
   auto end = [&](int from, int step) {
      double sum = 0;
      int k = 0;
      for (int i = from, j = 0; j < w && i >= 0 && i < fN; i += step, ++j)
         if (std::isfinite(fY[i]) && std::fabs(fX[i] - mu) > kHalfWidth * sigma) {
            sum += fY[i];
            ++k;
         }
      return k ? sum / k : -INFINITY;
   };
   const double first = base + slope * (fX[0] - mu), last = base + slope * (fX[fN - 1] - mu);
   const double floorEnd = std::min(first, last);
   const bool cutOff = std::max({first, last, end(0, 1), end(fN - 1, -1)}) - floorEnd > 0.5 * amp;
   if (!(inside && fFwhm > 0) || cutOff)
      return Finish(kNotResolved);
   return Finish(kFitted);
}

// The fast fit's last baseline is below half a count a step, and nothing was
// counted beyond ten widths of its peak.
bool TCurveFit::Baseless(int n, const double *x, const double *y) const
{
   const double *p = fFast.GetParameters();
   if (!(std::fabs(p[TPeakFit::kBase]) < 0.5))
      return false;
   for (int b = 0; b < n; ++b)
      if (y[b] > 0 && std::fabs(x[b] - p[TPeakFit::kMu]) > 10 * p[TPeakFit::kSigma])
         return false;
   return true;
}

double TCurveFit::Fwhm(int n, const double *x, const double *y, double base, double slope, double mu)
{
   auto excess = [&](int i) { return y[i] - base - slope * (x[i] - mu); };
   auto finite = [&](int i) { return i >= 0 && i < n && std::isfinite(y[i]); };
   // The highest step that is not a spike.
   int top = -1;
   double h = 0;
   for (int i = 0; i < n; ++i) {
      if (!finite(i))
         continue;
      const double e = excess(i);
      if (!(e > h))
         continue;
      const double left = finite(i - 1) ? excess(i - 1) : -INFINITY, right = finite(i + 1) ? excess(i + 1) : -INFINITY;
      if ((left > -INFINITY || right > -INFINITY) && 2 * std::max(left, right) < e)
         continue;
      top = i;
      h = e;
   }
   if (top < 0)
      return 0;
   // The top of the parabola through the highest step and its neighbours,
   // where it lies between them.
   if (finite(top - 1) && finite(top + 1)) {
      const double l = excess(top - 1), r = excess(top + 1), curv = 2 * h - l - r;
      if (curv > 0) {
         const double shift = 0.5 * (r - l) / curv;
         if (std::fabs(shift) <= 0.5)
            h += 0.25 * (r - l) * shift;
      }
   }
   const double half = 0.5 * h;
   double where[2];
   for (int side = 0; side < 2; ++side) {
      const int step = side ? 1 : -1;
      int last = top;
      bool crossed = false;
      for (int i = top + step; i >= 0 && i < n; i += step) {
         if (!finite(i))
            continue;
         const double e = excess(i);
         if (e <= half) {
            const double above = excess(last);
            const double f = above > e ? (above - half) / (above - e) : 0;
            where[side] = x[last] + f * (x[i] - x[last]);
            crossed = true;
            break;
         }
         last = i;
      }
      if (!crossed)
         return 0;
   }
   return std::fabs(where[1] - where[0]);
}

double TCurveFit::Integral(int n, const double *x, const double *y, double base, double slope, double mu)
{
   const double dx = n > 1 ? std::fabs(x[n - 1] - x[0]) / (n - 1) : 1;
   double sum = 0;
   for (int i = 0; i < n; ++i)
      if (std::isfinite(y[i]))
         sum += y[i] - base - slope * (x[i] - mu);
   return sum * dx;
}
