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
   in.seekg(0);
   bool found = false, inScan = false;
   std::vector<TString> labels;
   std::vector<std::vector<double>> rows;
   while (line.ReadLine(in, false)) {
      if (line.BeginsWith("#S ")) {
         const std::vector<TString> f = Split(line, " \t");
         inScan = f.size() >= 2 && f[1].IsDigit() && f[1].Atoi() == scan;
         if (inScan) {
            found = true;
            const Ssiz_t at = line.Index(f[1], 3) + f[1].Length();
            fTitle = TString(line(at, line.Length())).Strip(TString::kBoth);
            labels.clear();
            rows.clear();
         }
         continue;
      }
      if (!inScan)
         continue;
      if (line.BeginsWith("#L ")) {
         labels = Split(line(3, line.Length()), "  ");
         continue;
      }
      const TString t = line.Strip(TString::kBoth);
      if (t.IsNull() || t.BeginsWith("#"))
         continue;
      std::vector<double> values;
      for (const TString &v : Split(t, " \t"))
         values.push_back(v.IsFloat() ? v.Atof() : NAN);
      rows.push_back(values);
   }
   if (!found) {
      std::vector<TString> numbers;
      for (int s : scans)
         numbers.push_back(TString::Itoa(s, 10));
      return Fail(TString::Format("no scan %d (scans: %s)", scan, JoinNames(numbers).Data()));
   }

   fMotor = motor.IsNull() ? TScanTitle(fTitle).GetMotor() : motor;
   if (fMotor.IsNull())
      return Fail(TString::Format("the header of scan %d, \"%s\", names no rocking motor; give it with --motor NAME",
                                  scan, fTitle.Data()));
   int column = -1;
   for (int i = 0; i < static_cast<int>(labels.size()); ++i)
      if (labels[i] == fMotor)
         column = i;
   if (column < 0)
      return Fail(TString::Format("scan %d has no column %s (columns: %s)", scan, fMotor.Data(), JoinNames(labels).Data()));
   for (const std::vector<double> &r : rows)
      fPositions.push_back(column < static_cast<int>(r.size()) ? r[column] : NAN);
   return true;
}
