// Analysis files (rcsim's, rcfit's) read back through ROOT, and the crystal
// that rcsim simulates, as its documentation gives it.
#ifndef MIROVAN_TESTS_ANALYSIS_H
#define MIROVAN_TESTS_ANALYSIS_H

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFile;
class TH1D;
class TH2D;
class TTree;

enum { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak };

// An analysis file opened for reading: the tree with its curve, and the maps.
struct AnalysisFile {
   std::unique_ptr<TFile> file;
   TTree *tree = nullptr;
   TH1D *curve = nullptr;
   std::array<TH2D *, 8> maps{};

   explicit AnalysisFile(const std::string &path);
   ~AnalysisFile();
   bool Ok() const;
   double At(int map, int ix, int iy) const;
   // The curve of map pixel (ix, iy), bin by bin.
   std::vector<double> Curve(int ix, int iy);
};

// How many values of two analysis files differ (curve bins, map bins); a
// negative number when their shapes differ or one cannot be read.
long Differences(const std::string &a, const std::string &b);

// rcsim's crystal, pixel (ix, iy) of nx x ny.
namespace rcsim {
const double kStepDegrees = 0.0000286;
const double kUradPerStep = kStepDegrees * 0.017453292519943295 * 1e6;
bool InShadow(int nx, int ix);
bool InCrystal(int nx, int ny, int ix, int iy);
bool Damaged(int nx, int ny, int ix, int iy);
// The simulated peak: baseline and height in counts, position and width in
// rocking steps of a scan of `steps`.
struct Peak {
   double base, amp, mu, sigma;
};
Peak Truth(int nx, int ny, int steps, int ix, int iy);

// How far a fit of rcsim's crystal lies from its truth where the crystal is
// sound (clear of the damaged disc and of the boundary's columns): the 95th
// percentiles of |mu - truth| in steps and of the relative errors of sigma,
// amp and base, over `pixels` pixels, `unfitted` of them without a fit.
// Counts are ADU of `gain` per photon on a `pedestal`; `scale`, when given,
// scales each pixel's height, and pixels it scales below 0.6 are left out.
struct Errors {
   std::size_t pixels = 0, unfitted = 0;
   double mu = 0, sigma = 0, amp = 0, base = 0;
};
Errors SoundCrystalErrors(const AnalysisFile &a, int nx, int ny, int steps, double gain = 1, double pedestal = 0,
                          const std::function<double(int ix, int iy)> &scale = nullptr);
// Success when at least `pixels` pixels were compared, all of them fitted,
// within the fitting stage's tolerances: mu within 0.3 steps, sigma within
// 5 %, amp 10 %, base 25 %.
testing::AssertionResult NearTruth(const Errors &e, std::size_t pixels);
} // namespace rcsim

#endif
