// The rocking axis of a scan from the motor's recorded positions, one per
// frame: they must be numbers and run one way, strictly. A scan recorded with
// decreasing positions is read with its frames reversed, so that curves run
// upwards in angle. Recorded steps are uneven; the scan's step is their mean,
// (end - start) / intervals with intervals = points - 1, and their spread is
// reported.
#ifndef MIROVAN_TSCANAXIS_H
#define MIROVAN_TSCANAXIS_H

#include "TString.h"

#include <vector>

class TScanAxis {
public:
   // Positions beyond the number of frames are left out. On failure GetError()
   // says what is wrong (without the file name).
   bool Set(const std::vector<double> &positions, int frames, const TString &motor);

   int GetPoints() const { return fPoints; }
   int GetIntervals() const { return fPoints - 1; }
   bool IsReversed() const { return fReversed; }
   double GetStart() const { return fStart; } // the lowest position
   double GetEnd() const { return fEnd; }     // the highest
   double GetStep() const { return (fEnd - fStart) / (fPoints - 1); }
   double GetMinStep() const { return fMinStep; }
   double GetMaxStep() const { return fMaxStep; }
   double GetStepRms() const { return fStepRms; } // r.m.s. of the steps about their mean
   const TString &GetError() const { return fError; }

private:
   bool Fail(const TString &what)
   {
      fError = what;
      return false;
   }

   int fPoints = 0;
   bool fReversed = false;
   double fStart = 0, fEnd = 0, fMinStep = 0, fMaxStep = 0, fStepRms = 0;
   TString fError;
};

#endif
