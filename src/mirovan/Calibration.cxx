// Placeholder until this operation is written.
#include "mirovan.h"

#include "Internal.h"

double mirovan::GetMicroradPerStep()
{
   return fAngleScaleFactor;
}
