/*
 * Checks a motor's positions and reduces them to the ends, direction and step statistics of the
 * axis. Set refuses too few frames or positions, values that are not finite, and steps that turn
 * back or stand still. It computes the figures after these checks.
 */
#include "TScanAxis.h"

#include <algorithm>
#include <cmath>

bool TScanAxis::Set(const std::vector<double> &positions, int frames, const TString &motor)
{
   if (frames <= 0)
      return Fail("the scan holds no frames");
   if (frames < 2)
      return Fail("the scan holds a single frame; a rocking scan needs at least two");
   if (static_cast<int>(positions.size()) < frames)
      return Fail(TString::Format("fewer recorded positions of %s (%zu) than frames (%d)", motor.Data(),
                                  positions.size(), frames));
   for (int i = 0; i < frames; ++i)
      if (!std::isfinite(positions[i]))
         return Fail(TString::Format("recorded position %d of %s is not a number (%g)", i + 1, motor.Data(),
                                     positions[i]));
   // The first pair fixes the direction for all later steps. An equal first pair reads as not
   // reversed, and its step of 0 then fails the loop.
   fReversed = positions[1] < positions[0];
   for (int i = 1; i < frames; ++i) {
      const double step = positions[i] - positions[i - 1];
      if (!(fReversed ? step < 0 : step > 0))
         return Fail(TString::Format("the recorded positions of %s do not run one way: %.9g at point %d follows "
                                     "%.9g",
                                     motor.Data(), positions[i], i + 1, positions[i - 1]));
   }
   fPoints = frames;
   fStart = std::min(positions[0], positions[frames - 1]);
   fEnd = std::max(positions[0], positions[frames - 1]);
   // GetStep reads fPoints, fStart and fEnd, so they must be set by now. Positions 0, 1, 3 give a
   // mean of 1.5 and an r.m.s. of 0.5.
   const double mean = GetStep();
   double sum2 = 0;
   fMinStep = fMaxStep = std::fabs(positions[1] - positions[0]);
   for (int i = 1; i < frames; ++i) {
      const double step = std::fabs(positions[i] - positions[i - 1]);
      fMinStep = std::min(fMinStep, step);
      fMaxStep = std::max(fMaxStep, step);
      sum2 += (step - mean) * (step - mean);
   }
   fStepRms = std::sqrt(sum2 / (frames - 1));
   return true;
}
