// A file in SPEC's convention: a file header (#F name, #E epoch, #D date and
// lines such as #C or #O0), then scans, each its #S line, #D date, #T count
// time, lines such as #P0 or #C, #N and #L of its columns, one line per point
// and an empty line. The scan data files beside TIFF frames, and scan logs.
#ifndef MIROVAN_TSPECWRITER_H
#define MIROVAN_TSPECWRITER_H

#include "TString.h"

#include <vector>

class TSpecWriter {
public:
   TSpecWriter(const TString &name, long epoch, const TString &date, const std::vector<TString> &lines);

   // `points`: each point's values, formatted, separated by spaces.
   void AddScan(const TString &header, const TString &date, double time, const std::vector<TString> &lines,
                const std::vector<TString> &labels, const std::vector<TString> &points);

   const TString &GetName() const { return fName; }
   const TString &GetText() const { return fText; }
   // Writes the text to the file; false (and GetError()) when that failed.
   bool Write();
   const TString &GetError() const { return fError; }

private:
   TString fName, fText, fError;
};

#endif
