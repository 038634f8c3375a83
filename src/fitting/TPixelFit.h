// The fitting stage: one pixel rocking curve, counts per rocking step, becomes
// the eight values that the analysis file's maps hold for that pixel.
//
// Values are in rocking steps (abscissa 0 ... n, step b at b + 0.5) and counts:
//   base, amp, mu, sigma  the fitted Gaussian peak on a flat baseline, where the
//                         fit found a real peak inside the scan; 0 otherwise,
//                         which the analysis library's quality cut rejects;
//   mean, rms, max, peak  the curve's own moments, its highest content and the
//                         centre of the step that holds it; 0 for a curve
//                         without counts.
// Steps whose content is not a finite number are left out of all of them.
//
// The peak is fitted by TPeakFit, from the start values and with the objective
// that selkaro's FitRC takes for the same curve (TPeakEstimate), so that both
// find the same minimum; where the fast fit does not converge, FitRC's Minuit2
// fit takes over. A fit drawn below a quarter step or beyond the scan's width
// (a spike in one step, a bump on a sloping baseline) ends as no peak without
// Minuit2, since no peak there is kept.
//
// A fitter object is one worker's: it keeps a curve and fitters of its own, so
// several may run on different threads at once.
#ifndef MIROVAN_TPIXELFIT_H
#define MIROVAN_TPIXELFIT_H

#include "TH1D.h"

#include "TPeakEstimate.h"
#include "TPeakFit.h"
#include "selkaro.h"

#include <vector>

class TPixelFit {
public:
   // The eight maps, in the order in which every stage and the library take them.
   enum EMap { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak, kNmaps };
   static const char *const kMapNames[kNmaps];
   static const char *const kMapTitles[kNmaps];

   // What became of a pixel: a peak fitted and kept, no peak worth a fit
   // (no counts at all, or nothing that stands out of the noise inside the scan),
   // or a fit that did not converge to finite values.
   enum EOutcome { kFitted, kNoPeak, kFailed };

   // How the peak is fitted: the fast fit (with Minuit2 where it does not
   // converge), or always through TH1::Fit with Minuit2 as selkaro's FitRC does,
   // the reference the fast fit is measured against.
   enum EMethod { kFast, kMinuit2 };

   explicit TPixelFit(int nsteps);

   // Fills values[kNmaps] from counts[nsteps]. Counts are Poisson; a curve that
   // is not plain counts (a dark frame subtracted, say) comes with the variance
   // of each step, variance[nsteps], and is fitted by weighted least squares.
   EOutcome Fit(const double *counts, double *values, const double *variance = nullptr);

   int GetNsteps() const { return fNsteps; }
   void SetMethod(EMethod method) { fMethod = method; }
   EMethod GetMethod() const { return fMethod; }

   // The last curve's fit, whether its peak was kept or not: true when a fit ran
   // and converged; then GetParameters() and GetErrors() hold base, amp, mu and
   // sigma and their errors.
   bool HasFit() const { return fHasFit; }
   const double *GetParameters() const { return fPar; }
   const double *GetErrors() const { return fErr; }
   // True when the last curve went to Minuit2 because the fast fit did not
   // converge.
   bool UsedMinuit2() const { return fUsedMinuit2; }
   // Evaluations of the objective the fast fit took on the last curve (0 when
   // it did not fit).
   int GetNevaluations() const { return fEvaluations; }

private:
   EOutcome FitMinuit2(const double *counts, double *values, const double *variance, bool moments);
   EOutcome Keep(double *values);
   bool Baseless(const double *counts) const;

   int fNsteps;
   EMethod fMethod = kFast;
   std::vector<double> fX, fWeights; // step centres; chi-square weights
   TPeakEstimate fStart;
   TPeakFit fFast;
   TH1D fCurve;
   selkaro fFitter{nullptr};
   bool fHasFit = false, fUsedMinuit2 = false;
   int fEvaluations = 0;
   double fPar[4] = {}, fErr[4] = {};
};

#endif
