// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

int mirovan::PickOn(TH2D *)
{
   mirovan_internal::Error("PickOn", "not available yet");
   return 1;
}

void mirovan::PointPicker() {}

void mirovan::PointFit(TH1D *) {}
