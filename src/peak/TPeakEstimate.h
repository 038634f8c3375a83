// Start values for a Gaussian peak on a flat baseline, taken from a curve
// itself, and the judgement whether the curve has a peak worth a fit; on the
// way, the curve's own moments.
//
// selkaro's FitRC and the fitting stage's fast fit both start from here, so
// that they fit the same curves, from the same place, with the same objective.
// A curve is given as n points at increasing abscissae x (the centres of its
// steps), contents y, and optionally the variance of each content; without
// variances a content's error is taken as the square root of its magnitude, as
// a histogram without stored errors has it. Points whose content is not finite
// are left out of everything.
//
// An object keeps its scratch space between curves: one per thread.
#ifndef SELKARO_TPEAKESTIMATE_H
#define SELKARO_TPEAKESTIMATE_H

#include <vector>

class TPeakEstimate {
public:
   // Judges the curve and fills the start values. width is the step width: the
   // narrowest start width is half of it. Returns IsFittable().
   bool Estimate(int n, const double *x, const double *y, const double *variance, double width);

   // The curve's own moments over its finite points, as TH1 computes them (0
   // where the contents sum to 0), its highest content and where it is (the
   // first such point).
   double GetMean() const { return fMean; }
   double GetRms() const { return fRms; }
   double GetMaximum() const { return fMaximum; }
   double GetMaximumX() const { return fMaximumX; }
   // Those four alone, for a curve that is not to be estimated (the same
   // figures as Estimate() gives for it): mean, rms, maximum and its x.
   static void Moments(int n, const double *x, const double *y, double (&moments)[4]);

   // A straight background rather than a flat one: its slope is taken from
   // the points clear of the peak.
   void SetLinear(bool linear) { fLinear = linear; }

   // Start values: baseline (under the peak's centre), amplitude over it,
   // centre and width of the peak, and the baseline's slope (0 when flat).
   double GetBase() const { return fBase; }
   double GetSlope() const { return fSlope; }
   double GetAmp() const { return fAmp; }
   double GetMu() const { return fMu; }
   double GetSigma() const { return fSigma; }
   // Excess over the baseline within a width of the peak, in units of its error
   // (infinite where the errors there are all zero, 0 without an excess).
   double GetSignificance() const { return fSignificance; }
   // How far the curve (its mean of three) falls from the peak towards the
   // low (side 0) and the high end of the scan, as a fraction of the peak's
   // height over the lower quartile; 0.5 or more where it crosses half height.
   double GetDrop(int side) const { return fDrop[side]; }

   // Counting data: no variances given and every finite content a whole number
   // of at least 0.
   bool IsCounts() const { return fCounts; }
   // Counts on a baseline are fitted by the Poisson likelihood over every
   // finite point; anything else by chi-square over the points with an error.
   bool IsLikelihood() const { return fLikelihood; }
   // Worth a fit: content somewhere, at least four points to fit, a step of
   // positive width, finite start values, and, where the errors are real
   // (counts, or variances given), a peak that stands out of its noise.
   bool IsFittable() const { return fFittable; }

   // A peak must stand this many standard deviations of its own noise above the
   // baseline to be fitted.
   static constexpr double kMinSignificance = 3.5;

private:
   bool Scan(int m, const double *x, const double *y, const double *variance);
   double Quantile(int m, const double *y, int k);
   void ClearTally();

   double fMean = 0, fRms = 0, fMaximum = 0, fMaximumX = 0;
   double fBase = 0, fAmp = 0, fMu = 0, fSigma = 0, fSignificance = 0, fSlope = 0;
   double fDrop[2] = {0, 0};
   bool fLinear = false;
   bool fCounts = false, fWhole = false, fLikelihood = false, fFittable = false;
   std::vector<double> fX, fY, fV; // the finite points, where some are not
   std::vector<double> fWork;      // for the lower quartile
   std::vector<int> fTally;        // the same, for whole numbers
   double fOrigin = 0;             // the value of the tally's first entry
   int fUnder = 0;                 // points below it
   int fTop = -1;                  // the highest entry tallied
   double fTotal = 0, fHighest = 0;
   int fErrors = 0, fPeak = 0;
};

#endif
