// The map display on the main canvas "mirovan".
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TFile.h"
#include "TH2D.h"
#include "TImage.h"
#include "TColor.h"
#include "TLegend.h"
#include "TLegendEntry.h"
#include "TROOT.h"
#include "TStyle.h"
#include "TSystem.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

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

// A PNG saved by ROOT, read back by ROOT's image class.
struct Png {
   std::unique_ptr<TImage> image;
   UInt_t *argb = nullptr;
   explicit Png(const std::string &path) : image(TImage::Open(path.c_str()))
   {
      if (image)
         argb = image->GetArgbArray();
   }
   UInt_t Width() const { return image ? image->GetWidth() : 0; }
   UInt_t Height() const { return image ? image->GetHeight() : 0; }
   UInt_t At(int px, int py) const { return argb[py * Width() + px] & 0xffffffu; }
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
   // The drawing area has that size, not the window with its decorations.
   EXPECT_EQ(c->GetWw(), g.width);
   EXPECT_EQ(c->GetWh(), g.height);
   // 70 pixels on the left for the axis title, 120 on the right for the
   // palette, its labels and its title.
   EXPECT_FLOAT_EQ(c->GetLeftMargin(), static_cast<float>(70.0 / g.w));
   EXPECT_FLOAT_EQ(c->GetRightMargin(), static_cast<float>(120.0 / g.w));
   EXPECT_FLOAT_EQ(c->GetTopMargin(), static_cast<float>(50.0 / g.height));
   EXPECT_FLOAT_EQ(c->GetBottomMargin(), static_cast<float>(50.0 / g.height));
   // Square bins while the frame is at least 100 pixels high.
   const double frameW = g.w - 190, frameH = g.height - 100.0;
   if (frameH > 100) {
      EXPECT_NEAR(frameW / g.nx, frameH / g.ny, 0.5 / g.ny);
   }
   // ROOT sets upright axis titles off in proportion to width over height: on
   // a wide canvas the offsets shrink with it, so the titles stay inside.
   const double shrink = std::min(1.0, 1.6 * c->GetWh() / c->GetWw());
   EXPECT_FLOAT_EQ(map->GetYaxis()->GetTitleOffset(), static_cast<float>(1.4 * shrink));
   EXPECT_STREQ(map->GetZaxis()->GetTitle(), "rocking steps");
   EXPECT_FLOAT_EQ(map->GetZaxis()->GetTitleOffset(), static_cast<float>(1.5 * shrink));
   EXPECT_EQ(gPad, c);
   EXPECT_NE(c->GetListOfPrimitives()->FindObject(map), nullptr);
   EXPECT_STREQ(map->GetDrawOption(), "colz0"); // values below the range in the lowest colour
}

INSTANTIATE_TEST_SUITE_P(Shapes, DrawGeometry,
                         testing::Values(Geometry{100, 100, 590, 500, 590.0},
                                         Geometry{250, 300, 523, 500, 523.0 + 1.0 / 3},
                                         Geometry{300, 200, 790, 500, 790.0},
                                         // The widest canvas that still follows the formula.
                                         Geometry{150, 80, 940, 500, 940.0},
                                         // Wider maps: 940 wide, the height shrunk to the frame of
                                         // square bins and its margins, at least 200.
                                         Geometry{201, 100, 940, 473, 940.0}, Geometry{101, 21, 940, 256, 940.0},
                                         Geometry{2048, 1, 940, 200, 940.0}),
                         [](const testing::TestParamInfo<Geometry> &info) {
                            return std::to_string(info.param.nx) + "x" + std::to_string(info.param.ny);
                         });

// Bins are square in the picture saved from a batch canvas: along the middle
// row and column of the frame, the colours of a checkerboard change every
// bin width and every bin height, the same number of pixels.
TEST_F(DrawFixture, SavedPictureHasSquareBins)
{
   for (const auto &shape : {std::make_pair(24, 12), std::make_pair(10, 16)}) {
      const int nx = shape.first, ny = shape.second;
      SCOPED_TRACE(std::to_string(nx) + " x " + std::to_string(ny));
      delete gROOT->GetListOfCanvases()->FindObject("mirovan");
      TH2D *map = Map(nx, ny, ("checker" + std::to_string(nx)).c_str());
      for (int i = 1; i <= nx; ++i)
         for (int j = 1; j <= ny; ++j)
            map->SetBinContent(i, j, 1 + (i + j) % 2);
      fAna->Draw(map);
      TCanvas *c = mirovan::fCanvas2;
      const std::string path = Path("checker" + std::to_string(nx) + ".png");
      c->SaveAs(path.c_str());
      Png png(path);
      ASSERT_NE(png.argb, nullptr);
      EXPECT_EQ(png.Width(), c->GetWindowWidth());
      EXPECT_EQ(png.Height(), c->GetWindowHeight());
      // Mean distance between the colour changes from the first bin's centre
      // to the last one's, clear of the tick marks inside the frame.
      auto period = [&](bool across) {
         const int x0 = c->XtoAbsPixel(map->GetXaxis()->GetBinCenter(1)),
                   x1 = c->XtoAbsPixel(map->GetXaxis()->GetBinCenter(nx));
         const int y0 = c->YtoAbsPixel(map->GetYaxis()->GetBinCenter(ny)),
                   y1 = c->YtoAbsPixel(map->GetYaxis()->GetBinCenter(1));
         const int mx = c->XtoAbsPixel(map->GetXaxis()->GetBinCenter(nx / 2)),
                   my = c->YtoAbsPixel(map->GetYaxis()->GetBinCenter(ny / 2));
         int first = -1, last = -1, changes = 0;
         for (int p = (across ? x0 : y0) + 1; p <= (across ? x1 : y1); ++p) {
            const bool change = across ? png.At(p, my) != png.At(p - 1, my) : png.At(mx, p) != png.At(mx, p - 1);
            if (!change)
               continue;
            if (first < 0)
               first = p;
            last = p;
            ++changes;
         }
         return changes > 1 ? double(last - first) / (changes - 1) : 0.0;
      };
      const double w = period(true), h = period(false);
      EXPECT_GT(w, 10);
      EXPECT_NEAR(w, h, 0.25);
   }
}

// The quality cut leaves hmean, hrms, hmax and hpeak their values at the
// pixels it rejects (0 in hbase): drawn, those pixels are blank like the
// frame, not painted in some colour of the scale; the values stay. After an
// in-place Crop the blank pixels follow the map.
TEST_F(DrawFixture, PixelsTheCutRejectedAreBlank)
{
   SampleSpec spec;
   spec.nx = 30;
   spec.ny = 20;
   auto rejected = [](int ix, int iy) { return (ix - 15) * (ix - 15) + (iy - 10) * (iy - 10) > 64 || ix == 15; };
   spec.value = [&](int map, int ix, int iy) {
      const double v[8] = {rejected(ix, iy) ? 0.0 : 5.0, 100, 8, 2, 8.0 + 0.1 * ix, 3, 100, 9};
      return v[map];
   };
   fAna.reset();
   fAna = std::make_unique<mirovan>("s", 1, WriteSample(Path("round.root"), spec).c_str(), "log");
   mirovan::fAngleScaleFactor = 2.0;
   testing::internal::CaptureStdout();
   ASSERT_EQ(fAna->Normalize(), 0);
   testing::internal::GetCapturedStdout();
   auto *hmean = dynamic_cast<TH2D *>(gDirectory->Get("hmean"));
   ASSERT_NE(hmean, nullptr);
   auto check = [&](const char *name, int ox) {
      SCOPED_TRACE(name);
      TCanvas *c = mirovan::fCanvas2;
      const std::string path = Path(name);
      c->SaveAs(path.c_str());
      Png png(path);
      ASSERT_NE(png.argb, nullptr);
      const UInt_t frame = png.At(c->XtoAbsPixel(hmean->GetXaxis()->GetXmin()) + 1,
                                  c->YtoAbsPixel(hmean->GetYaxis()->GetXmax()) + 1);
      for (int i = 1; i <= hmean->GetNbinsX(); ++i)
         for (int j = 1; j <= hmean->GetNbinsY(); ++j) {
            const UInt_t colour = png.At(c->XtoAbsPixel(hmean->GetXaxis()->GetBinCenter(i)),
                                         c->YtoAbsPixel(hmean->GetYaxis()->GetBinCenter(j)));
            // White, or black where a tick mark of the frame crosses the bin.
            EXPECT_EQ(colour == 0xffffffu || colour == 0, rejected(ox + i, j)) << "bin " << i << ", " << j;
            EXPECT_EQ(hmean->GetBinContent(i, j), rejected(ox + i, j) ? 8.0 + 0.1 * (ox + i) : 2 * (8.0 + 0.1 * (ox + i)));
         }
      EXPECT_EQ(frame, 0xffffffu);
   };
   fAna->Draw(hmean);
   check("hmean.png", 0);
   fAna->Crop(hmean, 6, 25, 1, 20);
   mirovan::fCanvas2->Update();
   check("hmean_cropped.png", 5);
}

// The status map of the fitting stage is drawn in one colour per code with a
// legend naming them, in place of the colour scale; pixels without a code are
// blank, and the next map is drawn with the library's palette again.
TEST_F(DrawFixture, StatusMapHasDiscreteColoursAndALegend)
{
   TH2D *status = Map(12, 6, "hstatus");
   status->Reset();
   for (int i = 1; i <= 12; ++i)
      for (int j = 1; j <= 6; ++j)
         status->SetBinContent(i, j, i <= 2 ? 0 : 1 + (i - 3) % 6); // codes 1 ... 6 by column
   ASSERT_EQ(fAna->Draw(status), 0);
   TCanvas *c = mirovan::fCanvas2;
   auto *legend = dynamic_cast<TLegend *>(c->GetListOfPrimitives()->FindObject("status legend"));
   ASSERT_NE(legend, nullptr);
   const char *names[] = {"fitted", "no peak", "below contrast", "not resolved", "failed", "unphysical"};
   ASSERT_EQ(legend->GetListOfPrimitives()->GetSize(), 6);
   std::vector<int> colours;
   for (int k = 0; k < 6; ++k) {
      auto *entry = static_cast<TLegendEntry *>(legend->GetListOfPrimitives()->At(k));
      EXPECT_STREQ(entry->GetLabel(), names[k]);
      colours.push_back(entry->GetFillColor());
   }
   EXPECT_EQ(std::set<int>(colours.begin(), colours.end()).size(), 6u);
   const std::string path = Path("hstatus.png");
   c->SaveAs(path.c_str());
   Png png(path);
   ASSERT_NE(png.argb, nullptr);
   for (int i = 1; i <= 12; ++i) {
      const UInt_t colour = png.At(c->XtoAbsPixel(status->GetXaxis()->GetBinCenter(i)),
                                   c->YtoAbsPixel(status->GetYaxis()->GetBinCenter(3)));
      UInt_t want = 0xffffffu;
      if (i > 2) {
         const TColor *code = gROOT->GetColor(colours[(i - 3) % 6]);
         want = (UInt_t(code->GetRed() * 255 + 0.5) << 16) | (UInt_t(code->GetGreen() * 255 + 0.5) << 8) |
                UInt_t(code->GetBlue() * 255 + 0.5);
      }
      EXPECT_EQ(colour, want) << "column " << i;
   }
   // Painted, it leaves the library's palette for whatever is painted next.
   EXPECT_GT(gStyle->GetNumberOfColors(), 6);
}

TEST_F(DrawFixture, SetsTheGlobalStyle)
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
   EXPECT_FLOAT_EQ(map->GetYaxis()->GetTitleOffset(), 1.4f);
}

// The axes name the units the map is in: pixels and rocking steps before the
// conversion, mm and urad after it (100 contour levels), counts for the
// intensities (99 levels, or by name). A colour title of the user's own stays
// unless the map holds angles.
TEST_F(DrawFixture, AxisTitlesNameTheUnitsTheMapIsIn)
{
   struct Case {
      const char *name;
      bool mm;
      int levels;
      const char *z0; // colour-axis title before the Draw
      const char *x, *y, *z;
   };
   const Case cases[] = {
      {"hmu", false, 0, "", "u (pixels)", "v (pixels)", "rocking steps"},
      {"hpeak", false, 0, "", "u (pixels)", "v (pixels)", "rocking steps"},
      {"hamp", false, 0, "", "u (pixels)", "v (pixels)", "counts"},
      {"hmu", true, 100, "", "u (mm)", "v (mm)", "#mu^{}rad"},
      {"hmax", true, 99, "", "u (mm)", "v (mm)", "counts"},
      {"hpeak_flat", true, 100, "", "u (mm)", "v (mm)", "#mu^{}rad"}, // a copy of one of the eight
      {"other", false, 0, "my unit", "u (pixels)", "v (pixels)", "my unit"},
      {"other", true, 50, "", "u (mm)", "v (mm)", ""},
      {"other", true, 100, "my unit", "u (mm)", "v (mm)", "#mu^{}rad"},
      {"hmu", true, 100, "rocking steps", "u (mm)", "v (mm)", "#mu^{}rad"},
      // The two maps the fitting stage writes beside the eight.
      {"hfwhm", false, 0, "", "u (pixels)", "v (pixels)", "rocking steps"},
      {"hfwhm", true, 100, "", "u (mm)", "v (mm)", "#mu^{}rad"},
      {"hsum", false, 0, "", "u (pixels)", "v (pixels)", "counts"},
      {"hsum", true, 99, "", "u (mm)", "v (mm)", "counts"},
   };
   for (const Case &c : cases) {
      auto map = std::make_unique<TH2D>(c.name, c.name, 10, 0, c.mm ? 0.09 : 10, 8, 0, c.mm ? 0.076 : 8);
      map->Fill(0.01, 0.01);
      if (c.levels)
         map->SetContour(c.levels);
      map->GetXaxis()->SetTitle("column"); // a title of no unit is replaced
      map->GetZaxis()->SetTitle(c.z0);
      fAna->Draw(map.get());
      const std::string what = std::string(c.name) + (c.mm ? " in mm" : " in pixels");
      EXPECT_STREQ(map->GetXaxis()->GetTitle(), c.x) << what;
      EXPECT_STREQ(map->GetYaxis()->GetTitle(), c.y) << what;
      EXPECT_STREQ(map->GetZaxis()->GetTitle(), c.z) << what;
      delete gROOT->GetListOfCanvases()->FindObject("mirovan");
   }
   // What they hold, in the slices' and distributions' titles.
   const std::pair<const char *, const char *> quantities[] = {{"hfwhm", "FWHM on the curve (#mu^{}rad)"},
                                                               {"hsum", "integrated intensity (counts)"},
                                                               {"hsigma_copy", "peak width (#mu^{}rad)"}};
   for (const auto &[name, quantity] : quantities) {
      auto map = std::make_unique<TH2D>(name, name, 10, 0, 0.09, 8, 0, 0.076);
      map->SetContour(std::string(name) == "hsum" ? 99 : 100);
      for (int i = 1; i <= 10; ++i)
         map->SetBinContent(i, 3, i);
      fAna->Draw(map.get());
      ASSERT_EQ(fAna->SliceY(map.get(), 3), 0) << name;
      EXPECT_STREQ(mirovan::fShow->GetYaxis()->GetTitle(), quantity) << name;
      for (const char *canvas : {"mirovan", "rcpixel"})
         delete gROOT->GetListOfCanvases()->FindObject(canvas);
   }
}

// The units go with the map: through a crop (after which the pixel test can no
// longer tell) and through a file.
TEST_F(DrawFixture, UnitsSurviveACropAndAFile)
{
   for (bool mm : {false, true}) {
      auto *map = new TH2D("hmu", "peak position", 20, 0, mm ? 0.18 : 20, 10, 0, mm ? 0.0954 : 10);
      for (int ix = 1; ix <= 20; ++ix)
         for (int iy = 1; iy <= 10; ++iy)
            map->SetBinContent(ix, iy, 40 + ix);
      if (mm)
         map->SetContour(100);
      int ix0 = 3, ix1 = 12, iy0 = 2, iy1 = 8;
      ASSERT_EQ(fAna->Crop(map, &ix0, &ix1, &iy0, &iy1), map);
      const std::string file = Path(mm ? "mm.root" : "pixels.root");
      {
         TFile out(file.c_str(), "RECREATE");
         map->Write();
      }
      delete map;
      TFile in(file.c_str());
      auto *back = dynamic_cast<TH2D *>(in.Get("hmu"));
      ASSERT_NE(back, nullptr);
      fAna->Draw(back);
      EXPECT_STREQ(back->GetXaxis()->GetTitle(), mm ? "u (mm)" : "u (pixels)");
      EXPECT_STREQ(back->GetYaxis()->GetTitle(), mm ? "v (mm)" : "v (pixels)");
      EXPECT_STREQ(back->GetZaxis()->GetTitle(), mm ? "#mu^{}rad" : "rocking steps");
      delete gROOT->GetListOfCanvases()->FindObject("mirovan");
   }
}

// The colour range spans the populated bins, from the 0.5th to the 99.5th
// percentile: the rejected 0 bins stay blank below it and a few outliers do
// not set it. Pixels that hbase rejects do not count, whatever the map holds.
TEST_F(DrawFixture, ColourRangeSpansThePopulatedBins)
{
   // 40 x 30 bins: the crystal in columns 6 to 35 holds 45 ... 58, 0 elsewhere,
   // with 3 outliers.
   auto fill = [](TH2D &map, double outside) {
      for (int ix = 1; ix <= 40; ++ix)
         for (int iy = 1; iy <= 30; ++iy)
            map.SetBinContent(ix, iy, ix > 5 && ix <= 35 ? 45 + 13.0 * (ix - 6) / 29 : outside);
   };
   struct Case {
      const char *name;
      double outside;  // what the map holds where hbase is 0
      bool withBase;   // an hbase of the same bins is about
      double lo, hi;   // expected range
   };
   const Case cases[] = {
      {"hmu", 0, false, 45, 58},
      {"hmean", 100, true, 45, 58}, // rejected pixels keep their values in steps
      {"hmean", 100, false, 45, 100},
   };
   for (const Case &c : cases) {
      std::unique_ptr<TH2D> base;
      if (c.withBase) {
         base = std::make_unique<TH2D>("hbase", "", 40, 0, 40, 30, 0, 30);
         fill(*base, 0);
      }
      auto map = std::make_unique<TH2D>(c.name, "", 40, 0, 40, 30, 0, 30);
      fill(*map, c.outside);
      map->SetBinContent(20, 15, 1000);
      map->SetBinContent(21, 15, 1e-3);
      map->SetBinContent(22, 15, 5000);
      fAna->Draw(map.get());
      EXPECT_DOUBLE_EQ(map->GetMinimum(), c.lo) << c.name << " " << c.withBase;
      EXPECT_DOUBLE_EQ(map->GetMaximum(), c.hi) << c.name << " " << c.withBase;
      EXPECT_STREQ(map->GetDrawOption(), "colz0");
   }

   // Nothing populated: no range is made up; one value: a range around it.
   auto empty = std::make_unique<TH2D>("hsigma", "", 4, 0, 4, 4, 0, 4);
   fAna->Draw(empty.get());
   EXPECT_EQ(empty->GetMinimum(), 0);
   EXPECT_EQ(empty->GetMaximum(), 0);
   EXPECT_FALSE(empty->GetMaximumStored() > -1111);
   empty->SetBinContent(2, 2, 50);
   fAna->Draw(empty.get());
   EXPECT_LT(empty->GetMinimum(), 50);
   EXPECT_GT(empty->GetMinimum(), 0);
   EXPECT_GT(empty->GetMaximum(), 50);
}

TEST_F(DrawFixture, ReusesAnOpenCanvasAndReplacesAClosedOne)
{
   fAna->Draw(Map(100, 100, "square"));
   TCanvas *first = mirovan::fCanvas2;
   TH2D *wide = Map(300, 200, "wide");
   gStyle->SetNumberContours(7);
   fAna->Draw(wide);
   EXPECT_EQ(mirovan::fCanvas2, first);
   EXPECT_EQ(first->GetWindowWidth(), 590u); // its old size and margins
   EXPECT_FLOAT_EQ(first->GetLeftMargin(), static_cast<float>(70.0 / 590));
   EXPECT_EQ(gStyle->GetNumberContours(), 50);
   EXPECT_STREQ(wide->GetXaxis()->GetTitle(), "u (pixels)");
   EXPECT_NE(first->GetListOfPrimitives()->FindObject(wide), nullptr);

   delete first; // the user closes the window
   fAna->Draw(wide);
   ASSERT_NE(mirovan::fCanvas2, nullptr);
   EXPECT_EQ(mirovan::fCanvas2, gROOT->GetListOfCanvases()->FindObject("mirovan"));
   EXPECT_EQ(mirovan::fCanvas2->GetWindowWidth(), 790u); // sized for the map now drawn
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
