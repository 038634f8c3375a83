// The noise of a camera's counts: ADU = gain x photons + pedestal + read
// noise, so that a content at level L (in ADU) has the variance
//    V(L) = offset + gain x L,   offset = read noise^2 - gain x pedestal,
// and never less than the read noise's own variance. Photon counts are the
// case gain 1, pedestal 0, no read noise, and are fitted by the Poisson
// likelihood; anything else by chi-square with these variances.
//
// Estimate() finds the model from curves of the scan itself: every curve's
// lower half (its steps at or below its median: the baseline, or the whole
// curve where there is no peak) gives a level and a variance, the variance from
// the differences of neighbouring steps, which the slow change of a rocking
// curve hardly touches; the variance against the level over many curves is a
// line whose slope is the gain. The pedestal is at most the level of the
// darkest curves (a slit's shadow, the frame around the crystal) and at least
// where that line comes to 0: it is taken as the lower of the two. Where the levels do
// not spread enough for a slope, or the slope is not positive, the model is the
// curves' own dispersion: one variance for every step, the errors of each fit
// scaled by its own chi-square per degree of freedom.
#ifndef MIROVAN_TNOISEMODEL_H
#define MIROVAN_TNOISEMODEL_H

#include <string>
#include <vector>

class TNoiseModel {
public:
   enum EKind {
      kPoisson,   // photon counts: the likelihood, as without a model
      kCamera,    // V(L) = offset + gain x L
      kDispersion // a variance the same for every step; errors scaled by each fit's chi-square
   };

   // Photon counts.
   TNoiseModel() = default;

   // From `curves` curves of n steps each, one after the other in y. A gain
   // above 0 is taken as given (ADU per photon) and only the offset is found.
   // `subtracted`: a dark was taken off the curves (their pedestal is then 0,
   // and levels below it are no fault).
   static TNoiseModel Estimate(int curves, int n, const double *y, double gain = 0, bool subtracted = false);
   // A camera of known gain, pedestal and read noise (ADU).
   static TNoiseModel Camera(double gain, double pedestal, double readNoise, bool subtracted = false);

   EKind GetKind() const { return fKind; }
   bool IsPoisson() const { return fKind == kPoisson; }
   bool IsScaled() const { return fKind == kDispersion; }
   bool IsSubtracted() const { return fSubtracted; }
   // Gain in ADU per photon (1 for counts; 0 where unknown), pedestal (a lower
   // bound) and read noise (an upper bound) in ADU, the variance at level 0.
   double GetGain() const { return fGain; }
   double GetPedestal() const { return fPedestal; }
   double GetReadNoise() const { return fReadNoise; }
   double GetOffset() const { return fOffset; }
   bool IsGainGiven() const { return fGainGiven; }
   // Curves the estimate went by.
   int GetCurves() const { return fCurves; }

   // The variance of a content at `level`.
   double Variance(double level) const
   {
      const double v = fOffset + fGain * level;
      return v > fFloor ? v : fFloor;
   }
   // Variances of the n contents of a curve, each taken at the mean of three
   // neighbouring contents: a variance from the content itself would weigh
   // the steps that fell low more, and pull a fit down. Contents that are not
   // finite get 0 (left out).
   void Variances(int n, const double *y, double *variance) const;

   // One line for a summary: what was found, and how it is used.
   std::string Describe() const;
   // The model as the analysis file records it ("camera gain 2.5 offset
   // -6464 pedestal 2600 readnoise 6 floor 36 subtracted 0 given 0 curves
   // 1920"), and back; false for a text that is not one.
   std::string Encode() const;
   static bool Decode(const std::string &text, TNoiseModel &m);

private:
   EKind fKind = kPoisson;
   double fGain = 1, fPedestal = 0, fReadNoise = 0, fOffset = 0, fFloor = 0;
   bool fGainGiven = false, fSubtracted = false;
   int fCurves = 0;
};

#endif
