// What the title of a scan says, in the forms that beamline control systems
// write (the title of an HDF5 scan entry, the header of a SPEC scan):
//   fscan MOTOR START STEP POINTS TIME
//   ascan MOTOR START END INTERVALS TIME   (also dscan, lup: relative positions)
//   a2scan MOTOR START END MOTOR2 START2 END2 INTERVALS TIME   (also d2scan)
// Only the rocking motor, the number of points and the count time are taken
// from it: the recorded positions, not the nominal ones, calibrate the scan.
#ifndef MIROVAN_TSCANTITLE_H
#define MIROVAN_TSCANTITLE_H

#include "TString.h"

class TScanTitle {
public:
   explicit TScanTitle(const TString &title);

   // True when the title is one of the forms above.
   bool IsKnown() const { return fPoints >= 0; }
   const TString &GetType() const { return fType; }
   const TString &GetMotor() const { return fMotor; }
   int GetPoints() const { return fPoints; }  // -1 when unknown
   double GetTime() const { return fTime; }   // 0 when unknown

private:
   TString fType, fMotor;
   int fPoints = -1;
   double fTime = 0;
};

#endif
