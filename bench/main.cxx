// The timing program: each section times an operation against a bare
// baseline in the same run and prints their ratio.
#include "Bench.h"

void BenchNormalize();
void BenchPicker();
void BenchFrames();
void BenchWholeRun();
void BenchFit();
void BenchFitBeamline();

int main(int argc, char **argv)
{
   BenchSetup(argc, argv);
   if (BenchWanted("normalize"))
      BenchNormalize();
   if (BenchWanted("picker"))
      BenchPicker();
   if (BenchWanted("frames"))
      BenchFrames();
   if (BenchWanted("run"))
      BenchWholeRun();
   if (BenchWanted("fit"))
      BenchFit();
   if (BenchWanted("beamline"))
      BenchFitBeamline();
   return 0;
}
