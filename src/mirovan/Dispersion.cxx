// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

int mirovan::RemoveDispersion(TH2D *, double)
{
   mirovan_internal::Error("RemoveDispersion", "not available yet");
   return 1;
}
