// The grid of a two-motor scan, found from the recorded positions of both
// motors: a frame was taken at every pair of steps, one motor moving fast
// (every frame), the other slowly (once a row), in rows that may run back
// and forth (zig-zag). The positions of each motor fall into steps: groups
// of nearly equal positions, told apart by gaps that are wider than twice the
// spread within any group; a motor whose groups would leave the grid less
// than half full only jittered and has one step. A frame's step of each
// motor is read from its own recorded positions, so neither the frames'
// order nor the rows' direction is assumed.
//
// From the grid come the frames of a rocking scan in one motor: the frames
// of each of its steps summed over every step of the other motor, or those
// taken at one step of the other motor.
#ifndef MIROVAN_TSCANGRID_H
#define MIROVAN_TSCANGRID_H

#include "TString.h"

#include <vector>

class TScanGrid {
public:
   // The two motors' recorded positions, one per frame; only the frames in
   // `frames` are taken (all of the first `count` when it is empty).
   // `hintFast` (0 or 1) decides which motor is the fast one when the
   // positions cannot tell. On failure GetError() says why, naming the motors.
   bool Set(const TString motors[2], const std::vector<double> positions[2], int count,
            const std::vector<int> &frames, int hintFast);

   const TString &GetMotor(int i) const { return fMotors[i]; }
   int GetSteps(int i) const { return static_cast<int>(fLevels[i].size()); }
   // The mean recorded position of step k of motor i (steps in increasing position).
   double GetStep(int i, int k) const { return fLevels[i][k]; }
   int GetFast() const { return fFast; }
   bool IsZigZag() const { return fZigZag; }
   // The index (0 or 1) of a motor by its name, -1 when it is neither.
   int Find(const TString &motor) const;

   // The rocking scan in motor `rocking`: for each of its steps the frames
   // that make it (`groups`, in the order of the file) and its position.
   // Summed over the other motor: every step of it at which a whole line
   // of the rocking motor was recorded; `dropped` counts the others.
   bool Sum(int rocking, std::vector<std::vector<int>> &groups, std::vector<double> &positions, int &dropped);
   // At the other motor's step nearest `value` (its index into `step`): one
   // frame for each rocking step recorded there, at its recorded position.
   bool At(int rocking, double value, std::vector<std::vector<int>> &groups, std::vector<double> &positions,
           int &step);

   const TString &GetError() const { return fError; }

private:
   bool Fail(const TString &what)
   {
      fError = what;
      return false;
   }

   TString fMotors[2];
   std::vector<double> fLevels[2];   // mean position of each step
   std::vector<int> fFrames;         // the frames taken
   std::vector<int> fIndex[2];       // each taken frame's step of each motor
   std::vector<double> fPositions[2]; // each taken frame's recorded positions
   int fFast = 0;
   bool fZigZag = false;
   TString fError;
};

#endif
