// Construction, destruction and the shared state of the analysis object.
#include "Fixtures.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH1F.h"
#include "TROOT.h"
#include "TTree.h"

#include <memory>

namespace {

int OpenFiles()
{
   return gROOT->GetListOfFiles()->GetSize();
}

} // namespace

TEST_F(MirovanTest, ConstructionBindsTheTreeAndReadsEntryZero)
{
   const std::string file = WriteSample(Path("good.root"));
   mirovan::fAngleScaleFactor = 7.0;
   mirovan::fPixelAspectRatio = 3.0;
   mirovan::fDistanceScaleFactor = 3.0;

   mirovan m("quartz", 12, file.c_str(), "scan.log");

   EXPECT_EQ(m.fSample, "quartz");
   EXPECT_EQ(m.fScan, 12);
   EXPECT_EQ(m.fRootFileName, file.c_str());
   EXPECT_EQ(m.fScanLogName, "scan.log");
   ASSERT_NE(mirovan::fFile, nullptr);
   ASSERT_NE(mirovan::fTree, nullptr);
   EXPECT_STREQ(mirovan::fTree->GetName(), "rctree");
   ASSERT_NE(mirovan::fHist, nullptr);
   // Entry 0 is pixel (1, 1): the fixture's bin b holds 1 + 1 + 10 + 100 b.
   EXPECT_EQ(mirovan::fHist->GetNbinsX(), 20);
   EXPECT_DOUBLE_EQ(mirovan::fHist->GetBinContent(3), 312.0);
   ASSERT_NE(mirovan::fShow, nullptr);
   EXPECT_NE(mirovan::fShow, mirovan::fHist);
   EXPECT_EQ(mirovan::fShow->GetEntries(), 0);
   EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 0.0);
   EXPECT_EQ(mirovan::fPixelAspectRatio, 1.0);

   // Later reads fill the histogram that the static pointer refers to.
   mirovan::fTree->GetEntry(5); // pixel (2, 2)
   EXPECT_DOUBLE_EQ(mirovan::fHist->GetBinContent(1), 1.0 + 2 + 20 + 100);
}

TEST_F(MirovanTest, ConstantAccessorsAndTheirMembers)
{
   const std::string file = WriteSample(Path("good.root"));
   {
      mirovan m("s", 1, file.c_str(), "log");
      EXPECT_EQ(m.GetMicronsPerPixel(), 9.0);
      EXPECT_EQ(mirovan::fDistanceScaleFactor, 9.0);
      EXPECT_EQ(m.GetDispersionSlope(), 20.5);
      EXPECT_EQ(mirovan::fDispersionSlope, 20.5);
      EXPECT_EQ(m.GetPixelAspectRatio(), 1.06);
      EXPECT_EQ(mirovan::fPixelAspectRatio, 1.0); // the accessor stores nothing
   }
   // A new construction resets the microns per pixel, not the slope.
   mirovan n("s", 1, file.c_str(), "log");
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 0.0);
   EXPECT_EQ(mirovan::fDispersionSlope, 20.5);
}

// Each way a construction can fail: the message, and what is left for the
// object's destructor and for the operations.
struct BadInput {
   const char *name;
   std::function<std::string(const std::string &dir)> make;
   const char *message;
   bool fileKept; // the file stays open (and this object closes it)
};

class ConstructionFailure : public MirovanTest, public testing::WithParamInterface<BadInput> {};

TEST_P(ConstructionFailure, ReportsAndKeepsTheEarlierState)
{
   const BadInput &bad = GetParam();
   const std::string input = bad.make(fDir);
   mirovan good("earlier", 3, WriteSample(Path("good.root")).c_str(), "log");
   mirovan::fAngleScaleFactor = 2.5; // the earlier scan's calibration
   TTree *tree = mirovan::fTree;
   TH1D *hist = mirovan::fHist, *show = mirovan::fShow;
   const int files = OpenFiles();

   testing::internal::CaptureStderr();
   auto failed = std::make_unique<mirovan>("later", 4, input.c_str(), "log");
   const std::string err = testing::internal::GetCapturedStderr();

   EXPECT_NE(err.find(std::string(bad.message) + "\n"), std::string::npos) << err;
   EXPECT_EQ(mirovan::fAngleScaleFactor, 2.5);
   EXPECT_EQ(mirovan::fHist, hist);
   EXPECT_EQ(mirovan::fShow, show);
   if (bad.fileKept) {
      EXPECT_NE(mirovan::fFile, nullptr);
      EXPECT_EQ(mirovan::fTree, nullptr);
      EXPECT_EQ(OpenFiles(), files + 1);
   } else {
      EXPECT_EQ(mirovan::fFile, nullptr);
      EXPECT_EQ(mirovan::fTree, tree);
      EXPECT_EQ(OpenFiles(), files);
   }
   failed.reset();
   EXPECT_EQ(OpenFiles(), files); // closes only what it opened itself
   EXPECT_EQ(mirovan::fHist, hist);
}

INSTANTIATE_TEST_SUITE_P(
   Inputs, ConstructionFailure,
   testing::Values(
      BadInput{"MissingFile", [](const std::string &dir) { return dir + "/nothing.root"; },
               "Error - unable to open rctree file", false},
      BadInput{"NotRootFile", [](const std::string &dir) { return WriteText(dir + "/text.root", "#S 1 ascan\n"); },
               "Error - unable to open rctree file", false},
      BadInput{"NoTree",
               [](const std::string &dir) {
                  SampleSpec spec;
                  spec.tree = false;
                  return WriteSample(dir + "/maps.root", spec);
               },
               "Error - unable to find rctree in input file", true},
      BadInput{"TreeIsAHistogram",
               [](const std::string &dir) {
                  std::unique_ptr<TFile> f(TFile::Open((dir + "/hist.root").c_str(), "RECREATE"));
                  TH1D("rctree", "not a tree", 5, 0, 5).Write();
                  return dir + "/hist.root";
               },
               "Error - unable to find rctree in input file", true},
      BadInput{"NoBranch",
               [](const std::string &dir) {
                  SampleSpec spec;
                  spec.branchName = "curves";
                  return WriteSample(dir + "/branch.root", spec);
               },
               "Error - unable to find branch rchist in rctree", true},
      BadInput{"BranchOfOtherType",
               [](const std::string &dir) {
                  std::unique_ptr<TFile> f(TFile::Open((dir + "/th1f.root").c_str(), "RECREATE"));
                  TTree t("rctree", "");
                  TH1F *h = new TH1F("h", "", 5, 0, 5);
                  t.Branch("rchist", &h);
                  t.Fill();
                  t.Write();
                  delete h;
                  return dir + "/th1f.root";
               },
               "Error - branch rchist of rctree does not hold TH1D rocking curves", true}),
   [](const testing::TestParamInfo<BadInput> &info) { return info.param.name; });

// Two analysis objects at once, destroyed in either order: each closes its own
// file once, and the shared tree pointer never outlives its file.
class TwoObjects : public MirovanTest, public testing::WithParamInterface<bool> {};

TEST_P(TwoObjects, DestroyedInEitherOrder)
{
   const bool newerFirst = GetParam();
   const int files = OpenFiles();
   auto older = std::make_unique<mirovan>("a", 1, WriteSample(Path("a.root")).c_str(), "log");
   SampleSpec spec;
   spec.nbins = 30;
   auto newer = std::make_unique<mirovan>("b", 2, WriteSample(Path("b.root"), spec).c_str(), "log");
   TTree *newerTree = mirovan::fTree;
   EXPECT_EQ(OpenFiles(), files + 2);

   if (newerFirst) {
      newer.reset();
      EXPECT_EQ(mirovan::fTree, nullptr);
      EXPECT_EQ(mirovan::fFile, nullptr);
      older.reset();
   } else {
      older.reset();
      // The newer object's file and tree are untouched and still readable.
      ASSERT_EQ(mirovan::fTree, newerTree);
      EXPECT_GT(mirovan::fTree->GetEntry(1), 0);
      EXPECT_EQ(mirovan::fHist->GetNbinsX(), 30);
      newer.reset();
      EXPECT_EQ(mirovan::fTree, nullptr);
   }
   EXPECT_EQ(OpenFiles(), files);
}

INSTANTIATE_TEST_SUITE_P(Order, TwoObjects, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                            return info.param ? "NewerFirst" : "OlderFirst";
                         });

TEST_F(MirovanTest, ShownCurveSurvivesTheFileItIsRegisteredIn)
{
   auto m = std::make_unique<mirovan>("s", 1, WriteSample(Path("a.root")).c_str(), "log");
   // Clones register in the current directory, which is the file after opening it.
   mirovan::fFile->cd();
   delete mirovan::fShow;
   mirovan::fShow = static_cast<TH1D *>(mirovan::fHist->Clone("rcurve"));
   ASSERT_EQ(mirovan::fShow->GetDirectory(), mirovan::fFile);
   m.reset();
   gROOT->cd();
   EXPECT_STREQ(mirovan::fShow->GetName(), "rcurve"); // still alive (ASan would catch a dead one)
   EXPECT_EQ(mirovan::fShow->GetDirectory(), nullptr);
}

TEST_F(MirovanTest, FileClosedElsewhereIsNotDeletedAgain)
{
   auto m = std::make_unique<mirovan>("s", 1, WriteSample(Path("a.root")).c_str(), "log");
   delete mirovan::fFile; // as ROOT does with open files at exit
   m.reset();
   EXPECT_EQ(mirovan::fFile, nullptr);
   EXPECT_EQ(mirovan::fTree, nullptr);
}
