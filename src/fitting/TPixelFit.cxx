#include "TPixelFit.h"

#include "Foption.h"
#include "HFitInterface.h"
#include "TF1.h"
#include "TFitResult.h"
#include "TList.h"
#include "Fit/DataRange.h"
#include "Math/MinimizerOptions.h"

#include <algorithm>
#include <cmath>

const char *const TPixelFit::kMapNames[kNmaps] = {"hbase", "hamp",  "hmu",     "hsigma", "hmean", "hrms",
                                                  "hmax",  "hpeak", "hstatus", "hfwhm",  "hsum"};
// Titles without units: the analysis library converts the angle maps in place.
const char *const TPixelFit::kMapTitles[kNmaps] = {"baseline of the fitted curve",
                                                   "amplitude of the fitted peak",
                                                   "position of the fitted peak",
                                                   "width of the fitted peak",
                                                   "mean position of the curve",
                                                   "rms width of the curve",
                                                   "maximum content of the curve",
                                                   "position of the curve maximum",
                                                   TCurveFit::StatusTitle(),
                                                   "FWHM of the curve above the fitted background",
                                                   "integrated intensity above the fitted background"};

namespace {

// The linear background's model for Minuit2, as the fast fit has it: the
// line about the middle of the scan, p[5].
double RcLine(double *x, double *p)
{
   const double t = (x[0] - p[2]) / p[3];
   return p[0] + p[4] * (x[0] - p[5]) + p[1] * std::exp(-0.5 * t * t);
}

} // namespace

// The curve histogram is built empty and then given its bins: a histogram made
// with its bins registers in the current directory, which fitters made on
// several threads at once would race for.
TPixelFit::TPixelFit(int nsteps) : fNsteps(nsteps), fX(std::max(nsteps, 0))
{
   fCurve.SetName("rcfit");
   fCurve.SetBins(nsteps, 0, nsteps);
   for (int b = 0; b < nsteps; ++b)
      fX[b] = b + 0.5;
}

TPixelFit::EOutcome TPixelFit::Keep(EOutcome status, double *m)
{
   // The FWHM and the integral of a halo or of a hump the scan does not
   // resolve are no figures to map either.
   if (status == kFitted) {
      const double *p = fCore.GetParameters();
      for (int k = kBase; k <= kSigma; ++k)
         m[k] = p[k];
      m[kFwhm] = fCore.GetFwhm();
      m[kSum] = fCore.GetSum();
   }
   m[kStatus] = status;
   return status;
}

TPixelFit::EOutcome TPixelFit::Fit(const double *counts, double *m, const double *variance)
{
   const int n = fNsteps;
   fUsedMinuit2 = false;
   if (fMethod == kMinuit2)
      return FitMinuit2(counts, m, variance, true);

   const EOutcome status = fCore.Fit(n, fX.data(), counts, variance);
   for (int k = 0; k < kNmaps; ++k)
      m[k] = 0;
   if (fCore.GetMaximum() > 0) {
      m[kMean] = fCore.GetMean();
      m[kRms] = fCore.GetRms();
      m[kMax] = fCore.GetMaximum();
      m[kPeak] = fCore.GetMaximumX();
   }
   if (fCore.WantsMinimiser()) {
      fUsedMinuit2 = true;
      return FitMinuit2(counts, m, variance, false);
   }
   return Keep(status, m);
}

// Through selkaro's FitRC on a histogram of the curve (the linear background
// through a Minuit2 fit of its own model).
TPixelFit::EOutcome TPixelFit::FitMinuit2(const double *counts, double *m, const double *variance, bool moments)
{
   const int n = fNsteps;
   if (moments) {
      // The curve and its start values, as the fast fit would take them.
      fCore.Estimate(n, fX.data(), counts, variance);
   }
   const std::vector<double> &modelled = fCore.GetVariances();
   const double *v = modelled.empty() ? variance : modelled.data();
   // The curve without its spikes, as the fast fit takes it.
   counts = fCore.GetContents();
   if ((v != nullptr) != (fCurve.GetSumw2N() != 0))
      fCurve.Sumw2(v != nullptr); // ROOT warns when asked for what is there
   for (int b = 0; b < n; ++b) {
      fCurve.SetBinContent(b + 1, counts[b]);
      if (v)
         fCurve.SetBinError(b + 1, v[b] > 0 ? std::sqrt(v[b]) : 0);
   }
   fCurve.ResetStats();
   if (moments) {
      for (int k = 0; k < kNmaps; ++k)
         m[k] = 0;
      if (fCore.GetMaximum() > 0) {
         m[kMean] = fCore.GetMean();
         m[kRms] = fCore.GetRms();
         m[kMax] = fCore.GetMaximum();
         m[kPeak] = fCore.GetMaximumX();
      }
   }

   EOutcome outcome = kNoPeak;
   double par[TCurveFit::kNpar] = {}, err[TCurveFit::kNpar] = {};
   bool fitted = false, ran = false;
   double chi2 = 0;
   int ndf = 0;
   if (fCore.GetModel() == TCurveFit::kFlat) {
      TFitResultPtr result = fFitter.FitRC(&fCurve);
      const TF1 *f = fCurve.GetFunction("rcshape");
      ran = f && int(result) != -1;
      if (f && int(result) == 0 && result->IsValid()) {
         fitted = true;
         for (int k = 0; k < 4; ++k) {
            par[k] = f->GetParameter(k);
            err[k] = result->ParError(k);
         }
         chi2 = result->Chi2();
         ndf = result->Ndf();
      }
   } else if (fCore.GetEstimate().IsFittable()) {
      const TPeakEstimate &s = fCore.GetEstimate();
      TF1 line("rcline", RcLine, 0, n, 6, 1, TF1::EAddToList::kNo);
      line.SetParameters(s.GetBase(), s.GetAmp(), s.GetMu(), s.GetSigma(), 0, 0.5 * n);
      line.FixParameter(5, 0.5 * n);
      ROOT::Math::MinimizerOptions o;
      o.SetMinimizerType("Minuit2");
      o.SetMinimizerAlgorithm("Fumili2");
      o.SetPrintLevel(0);
      o.SetMaxFunctionCalls(400);
      Foption_t opt;
      opt.Quiet = 1;
      opt.Nograph = 1;
      opt.StoreResult = 1;
      opt.Like = s.IsLikelihood();
      ROOT::Fit::DataRange range(0, n);
      TFitResultPtr result = ROOT::Fit::FitObject(&fCurve, &line, opt, o, "", range);
      ran = int(result) != -1;
      if (int(result) == 0 && result->IsValid()) {
         fitted = true;
         for (int k = 0; k < 4; ++k) {
            par[k] = result->Parameter(k);
            err[k] = result->ParError(k);
         }
         par[TCurveFit::kSlope] = result->Parameter(4);
         err[TCurveFit::kSlope] = result->ParError(4);
         par[TCurveFit::kSigma] = std::fabs(par[TCurveFit::kSigma]);
         // The background under the peak, as the fast fit reports it.
         par[TCurveFit::kBase] += par[TCurveFit::kSlope] * (par[TCurveFit::kMu] - 0.5 * n);
         chi2 = result->Chi2();
         ndf = result->Ndf();
      }
   }
   fCurve.GetListOfFunctions()->Delete();
   if (fitted) {
      if (fCore.GetNoise().IsScaled() && ndf > 0 && chi2 > 0)
         for (double &e : err)
            e *= std::sqrt(chi2 / ndf);
      outcome = fCore.Judge(par, err, chi2, ndf);
   } else if (ran) {
      outcome = kFailed; // the minimiser ran and did not converge
   }
   return Keep(outcome, m);
}
