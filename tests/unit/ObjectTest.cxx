// Construction, destruction and the shared state of the analysis object.
#include "Fixtures.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH1F.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TTree.h"

#include <functional>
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
   // The geometry statics report the geometry in force: the built-in one here.
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 9.0);
   EXPECT_EQ(mirovan::fPixelAspectRatio, 1.06);

   // Later reads fill the histogram that the static pointer refers to.
   mirovan::fTree->GetEntry(5); // pixel (2, 2)
   EXPECT_DOUBLE_EQ(mirovan::fHist->GetBinContent(1), 1.0 + 2 + 20 + 100);
}

// A file that records no geometry is converted with the built-in constants,
// which the accessors hand out and the statics report, whatever was assigned
// to the statics before.
TEST_F(MirovanTest, ConstantAccessorsAndTheirMembers)
{
   const std::string file = WriteSample(Path("good.root"));
   mirovan::fDistanceScaleFactor = mirovan::fPixelAspectRatio = mirovan::fDispersionSlope = 3.0;
   testing::internal::CaptureStdout();
   mirovan m("s", 1, file.c_str(), "log");
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "mirovan: pixels of 9 x 9.54 um on the sample, dispersion slope 20.5 urad/mm (built-in constants: " +
                file + " records no geometry)\n");
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 9.0);
   EXPECT_EQ(mirovan::fPixelAspectRatio, 1.06);
   EXPECT_EQ(mirovan::fDispersionSlope, 20.5);
   mirovan::fDistanceScaleFactor = mirovan::fPixelAspectRatio = mirovan::fDispersionSlope = 3.0;
   EXPECT_EQ(m.GetMicronsPerPixel(), 9.0);
   EXPECT_EQ(m.GetPixelAspectRatio(), 1.06);
   EXPECT_EQ(m.GetDispersionSlope(), 20.5);
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 9.0);
   EXPECT_EQ(mirovan::fPixelAspectRatio, 1.06);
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

// A failed construction takes nothing over: the statics and the current
// directory stay those of the earlier object, which goes on working.
TEST_P(ConstructionFailure, ReportsAndKeepsTheEarlierState)
{
   const BadInput &bad = GetParam();
   const std::string input = bad.make(fDir);
   mirovan good("earlier", 3, WriteSample(Path("good.root")).c_str(), "log");
   mirovan::fAngleScaleFactor = 2.5; // the earlier scan's calibration
   TFile *file = mirovan::fFile;
   TTree *tree = mirovan::fTree;
   TH1D *hist = mirovan::fHist, *show = mirovan::fShow;
   TDirectory *current = gDirectory;
   const int files = OpenFiles();

   testing::internal::CaptureStderr();
   auto failed = std::make_unique<mirovan>("later", 4, input.c_str(), "log");
   const std::string err = testing::internal::GetCapturedStderr();

   EXPECT_NE(err.find(std::string(bad.message) + "\n"), std::string::npos) << err;
   EXPECT_EQ(mirovan::fAngleScaleFactor, 2.5);
   EXPECT_EQ(mirovan::fFile, file);
   EXPECT_EQ(mirovan::fTree, tree);
   EXPECT_EQ(mirovan::fHist, hist);
   EXPECT_EQ(mirovan::fShow, show);
   EXPECT_EQ(gDirectory, current);
   EXPECT_EQ(OpenFiles(), files + (bad.fileKept ? 1 : 0));

   // The earlier object still reads its own tree; the failed one declines.
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   EXPECT_EQ(good.Normalize(), 0);
   EXPECT_EQ(failed->Normalize(), 1);
   testing::internal::GetCapturedStdout();
   EXPECT_EQ(testing::internal::GetCapturedStderr(),
             "mirovan::Normalize error - no pixel-curve tree: this analysis object could not open rctree\n");

   failed.reset();
   EXPECT_EQ(OpenFiles(), files); // closes only what it opened itself
   EXPECT_EQ(mirovan::fFile, file);
   EXPECT_EQ(mirovan::fTree, tree);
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

// Only the newest successful construction is active. An earlier object
// declines every operation but Draw, naming the file that took over, and never
// works on the newer object's data; once the newer one is gone, none is active.
TEST_F(MirovanTest, NewerObjectTakesOverAndTheEarlierDeclines)
{
   auto older = std::make_unique<mirovan>("a", 1, WriteSample(Path("a.root")).c_str(), "log");
   SampleSpec spec;
   spec.nbins = 30;
   const std::string later = WriteSample(Path("b.root"), spec);
   auto newer = std::make_unique<mirovan>("b", 2, later.c_str(), "log");
   mirovan::fAngleScaleFactor = 2.0;
   gROOT->cd();
   TH2D map("map", "a map of the test", 4, 0, 4, 3, 0, 3);
   map.SetBinContent(2, 2, 5.0);
   TH1D *show = mirovan::fShow;

   struct Call {
      const char *method;
      std::function<bool()> refused;
   };
   int b0 = 1, b1 = 2, b2 = 1, b3 = 2;
   const Call calls[] = {
      {"Normalize", [&] { return older->Normalize() == 1; }},
      {"PickOn", [&] { return older->PickOn(&map) == 1; }},
      {"SliceY", [&] { return older->SliceY(&map, 0) == 1; }},
      {"SliceX", [&] { return older->SliceX(&map, 0) == 1; }},
      {"RemoveDispersion", [&] { return older->RemoveDispersion(&map) == 1; }},
      {"Crop", [&] { return older->Crop(&map, &b0, &b1, &b2, &b3) == &map && map.GetNbinsX() == 4; }},
   };
   auto expectDeclined = [&](const std::string &why) {
      for (const Call &call : calls) {
         testing::internal::CaptureStdout();
         testing::internal::CaptureStderr();
         EXPECT_TRUE(call.refused()) << call.method;
         EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("mirovan::") + call.method + " error - " + why)
            << call.method;
         EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << call.method;
         EXPECT_EQ(map.GetBinContent(2, 2), 5.0) << call.method;
         EXPECT_EQ(mirovan::fShow, show) << call.method;
         EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0) << call.method;
      }
   };
   expectDeclined("a newer analysis object (file " + later +
                  ") has taken over: call that one, or construct this one again\n");
   EXPECT_EQ(mirovan::fAngleScaleFactor, 2.0);
   EXPECT_EQ(older->Draw(&map), 0); // reads no tree
   EXPECT_EQ(mirovan::fHist->GetNbinsX(), 30);

   mirovan::fFile->cd(); // where the newer object's maps are
   testing::internal::CaptureStdout();
   EXPECT_EQ(newer->Normalize(), 0);
   testing::internal::GetCapturedStdout();
   gROOT->cd();
   EXPECT_EQ(mirovan::fShow->GetNbinsX(), 30); // the newer object's curves
   show = mirovan::fShow;
   gROOT->GetListOfCanvases()->Delete();

   newer.reset();
   expectDeclined("no pixel-curve tree is open: construct a new analysis object\n");
}
