// The parallel fit of a whole region, a block of rows at a time: pixel curves
// come in by blocks of map rows, every curve goes through TPixelFit on worker
// threads, and the fitted blocks go out in row order.
//
// Before the first block, the noise model of the camera is found from a
// sample of rows (two runs of 8, a third and two thirds up the region;
// TNoiseModel::Estimate; the gain may be given), filled by the same Fill as
// the blocks: the rows are the same whatever the block height, so the output
// does not depend on it. The first block is filled while the model is found,
// and fitted while the second is filled, before the first take.
//
// Three blocks are in flight at once: the next one is being filled (read from
// frames, or simulated) on a thread of its own while the workers fit the
// current one and the calling thread takes the one before (writes it out).
// Memory is three blocks, whatever the number of rows. Each curve's values
// depend on that curve and the noise model alone, so the output is the same
// for any number of threads.
#ifndef MIROVAN_TBLOCKFIT_H
#define MIROVAN_TBLOCKFIT_H

#include "TPixelFit.h"

#include "TString.h"

#include <functional>
#include <utility>
#include <vector>

class TBlockFit {
public:
   // Map rows fRow0 .. fRow0 + fRows - 1 (counted from 1) of nx pixels each;
   // pixel p of the block is column p % nx + 1 of row fRow0 + p / nx.
   struct TBlock {
      int fRow0 = 1, fRows = 0;
      std::vector<double> fCounts;          // pixels x nsteps: the curves
      std::vector<double> fVariance;        // the same, when the curves are not plain counts; else empty
      std::vector<double> fValues;          // pixels x kNmaps: the fit, in TPixelFit's order
      std::vector<unsigned char> fOutcome;  // pixels: TPixelFit::EOutcome
   };
   // Fill: the counts (and the variance) of the block's rows; false stops the run.
   // Take: a fitted block, in row order; false stops the run.
   using Fill = std::function<bool(TBlock &)>;
   using Take = std::function<bool(const TBlock &)>;
   // Progress: rows fitted so far, after each block.
   using Progress = std::function<void(int rows)>;

   // `variance`: the curves come with variances (a dark taken off).
   TBlockFit(int nx, int ny, int nsteps, int blockRows, int threads, bool variance);

   // The background model of the stage unless one is chosen: the curves of real
   // scans run past the scan's ends on sloping backgrounds (see the README).
   static constexpr TCurveFit::EModel kDefaultModel = TCurveFit::kLinear;
   // The background model and the contrast of every pixel's fit.
   void SetModel(TCurveFit::EModel m) { fModel = m; }
   TCurveFit::EModel GetModel() const { return fModel; }
   void SetContrast(double c) { fContrast = c; }
   double GetContrast() const { return fContrast; }
   // The camera's gain in ADU per photon; 0 (default): found from the data.
   void SetGain(double gain) { fGain = gain; }
   // Work for the fit's workers once a block has no pixels left to hand out:
   // such as writing the block before (TAnalysisFile::Help), which runs meanwhile.
   void SetHelp(const std::function<void()> &help) { fHelp = help; }

   // True when every block was filled and taken. `meanwhile`: work for the
   // calling thread (what its takes will need) while the noise sample is read
   // on a thread of its own.
   bool Run(const Fill &fill, const Take &take, const Progress &progress = nullptr,
            const std::function<void()> &meanwhile = nullptr);

   int GetBlockRows() const { return fBlockRows; }
   // The noise model the run went by (after Run).
   const TNoiseModel &GetNoise() const { return fNoise; }
   // Pixels of each outcome over the run.
   long GetCount(TPixelFit::EOutcome o) const { return fCount[o]; }
   // Pixels that went to Minuit2.
   long GetMinuit2() const { return fMinuit2; }
   // "N pixels: F fitted, P without a peak, C below contrast, R not resolved,
   // X failed, U unphysical"
   TString Summary() const;
   // The map rows of the noise sample: runs (first row, rows).
   static std::vector<std::pair<int, int>> SampleRows(int ny);

private:
   // The noise sample's curves, filled as blocks are; the noise model found
   // from them and a fit for each worker.
   bool ReadSample(const Fill &fill, std::vector<double> &sample, int &curves);
   void MakeFits(const std::vector<double> &sample, int curves);
   void FitBlock(TBlock &b);

   int fNx, fNy, fNsteps, fBlockRows, fThreads;
   bool fVariance;
   TCurveFit::EModel fModel = kDefaultModel;
   double fContrast = TCurveFit::kDefaultContrast, fGain = 0;
   TNoiseModel fNoise;
   std::vector<TPixelFit> fFits; // one per worker thread
   std::function<void()> fHelp;
   long fCount[TCurveFit::kNstatus + 1] = {};
   long fMinuit2 = 0;
};

#endif
