// The map display on the main canvas "mirovan".
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TStyle.h"
#include "TSystem.h"

#include <memory>

namespace {

class DrawFixture : public AnalysisTest {
protected:
   TH2D *Map(int nx, int ny, const char *name = "hmu")
   {
      auto *map = new TH2D(name, name, nx, 0, nx, ny, 0, ny);
      map->Fill(0.5, 0.5);
      return map;
   }
};

struct Geometry {
   int nx, ny;
   unsigned width, height;
   double w; // the width before truncation, from which the side margins come
};

class DrawGeometry : public DrawFixture, public testing::WithParamInterface<Geometry> {};

} // namespace

TEST_P(DrawGeometry, NewCanvasHasSquareBins)
{
   const Geometry g = GetParam();
   TH2D *map = Map(g.nx, g.ny);
   EXPECT_EQ(fAna->Draw(map), 0);

   TCanvas *c = mirovan::fCanvas2;
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(c, gROOT->GetListOfCanvases()->FindObject("mirovan"));
   EXPECT_STREQ(c->GetTitle(), "rocking curve display");
   EXPECT_EQ(c->GetWindowWidth(), g.width);
   EXPECT_EQ(c->GetWindowHeight(), g.height);
   EXPECT_FLOAT_EQ(c->GetLeftMargin(), static_cast<float>(50.0 / g.w));
   EXPECT_FLOAT_EQ(c->GetRightMargin(), static_cast<float>(90.0 / g.w));
   EXPECT_FLOAT_EQ(c->GetTopMargin(), static_cast<float>(50.0 / g.height));
   EXPECT_FLOAT_EQ(c->GetBottomMargin(), static_cast<float>(50.0 / g.height));
   // Square bins while the frame is at least 100 pixels high.
   const double frameW = g.w - 140, frameH = g.height - 100.0;
   if (frameH > 100) {
      EXPECT_NEAR(frameW / g.nx, frameH / g.ny, 0.5 / g.ny);
   }
   EXPECT_EQ(gPad, c);
   EXPECT_NE(c->GetListOfPrimitives()->FindObject(map), nullptr);
   EXPECT_STREQ(map->GetDrawOption(), "colz");
}

INSTANTIATE_TEST_SUITE_P(Shapes, DrawGeometry,
                         testing::Values(Geometry{100, 100, 540, 500, 540.0},
                                         Geometry{250, 300, 473, 500, 473.0 + 1.0 / 3},
                                         Geometry{300, 200, 740, 500, 740.0},
                                         // The widest canvas that still follows the formula.
                                         Geometry{200, 100, 940, 500, 940.0},
                                         // Wider maps: 940 wide, the height shrunk to the frame of
                                         // square bins and its margins, at least 200.
                                         Geometry{201, 100, 940, 498, 940.0}, Geometry{101, 21, 940, 266, 940.0},
                                         Geometry{2048, 1, 940, 200, 940.0}),
                         [](const testing::TestParamInfo<Geometry> &info) {
                            return std::to_string(info.param.nx) + "x" + std::to_string(info.param.ny);
                         });

TEST_F(DrawFixture, SetsTheGlobalStyleAndAxisTitles)
{
   gStyle->SetOptStat(1111);
   gStyle->SetNumberContours(20);
   TH2D *map = Map(10, 8);
   fAna->Draw(map);
   EXPECT_EQ(gStyle->GetNumberContours(), 50);
   EXPECT_EQ(gStyle->GetOptStat(), 0);
   EXPECT_EQ(gStyle->GetOptFit(), 1);
   EXPECT_FLOAT_EQ(gStyle->GetStatX(), 0.95f);
   EXPECT_FLOAT_EQ(gStyle->GetStatY(), 0.93f);
   EXPECT_FLOAT_EQ(gStyle->GetStatW(), 0.18f);
   EXPECT_FLOAT_EQ(gStyle->GetStatH(), 0.15f);
   EXPECT_STREQ(map->GetXaxis()->GetTitle(), "u (mm)");
   EXPECT_STREQ(map->GetYaxis()->GetTitle(), "v (mm)");
   EXPECT_FLOAT_EQ(map->GetYaxis()->GetTitleOffset(), 1.1f);
}

// The colour axis is titled in microradians exactly for maps with 100 levels.
TEST_F(DrawFixture, ColourAxisTitleFollowsTheContourCount)
{
   for (int levels : {100, 99, 50, 0}) {
      TH2D *map = Map(10, 8, Form("map%d", levels));
      if (levels)
         map->SetContour(levels);
      map->GetZaxis()->SetTitle("counts");
      map->GetZaxis()->SetTitleOffset(0.7f);
      fAna->Draw(map);
      const bool angles = levels == 100;
      EXPECT_STREQ(map->GetZaxis()->GetTitle(), angles ? "#mu^{}rad" : "counts") << levels;
      EXPECT_FLOAT_EQ(map->GetZaxis()->GetTitleOffset(), angles ? 1.5f : 0.7f) << levels;
   }
}

TEST_F(DrawFixture, ReusesAnOpenCanvasAndReplacesAClosedOne)
{
   fAna->Draw(Map(100, 100, "square"));
   TCanvas *first = mirovan::fCanvas2;
   TH2D *wide = Map(300, 200, "wide");
   gStyle->SetNumberContours(7);
   fAna->Draw(wide);
   EXPECT_EQ(mirovan::fCanvas2, first);
   EXPECT_EQ(first->GetWindowWidth(), 540u); // its old size and margins
   EXPECT_FLOAT_EQ(first->GetLeftMargin(), static_cast<float>(50.0 / 540));
   EXPECT_EQ(gStyle->GetNumberContours(), 50);
   EXPECT_STREQ(wide->GetXaxis()->GetTitle(), "u (mm)");
   EXPECT_NE(first->GetListOfPrimitives()->FindObject(wide), nullptr);

   delete first; // the user closes the window
   fAna->Draw(wide);
   ASSERT_NE(mirovan::fCanvas2, nullptr);
   EXPECT_EQ(mirovan::fCanvas2, gROOT->GetListOfCanvases()->FindObject("mirovan"));
   EXPECT_EQ(mirovan::fCanvas2->GetWindowWidth(), 740u); // sized for the map now drawn
}

TEST_F(DrawFixture, RejectsNullMapAndAForeignObjectNamedMirovan)
{
   testing::internal::CaptureStderr();
   EXPECT_EQ(fAna->Draw(nullptr), 1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::Draw error - map is null\n");
   EXPECT_EQ(gROOT->GetListOfCanvases()->FindObject("mirovan"), nullptr);

   TH2D *map = Map(10, 8);
   gStyle->SetOptStat(1111);
   auto impostor = std::make_unique<TH2D>("mirovan", "not a canvas", 2, 0, 2, 2, 0, 2);
   mirovan::fCanvas2 = reinterpret_cast<TCanvas *>(impostor.get()); // a stale value must not survive
   testing::internal::CaptureStderr();
   EXPECT_EQ(fAna->Draw(map), 1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(),
             "mirovan::Draw error - an object named mirovan that is not a canvas is in the way\n");
   EXPECT_EQ(mirovan::fCanvas2, nullptr);
   EXPECT_STREQ(map->GetXaxis()->GetTitle(), "");
   EXPECT_EQ(gStyle->GetOptStat(), 1111); // refused means unchanged
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
}

// A map of one row from a line camera: a sane canvas, quickly saved.
TEST_F(DrawFixture, LineMapDrawsOnAScreenSizedCanvas)
{
   TH2D *map = Map(2048, 1);
   for (int ix = 1; ix <= 2048; ++ix)
      map->SetBinContent(ix, 1, ix % 97);
   ASSERT_EQ(fAna->Draw(map), 0);
   const std::string png = Path("line.png");
   mirovan::fCanvas2->SaveAs(png.c_str());
   EXPECT_EQ(mirovan::fCanvas2->GetWindowWidth(), 940u);
   EXPECT_EQ(mirovan::fCanvas2->GetWindowHeight(), 200u);
   Long_t id, flags, modtime;
   Long64_t size = 0;
   ASSERT_EQ(gSystem->GetPathInfo(png.c_str(), &id, &size, &flags, &modtime), 0);
   EXPECT_GT(size, 1000);
   EXPECT_LT(size, 1000000);
}
