// Microradians per rocking step, from the scan log or its ".info" companion.
#include "mirovan.h"

#include "Internal.h"

#include "TMath.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TString.h"

#include <fstream>
#include <iostream>
#include <memory>

namespace {

const double kRadPerDegree = 0.017453292519943295;

// True when the line describes the scan of `pattern` ("#S 12", "scan 12"): it
// begins with the pattern and the number ends there, so scan 1 is not taken
// for scan 19 or 199.
bool DescribesScan(const TString &line, const TString &pattern)
{
   if (line.Index(pattern, 0, TString::kExact) != 0)
      return false;
   return line.Length() == pattern.Length() || line[pattern.Length()] == ' ';
}

const TString &Field(const TObjArray &fields, int i)
{
   return static_cast<const TObjString *>(fields.UncheckedAt(i))->GetString();
}

// Scan-log header: start and end angle in fields 4 and 5, steps in field 6.
double HeaderStep(const TObjArray &fields)
{
   const double a = Field(fields, 4).Atof();
   const double b = Field(fields, 5).Atof();
   const int n = Field(fields, 6).Atoi();
   return (b - a) / static_cast<double>(n) * kRadPerDegree * 1e6;
}

// Companion line: the step itself in field 12.
double InfoStep(const TObjArray &fields)
{
   return Field(fields, 12).Atof() * kRadPerDegree * 1e6;
}

// Reads every line of `in` and returns the value that the last usable line
// describing the scan gives; 0 when no line does. `need` is the number of
// fields `step` reads; a matching line with fewer is passed over.
double LastMatch(std::istream &in, const TString &pattern, int need, double (*step)(const TObjArray &))
{
   double value = 0.0;
   TString line;
   while (line.ReadLine(in, kTRUE)) {
      if (!DescribesScan(line, pattern))
         continue;
      std::unique_ptr<TObjArray> fields(line.Tokenize(" "));
      fields->SetOwner(kTRUE);
      if (fields->GetEntriesFast() < need) {
         std::cout << "line with pattern /" << pattern << "/ has only " << fields->GetEntriesFast() << " fields ("
                   << need << " needed): passed over" << std::endl;
         continue;
      }
      value = step(*fields);
   }
   return value;
}

} // namespace

double mirovan::GetMicroradPerStep()
{
   if (fAngleScaleFactor != 0.0)
      return fAngleScaleFactor;

   TString pattern;
   double value = 0.0;
   std::ifstream log(fScanLogName.Data());
   if (log.is_open()) {
      pattern.Form("#S %d", fScan);
      value = LastMatch(log, pattern, 7, HeaderStep);
   } else {
      std::ifstream info((fScanLogName + ".info").Data());
      if (!info.is_open()) {
         std::cerr << "steptomicrorad error - cannot open file " << fScanLogName << std::endl;
         return 0.0;
      }
      pattern.Form("scan %d", fScan);
      value = LastMatch(info, pattern, 13, InfoStep);
   }

   // An infinite or undefined step (a header with zero steps, say) is no
   // calibration: caching it would poison every later conversion.
   if (!TMath::Finite(value)) {
      std::cout << "line with pattern /" << pattern << "/ gives a step of " << value
                << " urad, which is not a calibration" << std::endl;
      return 0.0;
   }
   if (value == 0.0) {
      std::cout << "looked for but did not find line with pattern /" << pattern << "/" << std::endl;
      return 0.0;
   }
   fAngleScaleFactor = value;
   return fAngleScaleFactor;
}
