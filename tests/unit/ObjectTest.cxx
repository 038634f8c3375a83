#include "Fixtures.h"
#include "mirovan.h"
#include "TH1D.h"
#include "TTree.h"
TEST_F(MirovanTest, Smoke)
{
   mirovan m("s", 1, WriteSample(Path("a.root")).c_str(), "log");
   ASSERT_NE(mirovan::fTree, nullptr);
   EXPECT_EQ(mirovan::fHist->GetNbinsX(), 20);
}
