// Small text helpers of the frame readers.
#ifndef MIROVAN_FRAMESTEXT_H
#define MIROVAN_FRAMESTEXT_H

#include "TString.h"

#include <vector>

// "a, b, c": names listed in an error message.
inline TString JoinNames(const std::vector<TString> &names)
{
   TString s;
   for (const TString &x : names)
      s += (s.IsNull() ? "" : ", ") + x;
   return s;
}

#endif
