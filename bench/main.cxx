// The timing program: each section times an operation against a bare
// baseline in the same run and prints their ratio.
#include "Bench.h"

void BenchNormalize();
void BenchPicker();
void BenchFrames();
void BenchFit();

int main(int argc, char **argv)
{
   BenchSetup(argc, argv);
   if (BenchWants("normalize"))
      BenchNormalize();
   if (BenchWants("picker"))
      BenchPicker();
   if (BenchWants("frames"))
      BenchFrames();
   if (BenchWants("fit"))
      BenchFit();
   return 0;
}
