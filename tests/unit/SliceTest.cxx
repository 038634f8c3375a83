// Row and column profiles of a map on the single-pixel canvas "rcpixel".
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TDirectory.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"

#include <memory>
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
      if (mirovan::fShow && mirovan::fShow->GetDirectory() == fScratch)
         mirovan::fShow = nullptr; // goes with the directory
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
   // Histograms of this test that are slices.
   int SlicesAlive() const
   {
      int n = 0;
      for (TObject *obj : *fScratch->GetList())
         if (TString(obj->GetName()).EndsWith("slice"))
            ++n;
      return n;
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
   const std::string message = std::string("mirovan::") + (column ? "SliceX error - argument ix" : "SliceY error - argument iy") +
                               " must be between 0 and " + std::to_string(n) + "\n";

   ASSERT_EQ(Slice(column, map, n - 1), 0);
   TH1D *shown = mirovan::fShow;
   TCanvas *pixel = mirovan::fCanvas1;
   ASSERT_NE(shown, nullptr);
   EXPECT_STREQ(shown->GetName(), column ? "xslice" : "yslice");

   for (int bad : {n, -1}) {
      // The main canvas is gone, so only a fresh Draw can put the map back on screen.
      delete mirovan::fCanvas2;
      testing::internal::CaptureStderr();
      EXPECT_EQ(Slice(column, map, bad), 1) << bad;
      EXPECT_EQ(testing::internal::GetCapturedStderr(), message) << bad;

      TCanvas *main = static_cast<TCanvas *>(gROOT->GetListOfCanvases()->FindObject("mirovan"));
      ASSERT_NE(main, nullptr) << bad;
      EXPECT_NE(main->GetListOfPrimitives()->FindObject(map), nullptr) << bad;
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
   // same canvas back as it was set up and leaves one slice alive.
   c->SetLeftMargin(0.3f);
   c->SetTopMargin(0.3f);
   TH2D *other = Map(3, 3, "hsigma", "peak width");
   ASSERT_EQ(column ? fAna->SliceY(other, 2) : fAna->SliceX(other, 2), 0);
   EXPECT_EQ(mirovan::fCanvas1, c);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 2);
   EXPECT_FLOAT_EQ(c->GetLeftMargin(), 0.15f);
   EXPECT_FLOAT_EQ(c->GetTopMargin(), 0.12f);
   EXPECT_EQ(SlicesAlive(), 1);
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
   EXPECT_EQ(SlicesAlive(), 1);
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

TEST_P(SliceAxis, ReplacesAndDeletesTheCurveShownBefore)
{
   const bool column = GetParam();
   // What the picker or Normalize would have left on show.
   mirovan::fShow = new TH1D("rcurve", "whole crystal", 20, 0, 20);
   TH2D *map = Map(4, 3);
   ASSERT_EQ(Slice(column, map, 2), 0);
   EXPECT_EQ(fScratch->FindObject("rcurve"), nullptr);
   EXPECT_STREQ(mirovan::fShow->GetName(), column ? "xslice" : "yslice");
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
      EXPECT_STREQ(s->GetXaxis()->GetTitle(), "") << c.title;
   }
}

TEST_F(SliceFixture, ProfileCanBeSavedAsAPicture)
{
   TH2D *map = Map(30, 20);
   ASSERT_EQ(fAna->SliceY(map, 10), 0);
   const std::string png = Path("yslice.png");
   mirovan::fCanvas1->SaveAs(png.c_str());
   EXPECT_FALSE(gSystem->AccessPathName(png.c_str()));
}

// Only a real window knows where it is: run the slices in the interpreter on a
// virtual X screen and ask the single-pixel window for its place.
TEST_F(SliceFixture, PixelWindowOpensAt610By10AndStaysWhereTheUserPutsIt)
{
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "the interpreter cannot load the sanitizer build of the library";
#endif
   if (gSystem->Which(gSystem->Getenv("PATH"), "Xvfb", kExecutePermission) == TString())
      GTEST_SKIP() << "no Xvfb";
   const std::string sample = WriteSample(Path("win.root"), SampleSpec{});
   const std::string macro = WriteText(Path("slicewin.C"), R"(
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
   TH2D *map = new TH2D("hmu", "peak position", 20, 0, 20, 10, 0, 10);
   map->Fill(3.5, 4.5);
   m.SliceY(map, 4);
   place("first");
   mirovan::fCanvas1->SetWindowPosition(100, 200);
   gSystem->ProcessEvents();
   m.SliceX(map, 7);
   place("moved");
   delete mirovan::fCanvas1;
   m.SliceY(map, 2);
   place("reopened");
}
)");
   const TString run = TString::Format(
      "cd %s || exit; Xvfb -displayfd 3 -screen 0 1600x1000x24 3>display 2>/dev/null & x=$!; "
      "for i in $(seq 50); do [ -s display ] && break; sleep 0.1; done; "
      "DISPLAY=:$(cat display) %s/root -l -n -q '%s(\"%s\")' 2>&1; kill $x",
      fDir.c_str(), gSystem->Getenv("ROOT_BIN"), gSystem->BaseName(macro.c_str()),
      gSystem->BaseName(sample.c_str()));
   const TString out = gSystem->GetFromPipe(run);
   EXPECT_TRUE(out.Contains("first 610 10 600 500\n")) << out;
   EXPECT_TRUE(out.Contains("moved 100 200 600 500\n")) << out;
   EXPECT_TRUE(out.Contains("reopened 610 10 600 500")) << out;
}
