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
// A fitter object is one worker's: it keeps a curve and a fitter of its own, so
// several may run on different threads at once.
#ifndef MIROVAN_TPIXELFIT_H
#define MIROVAN_TPIXELFIT_H

#include "TH1D.h"

#include "selkaro.h"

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

   explicit TPixelFit(int nsteps);

   // Fills values[kNmaps] from counts[nsteps]. Counts are Poisson; a curve that
   // is not plain counts (a dark frame subtracted, say) comes with the variance
   // of each step, variance[nsteps], and is fitted by weighted least squares.
   EOutcome Fit(const double *counts, double *values, const double *variance = nullptr);

   int GetNsteps() const { return fNsteps; }

private:
   int fNsteps;
   TH1D fCurve;
   selkaro fFitter{nullptr};
};

#endif
