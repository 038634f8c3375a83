/*
 * Finds one scan in a SPEC file and takes the recorded positions of its rocking motor from the
 * data columns. Open reads the file twice: first to list the scan numbers, then to gather title,
 * labels and rows of the chosen one. The motor's name, given or taken from the title, is then
 * looked up among the labels to pick the column. IsSpec is a separate, quick look at the first
 * lines of a file.
 */
#include "TSpecScan.h"

#include "FramesText.h"
#include "TScanTitle.h"

#include "TObjArray.h"
#include "TObjString.h"
#include "TSystem.h"

#include <cmath>
#include <fstream>
#include <memory>

namespace {

// Two spaces as `separator` is a special case, since Tokenize takes its argument as a set of
// characters and would cut at single spaces too. "Two Theta  I0   Mon" gives "Two Theta", "I0" and
// "Mon"; Strip removes the odd third space.
std::vector<TString> Split(const TString &line, const char *separator)
{
   std::vector<TString> fields;
   if (TString(separator) == "  ") {
      // Labels: runs of two or more spaces separate them.
      TString rest = line;
      while (!rest.IsNull()) {
         const Ssiz_t at = rest.Index("  ");
         TString label = at < 0 ? rest : TString(rest(0, at));
         label = label.Strip(TString::kBoth);
         if (!label.IsNull())
            fields.push_back(label);
         rest = at < 0 ? TString() : TString(rest(at + 2, rest.Length()));
      }
      return fields;
   }
   std::unique_ptr<TObjArray> tokens(line.Tokenize(separator));
   tokens->SetOwner(true);
   for (TObject *t : *tokens)
      fields.push_back(static_cast<TObjString *>(t)->String());
   return fields;
}

} // namespace

bool TSpecScan::IsSpec(const TString &file)
{
   std::ifstream in(file.Data());
   TString line;
   for (int i = 0; i < 200 && line.ReadLine(in, false); ++i)
      if (line.BeginsWith("#S ") || line.BeginsWith("#F ") || line.BeginsWith("#E "))
         return true;
   return false;
}

bool TSpecScan::Fail(const TString &what)
{
   fError = fName + ": " + what;
   return false;
}

bool TSpecScan::Open(const TString &file, int scan, const TString &motor)
{
   fName = file;
   std::ifstream in(file.Data());
   // AccessPathName returns true when the path can NOT be accessed.
   if (!in)
      return Fail(gSystem->AccessPathName(file) ? "no such file" : "cannot be read");

   // First pass: which scans there are.
   std::vector<int> scans;
   TString line;
   while (line.ReadLine(in, false)) {
      if (!line.BeginsWith("#S "))
         continue;
      const std::vector<TString> f = Split(line, " \t");
      if (f.size() >= 2 && f[1].IsDigit())
         scans.push_back(f[1].Atoi());
   }
   if (scans.empty())
      return Fail("no scan header (#S N ...) in the file");
   // A negative number means that none was chosen, which will do only when the file has a single
   // scan header.
   if (scan < 0) {
      if (scans.size() > 1) {
         std::vector<TString> numbers;
         for (int s : scans)
            numbers.push_back(TString::Itoa(s, 10));
         return Fail(TString::Format("%zu scans (%s): choose one with --scan N", scans.size(), JoinNames(numbers).Data()));
      }
      scan = scans[0];
   }
   fScan = scan;

   // Second pass: the last scan of that number (a scan repeated later in a
   // file replaces the earlier one, as the library reads its header).
   in.clear();
   // The first pass ended in a failed read, and the stream refuses to go on until clear() has
   // reset that state.
   in.seekg(0);
   bool found = false, inScan = false, mca = false;
   TString labelText;
   int declared = -1; // the column count of "#N"
   std::vector<std::vector<double>> rows;
   std::vector<int> lineOf; // each row's line in the file, from 1
   for (int number = 1; line.ReadLine(in, false); ++number) {
      // MCA spectra: "@A v v v \" and its continuation lines are no data.
      if (mca || line.BeginsWith("@")) {
         // A trailing backslash says that the next line continues the spectrum. This test comes
         // before all others, so that continuation lines, which are bare numbers, are not taken
         // for rows.
         mca = TString(line.Strip(TString::kTrailing)).EndsWith("\\");
         continue;
      }
      if (line.BeginsWith("#S ")) {
         const std::vector<TString> f = Split(line, " \t");
         inScan = f.size() >= 2 && f[1].IsDigit() && f[1].Atoi() == scan;
         if (inScan) {
            found = true;
            // The title is what follows the number: "#S 12 ascan th 0 1 10 1" gives "ascan th 0 1
            // 10 1".
            const Ssiz_t at = line.Index(f[1], 3) + f[1].Length();
            fTitle = TString(line(at, line.Length())).Strip(TString::kBoth);
            // Forgets what an earlier scan of the same number left, so that labels and rows of the
            // two do not mix.
            labelText = "";
            declared = -1;
            rows.clear();
            lineOf.clear();
         }
         continue;
      }
      if (!inScan)
         continue;
      if (line.BeginsWith("#L ")) {
         labelText = line(3, line.Length());
         continue;
      }
      if (line.BeginsWith("#N ")) {
         const TString n = TString(line(3, line.Length())).Strip(TString::kBoth);
         declared = n.IsDigit() ? n.Atoi() : -1;
         continue;
      }
      const TString t = line.Strip(TString::kBoth);
      if (t.IsNull() || t.BeginsWith("#"))
         continue;
      std::vector<double> values;
      // A field that is no number becomes NAN instead of being dropped, which would shift the
      // columns after it.
      for (const TString &v : Split(t, " \t"))
         values.push_back(v.IsFloat() ? v.Atof() : NAN);
      rows.push_back(values);
      lineOf.push_back(number);
   }
   if (!found) {
      std::vector<TString> numbers;
      for (int s : scans)
         numbers.push_back(TString::Itoa(s, 10));
      return Fail(TString::Format("no scan %d (scans: %s)", scan, JoinNames(numbers).Data()));
   }

   // TScanTitle gives no motor for a two-motor title, so such a scan needs `motor` from the
   // caller.
   fMotor = motor.IsNull() ? TScanTitle(fTitle).GetMotor() : motor;
   if (fMotor.IsNull())
      return Fail(TString::Format("the header of scan %d, \"%s\", names no rocking motor; give it with --motor NAME",
                                  scan, fTitle.Data()));
   // Labels as SPEC writes them, two spaces apart (a label may hold one);
   // a file with one space between them is read so when that gives as many
   // labels as there are columns.
   const int columns = !rows.empty() ? static_cast<int>(rows[0].size()) : declared;
   std::vector<TString> labels = Split(labelText, "  ");
   // "th I0 det" with three columns comes out as one label at first, and the split at single
   // spaces then gives the three. If neither count fits, the first split stands.
   if (static_cast<int>(labels.size()) != columns) {
      const std::vector<TString> single = Split(labelText, " \t");
      if (static_cast<int>(single.size()) == columns)
         labels = single;
   }
   int column = -1;
   for (int i = 0; i < static_cast<int>(labels.size()); ++i)
      if (labels[i] == fMotor)
         column = i;
   if (column < 0)
      return Fail(TString::Format("scan %d has no column %s (columns: %s)", scan, fMotor.Data(), JoinNames(labels).Data()));
   // Rows may differ in length and only the first set `columns`, so each is checked before its
   // value is read. A scan without rows succeeds and adds no positions.
   for (std::size_t i = 0; i < rows.size(); ++i) {
      if (column >= static_cast<int>(rows[i].size()))
         return Fail(TString::Format("scan %d, point %zu (line %d): the value of %s is missing (the line has %zu "
                                     "values, %s is column %d)",
                                     scan, i + 1, lineOf[i], fMotor.Data(), rows[i].size(), fMotor.Data(), column + 1));
      fPositions.push_back(rows[i][column]);
   }
   return true;
}
