// The fitting core: what one rocking curve tells. Start values and the "is
// there a peak" judgement (TPeakEstimate), the fast fit (TPeakFit), and the
// judgement of the fitted peak, with the curve's own FWHM and its integrated
// intensity above the fitted background. selkaro, the fitting stage and the
// picker all fit through here, so that a pixel is judged alike everywhere.
//
// A curve is n steps of equal width at increasing centres x (rocking steps,
// or microradians: every width and position comes back in the unit of x),
// contents y and, optionally, the variance of each content. Without a noise
// model the contents are counts (the Poisson likelihood) or, with variances,
// values fitted by chi-square; with a noise model the variances are the
// model's (see TNoiseModel). Steps whose content is not finite are left out.
//
// Status of a curve, the codes of the status map:
//   1 fitted         a peak inside the scan, resolved, above the contrast;
//   2 no peak        nothing above the noise: no counts, no peak that stands
//                    out of its noise, an amplitude below 5 of its errors, or
//                    a width below 0.4 step (a spike in one step);
//   3 below contrast a peak lower than the contrast (default 0.05) times the
//                    background under it: a halo, not the crystal;
//   4 not resolved   the half maximum is not crossed on both sides inside the
//                    scan (by the curve, or by the fitted peak), or the centre
//                    lies outside the scan: position and width are bounds
//                    (also where the fast fit follows such a hump out of the
//                    scan without converging: no general minimiser is asked);
//   5 failed         no convergence, or values that are not finite;
//   6 unphysical     a background under the pedestal by more than three of
//                    its errors (with the read noise, to which the pedestal
//                    is known), on counts without a dark taken off.
// Only fitted curves are given values in the fit maps. FWHM and integral are
// measured for every curve with a converged fit and a peak (1, 3, 4).
//
// An object is one worker's: it keeps scratch space between curves.
#ifndef MIROVAN_TCURVEFIT_H
#define MIROVAN_TCURVEFIT_H

#include "TNoiseModel.h"
#include "TPeakEstimate.h"
#include "TPeakFit.h"

#include <cmath>
#include <vector>

class TCurveFit {
public:
   enum EStatus { kFitted = 1, kNoPeak, kBelowContrast, kNotResolved, kFailed, kUnphysical };
   static constexpr int kNstatus = 6;
   // "fitted", "no peak", "below contrast", "not resolved", "failed", "unphysical".
   static const char *StatusName(int status);
   // The status map's title, its codes in it.
   static const char *StatusTitle();

   // The background under the peak: flat, or a straight line.
   enum EModel { kFlat, kLinear };
   static const char *ModelName(EModel m);
   // "flat" or "linear"; false for anything else.
   static bool ModelFromName(const char *name, EModel &m);

   // Parameters: base (the background at the peak's centre), amp, mu, sigma, and
   // the background's slope per unit of x (0 for the flat model).
   enum EPar { kBase, kAmp, kMu, kSigma, kSlope, kNpar };

   static constexpr double kDefaultContrast = 0.05;

   void SetModel(EModel m) { fModel = m; }
   EModel GetModel() const { return fModel; }
   void SetContrast(double c) { fContrast = c; }
   double GetContrast() const { return fContrast; }
   // The noise model of the camera (photon counts when none is set).
   void SetNoise(const TNoiseModel &noise) { fNoise = noise; }
   const TNoiseModel &GetNoise() const { return fNoise; }

   // Fits and judges one curve (x, y and variance of n steps; variance may be
   // null). The arrays must stay as they are until the next curve.
   EStatus Fit(int n, const double *x, const double *y, const double *variance = nullptr);
   // Takes the curve and its start values without fitting it (for a fit made
   // elsewhere and then judged): true when it is worth a fit, else the status
   // is "no peak".
   bool Estimate(int n, const double *x, const double *y, const double *variance = nullptr);

   // The last curve's judgement and fit.
   EStatus GetStatus() const { return fStatus; }
   // A fit converged: parameters and errors hold it (whatever the status).
   bool HasFit() const { return fHasFit; }
   const double *GetParameters() const { return fPar; }
   const double *GetErrors() const { return fErr; }
   // Chi-square of the fit (for counts the Poisson deviance) and its degrees of
   // freedom; 0 and 0 without a fit.
   double GetChi2() const { return fChi2; }
   int GetNdf() const { return fNdf; }
   // Full width at half maximum measured on the curve, and its integral above
   // the fitted background (contents x unit of x); 0 without a peak.
   double GetFwhm() const { return fFwhm; }
   double GetSum() const { return fSum; }
   // The fast fit did not converge on a curve that has a peak: a general
   // minimiser may do better (then Judge() its result).
   bool WantsMinimiser() const { return fWantsMinimiser; }
   int GetNevaluations() const { return fEvaluations; }
   // The start values (on the curve without its spikes).
   const TPeakEstimate &GetEstimate() const { return fStart; }
   // The moments of the curve as it came, as TPeakEstimate gives them.
   double GetMean() const { return fMean; }
   double GetRms() const { return fRms; }
   double GetMaximum() const { return fMaximum; }
   double GetMaximumX() const { return fMaximumX; }
   // The steps taken for spikes and left out of the fit (replaced by the mean
   // of their neighbours for counts, the FWHM and the integral).
   const std::vector<int> &GetSpikes() const { return fSpikes; }
   // The contents of the last curve as they are fitted: without its spikes.
   const double *GetContents() const { return fY; }
   // The variances the last fit went by (empty for counts without a model).
   const std::vector<double> &GetVariances() const { return fV; }

   // Judges a fit found elsewhere (par and err as GetParameters()) on the last
   // curve given to Fit(), and measures its FWHM and integral.
   EStatus Judge(const double *par, const double *err, double chi2, int ndf);

   // The FWHM of the curve's excess over the background base + slope (x - mu)
   // (finite steps only): the half-maximum crossings either side of its
   // highest step (a step more than twice as high as both its neighbours is a
   // spike and is passed over), interpolated between steps; 0 where the excess
   // has no maximum above 0 or does not fall to half of it on both sides.
   static double Fwhm(int n, const double *x, const double *y, double base, double slope, double mu);
   // The integral of that excess: the sum of contents less background, times
   // the step width.
   static double Integral(int n, const double *x, const double *y, double base, double slope, double mu);

private:
   EStatus Finish(EStatus status);
   EStatus Stopped(TPeakFit::EStatus status, const double *p) const;
   void Result(const double *p, const double *e, double *par, double *err, double &chi2, int &ndf) const;
   int Screen(const double *par, const double *err, bool &inside) const;
   void FindSpikes(const double *y, const double *v);
   bool Broad(const double *y, const double *v, int &status, double *start);
   void SaveMoments();
   bool Baseless(int n, const double *x, const double *y) const;

   EModel fModel = kFlat;
   double fContrast = kDefaultContrast;
   TNoiseModel fNoise;
   TPeakEstimate fStart;
   TPeakFit fFast;
   std::vector<double> fV, fW, fClean, fSmooth, fLow;
   std::vector<int> fSpikes;
   std::vector<double> fStepNoise; // for the spikes: each step's variance at its own content
   std::vector<int> fCandidates;
   double fMean = 0, fRms = 0, fMaximum = 0, fMaximumX = 0;
   int fN = 0;
   const double *fX = nullptr, *fY = nullptr;
   double fDx = 1;
   double fLo = 0, fHi = 0, fWidth = 0, fFloor = -INFINITY; // the fast fit's give-up range and level
   EStatus fStatus = kNoPeak;
   bool fHasFit = false, fWantsMinimiser = false, fSubtracted = false;
   int fEvaluations = 0, fNdf = 0;
   double fPar[kNpar] = {}, fErr[kNpar] = {};
   double fChi2 = 0, fFwhm = 0, fSum = 0;
};

#endif
