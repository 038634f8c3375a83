// The fitting stage: one pixel rocking curve, counts per rocking step, becomes
// the values that the analysis file's maps hold for that pixel.
//
// Values are in rocking steps (abscissa 0 ... n, step b at b + 0.5) and counts:
//   base, amp, mu, sigma  the fitted peak (base: the background under its
//                         centre), where the curve's status is "fitted"; 0
//                         otherwise, which the analysis library's quality cut
//                         rejects;
//   mean, rms, max, peak  the curve's own moments, its highest content and the
//                         centre of the step that holds it; 0 for a curve
//                         without counts;
//   status                TCurveFit's code (1 fitted ... 6 unphysical);
//   fwhm, sum             the FWHM measured on the curve above the fitted
//                         background, in steps (0 where the curve does not
//                         come down to half maximum on both sides), and the
//                         integrated intensity above it, counts x steps;
//                         where the status is "fitted", 0 elsewhere.
// Steps whose content is not a finite number are left out of all of them.
//
// The peak is fitted and judged by TCurveFit (the fast fit); where the fast fit
// does not converge on a curve with a peak, selkaro's Minuit2 fit takes over
// (flat background; with the linear background a Minuit2 fit of that model),
// and TCurveFit judges its result.
//
// A fitter object is one worker's: it keeps a curve and fitters of its own, so
// several may run on different threads at once.
#ifndef MIROVAN_TPIXELFIT_H
#define MIROVAN_TPIXELFIT_H

#include "TH1D.h"

#include "TCurveFit.h"
#include "selkaro.h"

#include <vector>

class TPixelFit {
public:
   // The maps, in the order in which every stage and the library take them:
   // the eight, then the status, FWHM and integral maps.
   enum EMap { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak, kStatus, kFwhm, kSum, kNmaps };
   static const char *const kMapNames[kNmaps];
   static const char *const kMapTitles[kNmaps];

   // What became of a pixel: TCurveFit's status.
   using EOutcome = TCurveFit::EStatus;
   static constexpr EOutcome kFitted = TCurveFit::kFitted, kNoPeak = TCurveFit::kNoPeak,
                             kBelowContrast = TCurveFit::kBelowContrast, kNotResolved = TCurveFit::kNotResolved,
                             kFailed = TCurveFit::kFailed, kUnphysical = TCurveFit::kUnphysical;

   // How the peak is fitted: the fast fit (with Minuit2 where it does not
   // converge), or always through TH1::Fit with Minuit2 as selkaro's FitRC does,
   // the reference the fast fit is measured against.
   enum EMethod { kFast, kMinuit2 };

   explicit TPixelFit(int nsteps);

   // Fills values[kNmaps] from counts[nsteps]. Without a noise model counts are
   // Poisson, and a curve that is not plain counts (a dark frame subtracted,
   // say) comes with the variance of each step, variance[nsteps], and is
   // fitted by weighted least squares; with a camera's noise model its
   // variances are the model's.
   EOutcome Fit(const double *counts, double *values, const double *variance = nullptr);

   int GetNsteps() const { return fNsteps; }
   void SetMethod(EMethod method) { fMethod = method; }
   EMethod GetMethod() const { return fMethod; }
   // The model, the contrast and the noise model (see TCurveFit).
   void SetModel(TCurveFit::EModel m) { fCore.SetModel(m); }
   void SetContrast(double c) { fCore.SetContrast(c); }
   void SetNoise(const TNoiseModel &noise) { fCore.SetNoise(noise); }
   const TCurveFit &GetCore() const { return fCore; }

   // The last curve's fit, whether its peak was kept or not: true when a fit ran
   // and converged; then GetParameters() and GetErrors() hold base, amp, mu,
   // sigma and slope and their errors.
   bool HasFit() const { return fCore.HasFit(); }
   const double *GetParameters() const { return fCore.GetParameters(); }
   const double *GetErrors() const { return fCore.GetErrors(); }
   // True when the last curve went to Minuit2 because the fast fit did not
   // converge.
   bool UsedMinuit2() const { return fUsedMinuit2; }
   // Evaluations of the objective the fast fit took on the last curve (0 when
   // it did not fit).
   int GetNevaluations() const { return fCore.GetNevaluations(); }

private:
   EOutcome FitMinuit2(const double *counts, double *values, const double *variance, bool moments);
   EOutcome Keep(EOutcome status, double *values);

   int fNsteps;
   EMethod fMethod = kFast;
   std::vector<double> fX; // step centres
   TCurveFit fCore;
   TH1D fCurve;
   selkaro fFitter{nullptr};
   bool fUsedMinuit2 = false;
};

#endif
