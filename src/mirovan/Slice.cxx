// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

int mirovan::SliceY(TH2D *, int)
{
   mirovan_internal::Error("SliceY", "not available yet");
   return 1;
}

int mirovan::SliceX(TH2D *, int)
{
   mirovan_internal::Error("SliceX", "not available yet");
   return 1;
}
