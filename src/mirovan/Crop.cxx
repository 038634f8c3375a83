// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

TH2D *mirovan::Crop(TH2D *map, int *, int *, int *, int *)
{
   mirovan_internal::Error("Crop", "not available yet");
   return map;
}
