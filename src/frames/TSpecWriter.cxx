/*
 * Builds the text of a SPEC file in memory, the file header first and then the scans in the order
 * of the AddScan() calls; nothing reaches the disk before Write().
 */
#include "TSpecWriter.h"

#include "TSystem.h"

#include <fstream>

TSpecWriter::TSpecWriter(const TString &name, long epoch, const TString &date, const std::vector<TString> &lines)
   : fName(name)
{
   fText = TString::Format("#F %s\n#E %ld\n#D %s\n", gSystem->BaseName(name), epoch, date.Data());
   for (const TString &l : lines)
      fText += l + "\n";
   fText += "\n";
}

void TSpecWriter::AddScan(const TString &header, const TString &date, double time, const std::vector<TString> &lines,
                          const std::vector<TString> &labels, const std::vector<TString> &points)
{
   fText += header + "\n#D " + date + TString::Format("\n#T %g  (Seconds)\n", time);
   for (const TString &l : lines)
      fText += l + "\n";
   fText += TString::Format("#N %zu\n#L", labels.size());
   // One space follows #L and two separate the labels, since a label may hold a space itself.
   for (std::size_t k = 0; k < labels.size(); ++k)
      fText += (k ? "  " : " ") + labels[k];
   fText += "\n";
   for (const TString &p : points)
      fText += p + "\n";
   fText += "\n";
}

bool TSpecWriter::Write()
{
   std::ofstream out(fName.Data());
   out << fText;
   out.close();
   // Tested after close(), so that a failed open, write or final flush is caught.
   if (out)
      return true;
   fError = fName + ": cannot be written";
   return false;
}
