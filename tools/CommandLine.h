// What the programs share to read their command lines.
#ifndef MIROVAN_TOOLS_COMMANDLINE_H
#define MIROVAN_TOOLS_COMMANDLINE_H

#include "TString.h"

#include <algorithm>
#include <thread>

// A whole number of at most nine digits, an optional "+" before it, and at
// least `lowest`.
inline bool ParseInt(const TString &text, int lowest, int &value)
{
   TString t(text);
   if (t.BeginsWith("+"))
      t.Remove(0, 1);
   if (t.IsNull() || !t.IsDigit() || t.Length() > 9)
      return false;
   value = t.Atoi();
   return value >= lowest;
}

// The threads asked for, or every core when none (0) are.
inline int ThreadsOrCores(int threads)
{
   return threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#endif
