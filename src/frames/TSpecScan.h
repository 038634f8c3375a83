// One scan of a data file in the SPEC convention: its header line
// "#S N TITLE", its column labels "#L A  B  C" (separated by two spaces, as
// labels may hold one; by one space when that gives as many labels as there
// are columns) and its data lines, one per point; MCA lines ("@A ...", with
// their continuations) are not data. The rocking motor is the one the title
// names (TScanTitle), or given; its column holds the recorded positions, and a
// data line too short to hold it is an error.
#ifndef MIROVAN_TSPECSCAN_H
#define MIROVAN_TSPECSCAN_H

#include "TString.h"

#include <vector>

class TSpecScan {
public:
   // True when the file has a scan header among its first lines.
   static bool IsSpec(const TString &file);

   // scan < 0 takes the only scan of the file; an empty motor the title's.
   bool Open(const TString &file, int scan, const TString &motor);

   int GetScanNumber() const { return fScan; }
   const TString &GetTitle() const { return fTitle; }
   const TString &GetMotor() const { return fMotor; }
   const std::vector<double> &GetPositions() const { return fPositions; }
   const TString &GetError() const { return fError; }

private:
   bool Fail(const TString &what);

   TString fName, fTitle, fMotor, fError;
   int fScan = -1;
   std::vector<double> fPositions;
};

#endif
