#include "TPixelFit.h"

#include "TF1.h"
#include "TFitResult.h"
#include "TList.h"

#include <cmath>

const char *const TPixelFit::kMapNames[kNmaps] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
// Titles without units: the analysis library converts the angle maps in place.
const char *const TPixelFit::kMapTitles[kNmaps] = {"baseline of the fitted curve", "amplitude of the fitted peak",
                                                   "position of the fitted peak",  "width of the fitted peak",
                                                   "mean position of the curve",   "rms width of the curve",
                                                   "maximum content of the curve", "position of the curve maximum"};

TPixelFit::TPixelFit(int nsteps) : fNsteps(nsteps), fCurve("rcfit", "", nsteps, 0, nsteps)
{
   fCurve.SetDirectory(nullptr);
}

TPixelFit::EOutcome TPixelFit::Fit(const double *counts, double *m, const double *variance)
{
   const int n = fNsteps;
   fCurve.Sumw2(variance != nullptr);
   for (int b = 0; b < n; ++b) {
      fCurve.SetBinContent(b + 1, counts[b]);
      if (variance)
         fCurve.SetBinError(b + 1, variance[b] > 0 ? std::sqrt(variance[b]) : 0);
   }
   fCurve.ResetStats();

   for (int k = 0; k < kNmaps; ++k)
      m[k] = 0;
   const double max = fCurve.GetMaximum();
   if (max > 0) {
      m[kMean] = fCurve.GetMean();
      m[kRms] = fCurve.GetRMS();
      m[kMax] = max;
      m[kPeak] = fCurve.GetBinCenter(fCurve.GetMaximumBin());
   }

   TFitResultPtr result = fFitter.FitRC(&fCurve);
   const TF1 *f = fCurve.GetFunction("rcshape");
   EOutcome outcome = kNoPeak;
   if (f && int(result) == 0 && result->IsValid()) {
      const double base = f->GetParameter(0), amp = f->GetParameter(1);
      const double mu = f->GetParameter(2), sigma = f->GetParameter(3);
      const bool finite = std::isfinite(base) && std::isfinite(amp) && std::isfinite(mu) && std::isfinite(sigma);
      // A real peak inside the scan: clearly above its error, no narrower than a
      // quarter step, no broader than the scan, its centre within the scan.
      const bool peak = amp > 5 * result->ParError(1) && sigma >= 0.25 && sigma <= n && mu >= 0 && mu <= n && base != 0;
      if (!finite)
         outcome = kFailed;
      else if (peak) {
         m[kBase] = base;
         m[kAmp] = amp;
         m[kMu] = mu;
         m[kSigma] = sigma;
         outcome = kFitted;
      }
   } else if (f && int(result) != -1) {
      outcome = kFailed; // the minimiser ran and did not converge
   }
   fCurve.GetListOfFunctions()->Delete();
   return outcome;
}
