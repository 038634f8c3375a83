// The distribution of a map's accepted values over a region, and its figures.
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TCutG.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TPaveText.h"
#include "TROOT.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The refusal messages below spell these numbers out: "6 x 4", u up to 0.054 (6 x 0.009) and v up
// to 0.03816 (4 x 0.009 x 1.06). A change here means changing those texts and the figures worked
// out by hand.
const int kNx = 6, kNy = 4;

// Three kinds of pixel must be left out for the figures to come out right: a 0, a NaN and one that
// the quality cut rejects. What remains is 1 to 10.
class DistributionTest : public MirovanTest {
protected:
   void SetUp() override
   {
      MirovanTest::SetUp();
      // Every pixel passes the quality cut but (6, 4).
      fAna = OpenConverted(Path("d.root"), kNx, kNy, [](int ix, int iy) { return ix == 6 && iy == 4; });
      // A map of the user's own on the camera grid, in mm: 1 ... 10 in the two
      // lower rows, a 0, a NaN, and 1000 at the rejected pixel.
      fMap = new TH2D("hwidth", "peak width", kNx, 0, kNx * 0.009, kNy, 0, kNy * 0.009 * 1.06);
      // Detached from any directory, so no file that closes takes the map with it and the delete
      // in TearDown is the only one.
      fMap->SetDirectory(nullptr);
      // ROOT markup: the histogram's axis and the box keep it as it is, while the printed title
      // must show a plain UTF-8 micro sign.
      fMap->GetZaxis()->SetTitle("#mu^{}rad");
      const double rows[2][kNx] = {{1, 2, 3, 4, 5, 0}, {6, 7, 8, 9, 10, std::numeric_limits<double>::quiet_NaN()}};
      for (int iy = 1; iy <= 2; ++iy)
         for (int ix = 1; ix <= kNx; ++ix)
            fMap->SetBinContent(ix, iy, rows[iy - 1][ix - 1]);
      // The only large value, at the pixel the quality cut rejects: were it let in, the count
      // would be 11 and the maximum 1000.
      fMap->SetBinContent(6, 4, 1000);
   }
   void TearDown() override
   {
      MirovanTest::TearDown();
      fAna.reset();
      delete fMap;
   }

   std::unique_ptr<mirovan> fAna;
   TH2D *fMap = nullptr;
};

// The order is that of the printed columns and of the braced values in the cases, so a field moved
// here must move there too.
struct Figures {
   double n, mean, sd, median, p5, p95, min, max, ptv;
};

// The figures as the table on standard output gives them: the third line.
Figures Printed(const std::string &out)
{
   std::istringstream in(out);
   std::string line;
   for (int i = 0; i < 3; ++i)
      std::getline(in, line);
   // Zeroed first, so a table that stops short leaves zeros, which the comparison with the
   // expected count catches.
   Figures f{};
   std::istringstream(line) >> f.n >> f.mean >> f.sd >> f.median >> f.p5 >> f.p95 >> f.min >> f.max >> f.ptv;
   return f;
}

// The figures worked out by hand: population standard deviation, quantiles
// linear between the closest ranks (numpy's default).
TEST_F(DistributionTest, FiguresOfTheAcceptedValuesOverTheRegion)
{
   // Columns 1 to 3 of rows 1 and 2, in mm.
   auto cut = MakeCut("left", {{0.001, 0.001}, {0.026, 0.001}, {0.026, 0.018}, {0.001, 0.018}, {0.001, 0.001}});
   // With n sorted values, quantile p sits at rank p(n - 1). For 1 to 10, p5 is at 0.45, so 1.45,
   // and p95 at 8.55, so 9.55. The cut takes the pixels whose centres it holds: 1, 2, 3, 6, 7, 8,
   // with mean 4.5 and squared deviations adding to 41.5.
   const struct {
      const char *what;
      std::function<TH1D *()> call;
      const char *name, *title;
      Figures want;
   } cases[] = {
      {"the whole crystal", [&] { return fAna->Distribution(fMap); }, "hdist_hwidth",
       "hwidth over the whole crystal: hwidth (\xc2\xb5rad)",
       {10, 5.5, std::sqrt(8.25), 5.5, 1.45, 9.55, 1, 10, 9}},
      {"a cut", [&] { return fAna->Distribution(fMap, cut.get()); }, "hdist_hwidth_left",
       "hwidth over region left: hwidth (\xc2\xb5rad)",
       {6, 4.5, std::sqrt(41.5 / 6), 4.5, 1.25, 7.75, 1, 8, 7}},
      {"a crop of columns 2 to 6", [&] {
          // Column 1 goes, and with it the values 1 and 6, leaving eight with mean 6. The crop
          // acts on the fixture's own map, so this case stands last and no other runs on a cropped
          // one.
          int x0 = 2, x1 = 6, y0 = 1, y1 = 4;
          fAna->Crop(fMap, &x0, &x1, &y0, &y1);
          return fAna->Distribution(fMap);
       }, "hdist_hwidth", "hwidth over the whole crystal: hwidth (\xc2\xb5rad)",
       {8, 6, std::sqrt(7.5), 6, 2.35, 9.65, 2, 10, 8}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      TH1D *h = c.call();
      const std::string out = testing::internal::GetCapturedStdout();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ASSERT_NE(h, nullptr);
      EXPECT_STREQ(h->GetName(), c.name);
      EXPECT_EQ(out.substr(0, out.find('\n')), c.title);
      const Figures got = Printed(out), &want = c.want;
      const double tol = 1e-5; // the table's six significant digits
      // Count, extremes and their difference are small whole numbers, which six digits print
      // exactly; the rest are rounded and need the tolerance.
      EXPECT_EQ(got.n, want.n);
      EXPECT_NEAR(got.mean, want.mean, tol * want.mean);
      EXPECT_NEAR(got.sd, want.sd, tol * want.sd);
      EXPECT_NEAR(got.median, want.median, tol * want.median);
      EXPECT_NEAR(got.p5, want.p5, tol * want.p5);
      EXPECT_NEAR(got.p95, want.p95, tol * want.p95);
      EXPECT_EQ(got.min, want.min);
      EXPECT_EQ(got.max, want.max);
      EXPECT_EQ(got.ptv, want.ptv);
      // The histogram holds the same values, and the box the same figures.
      EXPECT_EQ(h->GetEntries(), want.n);
      // A ROOT bin leaves out its upper edge, so a histogram ending exactly at the largest value
      // would put it in the overflow.
      EXPECT_EQ(h->GetBinContent(0) + h->GetBinContent(h->GetNbinsX() + 1), 0);
      // Far tighter than the table's tolerance: this holds when the statistics come from the
      // values themselves, not from bin centres.
      EXPECT_NEAR(h->GetMean(), want.mean, 1e-12);
      EXPECT_NEAR(h->GetStdDev(), want.sd, 1e-12);
      EXPECT_STREQ(h->GetXaxis()->GetTitle(), "hwidth (#mu^{}rad)");
      ASSERT_NE(mirovan::fCanvas1, nullptr);
      EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(h), nullptr);
      auto *box = dynamic_cast<TPaveText *>(mirovan::fCanvas1->GetListOfPrimitives()->FindObject("figures"));
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(std::string(box->GetLine(0)->GetTitle()), "pixels  " + std::to_string(int(want.n)));
      EXPECT_EQ(std::string(box->GetLine(6)->GetTitle()),
                std::string(TString::Format("peak-to-valley  %.4g #mu^{}rad", want.ptv)));
   }
}

// Bad input: one line saying what to do, no histogram, nothing drawn.
TEST_F(DistributionTest, BadInputIsRefused)
{
   TH2D offGrid("off", "", 5, 0, 1, 4, 0, 1);
   auto two = MakeCut("two", {{0.01, 0.01}, {0.02, 0.02}});
   auto away = MakeCut("away", {{1, 1}, {2, 1}, {2, 2}});
   // Over the empty upper rows only.
   auto empty = MakeCut("empty", {{0.001, 0.021}, {0.040, 0.021}, {0.020, 0.030}});
   // The last cut spans v 0.021 to 0.030, around the centres of row 3 (0.02385), where the map
   // holds only zeros. Row 4, with the rejected 1000, has its centres at 0.03339, outside it.
   const struct {
      const char *what;
      std::function<TH1D *()> call;
      std::string error;
   } cases[] = {
      {"no map", [&] { return fAna->Distribution(nullptr); }, "map is null"},
      {"off the grid", [&] { return fAna->Distribution(&offGrid); },
       "the bins of map off do not lie on the 6 x 4 pixel camera grid of rctree (in pixels or mm): take one of the "
       "eight maps, or a crop or copy of one"},
      {"two points", [&] { return fAna->Distribution(fMap, two.get()); },
       "cut two has 2 points, and a region needs at least 3: draw it with the canvas toolbar's Graphical Cut, "
       "closing it with a double click"},
      {"cut outside", [&] { return fAna->Distribution(fMap, away.get()); },
       "cut away (u 1 to 2, v 1 to 2) lies outside the map (u 0 to 0.054, v 0 to 0.03816): draw it on the map, in "
       "the map's units"},
      {"no accepted value", [&] { return fAna->Distribution(fMap, empty.get()); },
       "map hwidth has no accepted value over region empty: choose a region over the crystal"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      TH1D *h = c.call();
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::Distribution error - " + c.error + "\n");
      EXPECT_EQ(h, nullptr);
      // The list is global to the process, so this also requires that no canvas was open before
      // the call.
      EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
   }
}

} // namespace
