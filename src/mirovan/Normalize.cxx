// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

int mirovan::Normalize(TH2D *, TH2D *, TH2D *, TH2D *, TH2D *, TH2D *, TH2D *, TH2D *)
{
   mirovan_internal::Error("Normalize", "not available yet");
   return 1;
}
