#include "TScanTitle.h"

#include "TObjArray.h"
#include "TObjString.h"

#include <memory>
#include <vector>

namespace {

bool IsNumber(const TString &s)
{
   return s.IsFloat();
}

bool IsCount(const TString &s)
{
   return s.IsDigit() && s.Length() <= 9;
}

} // namespace

TScanTitle::TScanTitle(const TString &title)
{
   std::unique_ptr<TObjArray> tokens(title.Tokenize(" \t"));
   std::vector<TString> f;
   for (TObject *t : *tokens)
      f.push_back(static_cast<TObjString *>(t)->String());
   tokens->SetOwner(true);
   if (f.empty())
      return;
   fType = f[0];
   // Where the point count and the count time stand, and whether the count is
   // of points or of intervals.
   int count = -1, extra = 1;
   if (fType == "fscan" && f.size() >= 6) {
      count = 4;
      extra = 0;
   } else if ((fType == "ascan" || fType == "dscan" || fType == "lup") && f.size() >= 6) {
      count = 4;
   } else if ((fType == "a2scan" || fType == "d2scan") && f.size() >= 9) {
      count = 7;
   }
   const bool mesh = fType == "amesh" || fType == "dmesh" || fType == "mesh";
   if ((mesh || fType == "fscan2d") && f.size() >= 10) {
      // MOTOR START STEP|END COUNT, twice, and the time.
      for (int i : {2, 3, 6, 7})
         if (!IsNumber(f[i]))
            return;
      if (!IsCount(f[4]) || !IsCount(f[8]) || !IsNumber(f[9]))
         return;
      for (int m = 0; m < 2; ++m) {
         fMotors[m] = f[1 + 4 * m];
         fSteps[m] = f[4 + 4 * m].Atoi() + (mesh ? 1 : 0);
      }
      fFast = mesh ? 0 : 1;
      fTime = f[9].Atof();
      return;
   }
   if (count < 0)
      return;
   for (int i = 2; i < count; ++i)
      if (i % 3 != 1 && !IsNumber(f[i])) // motor names of a2scan stand at 4
         return;
   if (!IsCount(f[count]) || !IsNumber(f[count + 1]))
      return;
   fMotor = f[1];
   fPoints = f[count].Atoi() + extra;
   fTime = f[count + 1].Atof();
}
