#include "TPixelFit.h"

#include "TF1.h"
#include "TFitResult.h"
#include "TList.h"

#include <algorithm>
#include <cmath>

namespace {

// The narrowest peak kept, and the narrowest width the fit goes to, in steps.
const double kKeepSigma = 0.25;
const double kMinSigma = 0.2;

} // namespace

const char *const TPixelFit::kMapNames[kNmaps] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
// Titles without units: the analysis library converts the angle maps in place.
const char *const TPixelFit::kMapTitles[kNmaps] = {"baseline of the fitted curve", "amplitude of the fitted peak",
                                                   "position of the fitted peak",  "width of the fitted peak",
                                                   "mean position of the curve",   "rms width of the curve",
                                                   "maximum content of the curve", "position of the curve maximum"};

// The curve histogram is built empty and then given its bins: a histogram made
// with its bins registers in the current directory, which fitters made on
// several threads at once would race for.
TPixelFit::TPixelFit(int nsteps) : fNsteps(nsteps), fX(std::max(nsteps, 0)), fWeights(std::max(nsteps, 0))
{
   fCurve.SetName("rcfit");
   fCurve.SetBins(nsteps, 0, nsteps);
   for (int b = 0; b < nsteps; ++b)
      fX[b] = b + 0.5;
   // Peaks narrower than a quarter step are not kept: the fit need not go
   // much below, where a spike in one step would draw it on and on.
   fFast.SetMinSigma(kMinSigma);
}

// A real peak inside the scan: clearly above its error, no narrower than a
// quarter step, no broader than the scan, its centre within the scan.
TPixelFit::EOutcome TPixelFit::Keep(double *m)
{
   const double base = fPar[0], amp = fPar[1], mu = fPar[2], sigma = fPar[3];
   const int n = fNsteps;
   if (!(std::isfinite(base) && std::isfinite(amp) && std::isfinite(mu) && std::isfinite(sigma)))
      return kFailed;
   if (!(amp > 5 * fErr[1] && sigma >= kKeepSigma && sigma <= n && mu >= 0 && mu <= n && base != 0))
      return kNoPeak;
   m[kBase] = base;
   m[kAmp] = amp;
   m[kMu] = mu;
   m[kSigma] = sigma;
   return kFitted;
}

TPixelFit::EOutcome TPixelFit::Fit(const double *counts, double *m, const double *variance)
{
   const int n = fNsteps;
   fHasFit = fUsedMinuit2 = false;
   fEvaluations = 0;
   if (fMethod == kMinuit2)
      return FitMinuit2(counts, m, variance, true);

   const bool fittable = fStart.Estimate(n, fX.data(), counts, variance, 1);
   for (int k = 0; k < kNmaps; ++k)
      m[k] = 0;
   if (fStart.GetMaximum() > 0) {
      m[kMean] = fStart.GetMean();
      m[kRms] = fStart.GetRms();
      m[kMax] = fStart.GetMaximum();
      m[kPeak] = fStart.GetMaximumX();
   }
   // A curve without a peak (all zeros among them) ends here.
   if (!fittable)
      return kNoPeak;

   const double *weights = nullptr;
   if (!fStart.IsLikelihood()) {
      // Chi-square with the errors a histogram of this curve carries: the given
      // variances, or the square root of the contents; steps without one are
      // left out.
      for (int b = 0; b < n; ++b) {
         const double v = variance ? variance[b] : std::fabs(counts[b]);
         fWeights[b] = v > 0 ? 1 / v : 0;
      }
      weights = fWeights.data();
   }
   fFast.SetData(n, fX[0], 1, counts, weights);
   const double start[4] = {fStart.GetBase(), fStart.GetAmp(), fStart.GetMu(), fStart.GetSigma()};
   const TPeakFit::EStatus status = fFast.Fit(start);
   fEvaluations = fFast.GetNevaluations();
   // A spike in one or two steps draws the width down a valley without a
   // minimum, to the limit or below the narrowest peak kept; a weak bump with
   // a sloping baseline draws it out beyond the scan. Neither is a peak kept,
   // and there is no use asking Minuit2, which fails there too or ends as
   // narrow or as broad.
   const double sigma = fFast.GetParameters()[3];
   if (status == TPeakFit::kAtLimit || (status == TPeakFit::kFailed && (sigma < kKeepSigma || sigma > n)))
      return kNoPeak;
   // Counts without a baseline, where a few stray counts made the start value
   // of the baseline big enough for the likelihood: its minimum lies in the
   // corner where the baseline is 0 (zero-count steps cost nothing below it),
   // where Minuit2 does not settle either (on 3 such curves of 137), and a
   // baseline of 0 is what the maps hold for no peak.
   if (status == TPeakFit::kFailed && fStart.IsLikelihood() && Baseless(counts))
      return kNoPeak;
   if (status == TPeakFit::kFailed) {
      fUsedMinuit2 = true;
      return FitMinuit2(counts, m, variance, false);
   }
   fHasFit = true;
   std::copy(fFast.GetParameters(), fFast.GetParameters() + 4, fPar);
   std::copy(fFast.GetErrors(), fFast.GetErrors() + 4, fErr);
   return Keep(m);
}

// The fast fit's last baseline is below half a count a step, and nothing was
// counted beyond ten widths of its peak.
bool TPixelFit::Baseless(const double *counts) const
{
   const double *p = fFast.GetParameters();
   if (!(std::fabs(p[0]) < 0.5))
      return false;
   for (int b = 0; b < fNsteps; ++b)
      if (counts[b] > 0 && std::fabs(fX[b] - p[2]) > 10 * p[3])
         return false;
   return true;
}

// Through selkaro's FitRC on a histogram of the curve, and with moments the
// histogram's own, as the stage did before the fast fit.
TPixelFit::EOutcome TPixelFit::FitMinuit2(const double *counts, double *m, const double *variance, bool moments)
{
   const int n = fNsteps;
   if ((variance != nullptr) != (fCurve.GetSumw2N() != 0))
      fCurve.Sumw2(variance != nullptr); // ROOT warns when asked for what is there
   for (int b = 0; b < n; ++b) {
      fCurve.SetBinContent(b + 1, counts[b]);
      if (variance)
         fCurve.SetBinError(b + 1, variance[b] > 0 ? std::sqrt(variance[b]) : 0);
   }
   fCurve.ResetStats();
   if (moments) {
      for (int k = 0; k < kNmaps; ++k)
         m[k] = 0;
      const double max = fCurve.GetMaximum();
      if (max > 0) {
         m[kMean] = fCurve.GetMean();
         m[kRms] = fCurve.GetRMS();
         m[kMax] = max;
         m[kPeak] = fCurve.GetBinCenter(fCurve.GetMaximumBin());
      }
   }

   TFitResultPtr result = fFitter.FitRC(&fCurve);
   const TF1 *f = fCurve.GetFunction("rcshape");
   EOutcome outcome = kNoPeak;
   if (f && int(result) == 0 && result->IsValid()) {
      fHasFit = true;
      for (int k = 0; k < 4; ++k) {
         fPar[k] = f->GetParameter(k);
         fErr[k] = result->ParError(k);
      }
      outcome = Keep(m);
   } else if (f && int(result) != -1) {
      outcome = kFailed; // the minimiser ran and did not converge
   }
   fCurve.GetListOfFunctions()->Delete();
   return outcome;
}
