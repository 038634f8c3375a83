// Row and column profiles of a map on the single-pixel canvas "rcpixel".
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TGraph.h"
#include "TH2D.h"
#include "TText.h"
#include "TLine.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"

#include <memory>
#include <utility>
#include <vector>
#include <string>

namespace {

// Each test draws its maps and slices in a directory of its own, so that what
// it counts there is what it made.
class SliceFixture : public AnalysisTest {
protected:
   void SetUp() override
   {
      AnalysisTest::SetUp();
      fScratch = new TDirectory("slicetest", "maps of one test", "", gROOT);
      fScratch->cd();
   }
   void TearDown() override
   {
      AnalysisTest::TearDown();
      delete fScratch;
      gROOT->cd();
   }
   // nx x ny bins in pixel units holding 10 * row + column; underflow and
   // overflow hold -1, which no slice may show.
   TH2D *Map(int nx, int ny, const char *name = "hmu", const char *title = "peak position")
   {
      auto *map = new TH2D(name, title, nx, 0, nx, ny, 0, ny);
      for (int ix = 0; ix <= nx + 1; ++ix)
         for (int iy = 0; iy <= ny + 1; ++iy) {
            const bool inside = ix >= 1 && ix <= nx && iy >= 1 && iy <= ny;
            map->SetBinContent(ix, iy, inside ? 10.0 * iy + ix : -1.0);
         }
      return map;
   }
   int Slice(bool column, TH2D *map, int index)
   {
      return column ? fAna->SliceX(map, index) : fAna->SliceY(map, index);
   }

   TDirectory *fScratch = nullptr;
};

// The twins side by side: a row slice (SliceY) and a column slice (SliceX).
class SliceAxis : public SliceFixture, public testing::WithParamInterface<bool> {};

std::string AxisName(const testing::TestParamInfo<bool> &info)
{
   return info.param ? "SliceX" : "SliceY";
}

} // namespace

TEST_P(SliceAxis, AcceptsEveryRowOrColumnAndNothingBeyond)
{
   const bool column = GetParam();
   // 5 columns and 3 rows, so that mixing up the axes shows.
   TH2D *map = Map(5, 3);
   const int n = column ? 5 : 3;
   const std::string message = std::string("mirovan::") +
                               (column ? "SliceX error - argument ix" : "SliceY error - argument iy") +
                               " must be between 0 and " + std::to_string(n - 1) + " (the map has " +
                               std::to_string(n) + (column ? " columns)\n" : " rows)\n");

   ASSERT_EQ(Slice(column, map, n - 1), 0);
   TH1D *shown = mirovan::fShow;
   TCanvas *pixel = mirovan::fCanvas1;
   ASSERT_NE(shown, nullptr);
   EXPECT_STREQ(shown->GetName(), column ? "xslice" : "yslice");

   // A refused index draws nothing and retitles nothing.
   delete mirovan::fCanvas2;
   map->GetXaxis()->SetTitle("column");
   for (int bad : {n, -1}) {
      testing::internal::CaptureStderr();
      EXPECT_EQ(Slice(column, map, bad), 1) << bad;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << bad;

      EXPECT_EQ(gROOT->GetListOfCanvases()->FindObject("mirovan"), nullptr) << bad;
      EXPECT_STREQ(map->GetXaxis()->GetTitle(), "column") << bad;
      EXPECT_EQ(mirovan::fShow, shown) << bad;
      EXPECT_EQ(mirovan::fCanvas1, pixel) << bad;
      EXPECT_NE(pixel->GetListOfPrimitives()->FindObject(shown), nullptr) << bad;
   }
}

TEST_P(SliceAxis, IndexZeroIsTheFirstRowOrColumnAndTheLastIsReached)
{
   const bool column = GetParam();
   TH2D *map = Map(5, 3);
   const int n = column ? 5 : 3, len = column ? 3 : 5;
   for (int index : {0, n - 1}) {
      ASSERT_EQ(Slice(column, map, index), 0) << index;
      TH1D *s = mirovan::fShow;
      ASSERT_EQ(s->GetNbinsX(), len) << index;
      for (int k = 1; k <= len; ++k) {
         const double expected = column ? 10.0 * k + (index + 1) : 10.0 * (index + 1) + k;
         EXPECT_EQ(s->GetBinContent(k), expected) << "index " << index << " bin " << k;
      }
      // The map's underflow and overflow stay out of the profile.
      EXPECT_EQ(s->GetBinContent(0), 0.0) << index;
      EXPECT_EQ(s->GetBinContent(len + 1), 0.0) << index;
   }
}

TEST_P(SliceAxis, NullMapIsRefusedWithNothingChanged)
{
   const bool column = GetParam();
   TH1D *before = mirovan::fShow;
   testing::internal::CaptureStderr();
   EXPECT_EQ(Slice(column, nullptr, 0), 1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(),
             std::string("mirovan::") + (column ? "SliceX" : "SliceY") + " error - map is null\n");
   EXPECT_EQ(mirovan::fShow, before);
   EXPECT_EQ(mirovan::fCanvas1, nullptr);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
}

TEST_P(SliceAxis, FirstSliceOpensThePixelCanvasAndLaterOnesReuseIt)
{
   const bool column = GetParam();
   TH2D *map = Map(6, 4);
   ASSERT_EQ(Slice(column, map, 1), 0);
   TCanvas *c = mirovan::fCanvas1;
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(c, gROOT->GetListOfCanvases()->FindObject("rcpixel"));
   EXPECT_STREQ(c->GetTitle(), "single-pixel rocking curve");
   // Batch canvases keep the size asked for but not the place; a real window
   // below shows that.
   EXPECT_EQ(c->GetWindowWidth(), 600u);
   EXPECT_EQ(c->GetWindowHeight(), 500u);
   EXPECT_FLOAT_EQ(c->GetLeftMargin(), 0.15f);
   EXPECT_FLOAT_EQ(c->GetTopMargin(), 0.12f);
   EXPECT_NE(c->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);

   // The user moves the margins; the next slice, of the other kind, takes the
   // same canvas back as it was set up and deletes the slice shown before.
   Deletions deletions;
   TH1D *first = mirovan::fShow;
   deletions.Watch(first);
   c->SetLeftMargin(0.3f);
   c->SetTopMargin(0.3f);
   TH2D *other = Map(3, 3, "hsigma", "peak width");
   ASSERT_EQ(column ? fAna->SliceY(other, 2) : fAna->SliceX(other, 2), 0);
   EXPECT_EQ(mirovan::fCanvas1, c);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 2);
   EXPECT_FLOAT_EQ(c->GetLeftMargin(), 0.15f);
   EXPECT_FLOAT_EQ(c->GetTopMargin(), 0.12f);
   EXPECT_TRUE(deletions.Deleted(first));
   EXPECT_STREQ(mirovan::fShow->GetName(), column ? "yslice" : "xslice");
   EXPECT_NE(c->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);
   // The main canvas shows the map that was sliced last.
   EXPECT_NE(mirovan::fCanvas2->GetListOfPrimitives()->FindObject(other), nullptr);
}

TEST_P(SliceAxis, ClosedPixelCanvasIsOpenedAgain)
{
   const bool column = GetParam();
   TH2D *map = Map(4, 4);
   ASSERT_EQ(Slice(column, map, 0), 0);
   delete mirovan::fCanvas1; // the user closes the window; the pointer is left stale
   ASSERT_EQ(Slice(column, map, 3), 0);
   TCanvas *c = static_cast<TCanvas *>(gROOT->GetListOfCanvases()->FindObject("rcpixel"));
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(mirovan::fCanvas1, c);
   EXPECT_EQ(c->GetWindowWidth(), 600u);
   EXPECT_NE(c->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);
}

// A single-pixel canvas the library lost track of (the picker's, say) is used
// rather than replaced, which would make ROOT delete it.
TEST_P(SliceAxis, OpenPixelCanvasIsTakenOver)
{
   const bool column = GetParam();
   auto *open = new TCanvas("rcpixel", "single-pixel rocking curve", 700, 10, 600, 500);
   TH2D *map = Map(4, 4);
   testing::internal::CaptureStderr();
   ASSERT_EQ(Slice(column, map, 1), 0);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   EXPECT_EQ(mirovan::fCanvas1, open);
   EXPECT_NE(gROOT->GetListOfCanvases()->FindObject(open), nullptr);
   EXPECT_NE(open->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);
}

// The whole-crystal curve is a result: a slice shows instead of it and leaves
// it alone, and a slice belongs to no directory, so closing a file the user
// opened meanwhile cannot delete it behind the library's back.
TEST_P(SliceAxis, KeepsTheWholeCrystalCurveAndOutlivesAUserFile)
{
   const bool column = GetParam();
   mirovan::fAngleScaleFactor = 1.0;
   mirovan::fFile->cd(); // where Normalize finds the sample's maps
   testing::internal::CaptureStdout();
   ASSERT_EQ(fAna->Normalize(), 0);
   testing::internal::GetCapturedStdout();
   fScratch->cd();
   TH1D *rcurve = mirovan::fShow;
   Deletions deletions;
   deletions.Watch(rcurve);

   TH2D *map = Map(4, 3);
   {
      std::unique_ptr<TFile> out(TFile::Open(Path("out.root").c_str(), "RECREATE"));
      ASSERT_EQ(Slice(column, map, 2), 0);
      out->Write();
      out->Close();
   }
   fScratch->cd();
   TH1D *slice = mirovan::fShow;
   EXPECT_STREQ(slice->GetName(), column ? "xslice" : "yslice"); // alive: ASan would catch a freed one
   EXPECT_EQ(slice->GetDirectory(), nullptr);
   EXPECT_FALSE(deletions.Deleted(rcurve));
   EXPECT_STREQ(rcurve->GetName(), "rcurve");
   ASSERT_EQ(Slice(column, map, 1), 0); // replaces, and deletes, the slice before
   EXPECT_EQ(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(slice), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Twins, SliceAxis, testing::Bool(), AxisName);

// Distance along the cut in millimetres from 0: 9 microns a column, 9 x 1.06
// microns a row. The title names the map's title and the index as passed.
TEST_F(SliceFixture, ProfilesAreInMillimetresAndTitledByTheMap)
{
   struct Case {
      bool column;
      int nx, ny, index;
      int bins;
      double top;
      const char *title;
   };
   const Case cases[] = {
      {false, 100, 7, 3, 100, 0.9, "slice of peak position through row 3"},
      {true, 7, 100, 5, 100, 0.954, "slice of peak position through column 5"},
      {false, 1, 2, 0, 1, 0.009, "slice of peak position through row 0"},
      {true, 2, 1, 1, 1, 0.00954, "slice of peak position through column 1"},
   };
   for (const Case &c : cases) {
      // Axes in millimetres with an offset: the profile starts at 0 regardless.
      TH2D *map = Map(c.nx, c.ny, Form("map%d", c.nx * 1000 + c.ny));
      map->GetXaxis()->SetLimits(2.0, 2.0 + c.nx * 0.009);
      ASSERT_EQ(Slice(c.column, map, c.index), 0) << c.title;
      TH1D *s = mirovan::fShow;
      EXPECT_STREQ(s->GetTitle(), c.title);
      EXPECT_EQ(s->GetNbinsX(), c.bins) << c.title;
      EXPECT_DOUBLE_EQ(s->GetXaxis()->GetXmin(), 0.0) << c.title;
      EXPECT_NEAR(s->GetXaxis()->GetXmax(), c.top, 1e-12) << c.title;
      EXPECT_NEAR(s->GetBinWidth(1), c.top / c.bins, 1e-12) << c.title;
      EXPECT_STREQ(s->GetXaxis()->GetTitle(), c.column ? "v (mm)" : "u (mm)") << c.title;
   }
}

// A profile reads as the map does: its axes say what and in which unit, its
// range spans the populated bins, a rejected bin (0) is a gap rather than a
// cliff, and the map shows the cut as a line across it.
TEST_P(SliceAxis, ProfileHasGapsItsOwnRangeAndTheCutOnTheMap)
{
   const bool column = GetParam();
   // A converted peak-width map, 12 x 12; along the cut, bins 1, 2, 6, 11 and
   // 12 are rejected and the others hold 4 ... 7.5 urad.
   auto *map = new TH2D("hsigma", "width of the fitted peak", 12, 0, 0.108, 12, 0, 0.114);
   map->SetContour(100);
   const int cut = 4; // the index: map row (column) 5
   for (int i = 1; i <= 12; ++i) {
      const bool rejected = i <= 2 || i == 6 || i >= 11;
      const double v = rejected ? 0 : 3 + 0.5 * (i - 1);
      if (column)
         map->SetBinContent(cut + 1, i, v);
      else
         map->SetBinContent(i, cut + 1, v);
   }
   ASSERT_EQ(Slice(column, map, cut), 0);
   TH1D *s = mirovan::fShow;
   EXPECT_STREQ(s->GetXaxis()->GetTitle(), column ? "v (mm)" : "u (mm)");
   EXPECT_STREQ(s->GetYaxis()->GetTitle(), "peak width (#mu^{}rad)");
   // Ranged over 4 ... 7.5, not from 0.
   EXPECT_GT(s->GetMinimum(), 3.5);
   EXPECT_LT(s->GetMinimum(), 4.0);
   EXPECT_GT(s->GetMaximum(), 7.5);
   EXPECT_LT(s->GetMaximum(), 8.0);

   // The runs 3 ... 5 and 7 ... 10, as steps over their bins' edges, go with the slice.
   std::vector<std::pair<int, int>> runs;
   for (TObject *obj : *s->GetListOfFunctions()) {
      auto *g = dynamic_cast<TGraph *>(obj);
      ASSERT_NE(g, nullptr) << obj->GetName();
      const int first = s->FindFixBin(g->GetX()[0] + 1e-9), last = s->FindFixBin(g->GetX()[g->GetN() - 1] - 1e-9);
      EXPECT_EQ(g->GetN(), 2 * (last - first + 1));
      for (int k = 0; k < g->GetN(); ++k)
         EXPECT_DOUBLE_EQ(g->GetY()[k], s->GetBinContent(first + k / 2)) << k;
      runs.emplace_back(first, last);
   }
   EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{3, 5}, {7, 10}}));
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(s), nullptr);
   mirovan::fCanvas1->Update();
   EXPECT_GT(mirovan::fCanvas1->GetUymin(), 3.5); // as painted

   // The cut across the map, through the centre of the row (column).
   TLine *line = nullptr;
   for (TObject *obj : *mirovan::fCanvas2->GetListOfPrimitives())
      if (auto *l = dynamic_cast<TLine *>(obj))
         line = l;
   ASSERT_NE(line, nullptr);
   const double centre = (column ? map->GetXaxis() : map->GetYaxis())->GetBinCenter(cut + 1);
   const TAxis *along = column ? map->GetYaxis() : map->GetXaxis();
   EXPECT_DOUBLE_EQ(column ? line->GetX1() : line->GetY1(), centre);
   EXPECT_DOUBLE_EQ(column ? line->GetX2() : line->GetY2(), centre);
   EXPECT_DOUBLE_EQ(column ? line->GetY1() : line->GetX1(), along->GetXmin());
   EXPECT_DOUBLE_EQ(column ? line->GetY2() : line->GetX2(), along->GetXmax());
   // and the map keeps its colour range while the slice is shown.
   EXPECT_GT(map->GetMinimum(), 0.0);

   // A second slice replaces the line; one that cuts no populated bin has no
   // runs and no range of its own.
   ASSERT_EQ(Slice(column, map, 0), 0);
   int lines = 0;
   for (TObject *obj : *mirovan::fCanvas2->GetListOfPrimitives())
      lines += obj->InheritsFrom(TLine::Class());
   EXPECT_EQ(lines, 1);
   TH2D *empty = new TH2D("hmu", "", 5, 0, 5, 5, 0, 5);
   ASSERT_EQ(Slice(column, empty, 2), 0);
   EXPECT_EQ(mirovan::fShow->GetListOfFunctions()->GetSize(), 0);
}

// The canvas says where on the sample the cut lies, in mm, whether the map's
// axes are in the camera's pixels or in mm (with an offset: a crop); the
// slice keeps its own title.
TEST_F(SliceFixture, CanvasSaysWhereTheCutLies)
{
   TH2D *pixels = Map(30, 20, "hmu");
   TH2D *mm = Map(30, 20, "hsigma", "peak width");
   mm->GetXaxis()->SetLimits(2.0, 2.0 + 30 * 0.009);
   mm->GetYaxis()->SetLimits(0.5, 0.5 + 20 * 0.009 * 1.06);
   struct Case {
      TH2D *map;
      bool column;
      int index;
      const char *title, *position;
   } cases[] = {
      {pixels, false, 10, "slice of peak position through row 10", "row 10 at v = 0.1002 mm"},
      {pixels, true, 7, "slice of peak position through column 7", "column 7 at u = 0.0675 mm"},
      {mm, true, 3, "slice of peak width through column 3", "column 3 at u = 2.0315 mm"},
      {mm, false, 0, "slice of peak width through row 0", "row 0 at v = 0.5048 mm"},
   };
   for (const Case &c : cases) {
      ASSERT_EQ(Slice(c.column, c.map, c.index), 0) << c.title;
      EXPECT_STREQ(mirovan::fShow->GetTitle(), c.title);
      auto *text = dynamic_cast<TText *>(mirovan::fCanvas1->GetListOfPrimitives()->FindObject("position"));
      ASSERT_NE(text, nullptr) << c.title;
      EXPECT_STREQ(text->GetTitle(), c.position);
   }
   mirovan::fCanvas1->SaveAs(Path("position.png").c_str());
}

TEST_F(SliceFixture, ProfileCanBeSavedAsAPicture)
{
   TH2D *map = Map(30, 20);
   ASSERT_EQ(fAna->SliceY(map, 10), 0);
   const std::string png = Path("yslice.png");
   mirovan::fCanvas1->SaveAs(png.c_str());
   EXPECT_FALSE(gSystem->AccessPathName(png.c_str()));
}

// A window the user closes frees its canvas, and the next canvas may be made at
// the same address: the library must not take that one for the closed window.
TEST_F(SliceFixture, ClosedWindowsAreForgotten)
{
   TH2D *map = Map(10, 10);
   ASSERT_EQ(fAna->SliceY(map, 4), 0);
   ASSERT_NE(mirovan::fCanvas1, nullptr);
   ASSERT_NE(mirovan::fCanvas2, nullptr);
   delete mirovan::fCanvas1;
   EXPECT_EQ(mirovan::fCanvas1, nullptr);
   delete mirovan::fCanvas2;
   EXPECT_EQ(mirovan::fCanvas2, nullptr);
   ASSERT_EQ(fAna->SliceX(map, 3), 0);
   ASSERT_NE(mirovan::fCanvas1, nullptr);
   EXPECT_STREQ(mirovan::fCanvas1->GetName(), "rcpixel");
   EXPECT_STREQ(mirovan::fCanvas2->GetName(), "mirovan");
}

// Only a real window knows where it is: run the slices in the interpreter on a
// virtual X screen and ask the single-pixel window for its place. Beside a
// map window that reaches past 610, it opens right of it.
TEST_F(SliceFixture, PixelWindowOpensBesideTheMapAndStaysWhereTheUserPutsIt)
{
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "the interpreter cannot load the sanitizer build of the library";
#endif
   const std::string sample = WriteSample(Path("win.root"), SampleSpec{});
   WriteText(Path("slicewin.C"), R"(
void place(const char *when)
{
   TCanvas *c = mirovan::fCanvas1;
   const int x = c->GetWindowTopX(), y = c->GetWindowTopY();
   printf("%s %d %d %u %u\n", when, x, y, c->GetWindowWidth(), c->GetWindowHeight());
}
void slicewin(const char *file)
{
   mirovan m("s", 1, file, "log");
   gROOT->cd();
   TH2D *map = new TH2D("hmu", "peak position", 10, 0, 10, 10, 0, 10);
   map->Fill(3.5, 4.5);
   m.SliceY(map, 4);
   place("first");
   mirovan::fCanvas1->SetWindowPosition(100, 200);
   gSystem->ProcessEvents();
   m.SliceX(map, 7);
   place("moved");
   delete mirovan::fCanvas1;
   delete mirovan::fCanvas2;
   TH2D *wide = new TH2D("wide", "a wide map", 40, 0, 40, 10, 0, 10);
   m.SliceY(wide, 2);
   place("beside");
}
)");
   const std::string out = RunInWindow(fDir, "slicewin.C(\"win.root\")");
   if (out.empty())
      GTEST_SKIP() << "no Xvfb";
   // The map window of the 10 x 10 map is 590 wide at x = 50, and 2 more for
   // the window's border: the single-pixel one opens just right of it rather
   // than at 610 over it.
   EXPECT_NE(out.find("first 652 10 600 500\n"), std::string::npos) << out;
   EXPECT_NE(out.find("moved 100 200 600 500\n"), std::string::npos) << out;
   // The map window is 940 wide at x = 50: the single-pixel one goes to 1000.
   EXPECT_NE(out.find("beside 1000 10 600 500"), std::string::npos) << out;
}
