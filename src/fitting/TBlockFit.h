// The parallel fit of a whole region, a block of rows at a time: pixel curves
// come in by blocks of map rows, every curve goes through TPixelFit on worker
// threads, and the fitted blocks go out in row order.
//
// Three blocks are in flight at once: the next one is being filled (read from
// frames, or simulated) on a thread of its own while the workers fit the
// current one and the calling thread takes the one before (writes it out).
// Memory is three blocks, whatever the number of rows. Each curve's values
// depend on that curve alone, so the output is the same for any number of
// threads.
#ifndef MIROVAN_TBLOCKFIT_H
#define MIROVAN_TBLOCKFIT_H

#include "TPixelFit.h"

#include "TString.h"

#include <functional>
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

   TBlockFit(int nx, int ny, int nsteps, int blockRows, int threads, bool variance);

   // True when every block was filled and taken.
   bool Run(const Fill &fill, const Take &take, const Progress &progress = nullptr);

   int GetBlockRows() const { return fBlockRows; }
   // Pixels of each outcome over the run.
   long GetCount(TPixelFit::EOutcome o) const { return fCount[o]; }
   // "N pixels: F fitted, P without a peak, X failed"
   TString Summary() const;

private:
   void FitBlock(TBlock &b);

   int fNx, fNy, fNsteps, fBlockRows;
   bool fVariance;
   std::vector<TPixelFit> fFits; // one per worker thread
   long fCount[3] = {0, 0, 0};
};

#endif
