// Every test runs against real ROOT in batch mode: canvases are real objects
// without windows, and events are driven through their own HandleInput.
#include "TROOT.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   gROOT->SetBatch(true);
   return RUN_ALL_TESTS();
}
