// What the title of a scan says, in the forms that beamline control systems
// write (the title of an HDF5 scan entry, the header of a SPEC scan):
//   fscan MOTOR START STEP POINTS TIME
//   ascan MOTOR START END INTERVALS TIME   (also dscan, lup: relative positions)
//   a2scan MOTOR START END MOTOR2 START2 END2 INTERVALS TIME   (also d2scan)
// and the two-motor scans, a frame at every pair of steps:
//   fscan2d SLOW START STEP POINTS FAST START STEP POINTS TIME
//   amesh FAST START END INTERVALS SLOW START END INTERVALS TIME   (also dmesh, mesh)
// Only the motors, the numbers of points and the count time are taken from
// it: the recorded positions, not the nominal ones, calibrate the scan (and
// tell which motor of a two-motor scan moved fastest; the title's order is
// only a hint).
#ifndef MIROVAN_TSCANTITLE_H
#define MIROVAN_TSCANTITLE_H

#include "TString.h"

class TScanTitle {
public:
   explicit TScanTitle(const TString &title);

   // True when the title is one of the one-motor forms above.
   bool IsKnown() const { return fPoints >= 0; }
   // True when it is one of the two-motor forms.
   bool IsTwoMotor() const { return !fMotors[1].IsNull(); }
   const TString &GetType() const { return fType; }
   const TString &GetMotor() const { return fMotor; } // of a one-motor scan
   int GetPoints() const { return fPoints; }          // -1 when unknown
   double GetTime() const { return fTime; }           // 0 when unknown
   // A two-motor scan's motors in the title's order, their points, and
   // which of them (0 or 1) the title's form moves fastest.
   const TString &GetMotor(int i) const { return fMotors[i]; }
   int GetPoints(int i) const { return fSteps[i]; }
   int GetFast() const { return fFast; }

private:
   TString fType, fMotor, fMotors[2];
   int fPoints = -1, fSteps[2] = {-1, -1}, fFast = 0;
   double fTime = 0;
};

#endif
