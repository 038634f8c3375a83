// Cropping a map to given bin bounds or to its populated region.
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TDirectory.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TString.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each test keeps its maps in a directory of its own, so that what it finds
// there by name is what it made.
class CropFixture : public AnalysisTest {
protected:
   void SetUp() override
   {
      AnalysisTest::SetUp();
      fScratch = new TDirectory("croptest", "maps of one test", "", gROOT);
      fScratch->cd();
   }
   void TearDown() override
   {
      AnalysisTest::TearDown();
      delete fScratch;
      gROOT->cd();
   }
   // nx x ny bins over 0 ... nx and 0 ... ny, all 0 but the cells given.
   TH2D *Map(int nx, int ny, const std::map<std::pair<int, int>, double> &cells, const char *name = "hmu")
   {
      auto *map = new TH2D(name, "peak position", nx, 0, nx, ny, 0, ny);
      for (const auto &cell : cells)
         map->SetBinContent(cell.first.first, cell.first.second, cell.second);
      return map;
   }

   TDirectory *fScratch = nullptr;
};

bool Same(double a, double b)
{
   return (std::isnan(a) && std::isnan(b)) || a == b;
}

struct Bounds {
   int ix0, ix1, iy0, iy1;
   bool operator==(const Bounds &o) const
   {
      return ix0 == o.ix0 && ix1 == o.ix1 && iy0 == o.iy0 && iy1 == o.iy1;
   }
};

std::ostream &operator<<(std::ostream &os, const Bounds &b)
{
   return os << "(" << b.ix0 << ", " << b.ix1 << ", " << b.iy0 << ", " << b.iy1 << ")";
}

} // namespace

// Bounds as given or found, and the same map cut down to exactly its bins
// inside them, spanning their edges.
TEST_F(CropFixture, CropsToGivenOrPopulatedBounds)
{
   struct Case {
      const char *what;
      int nx, ny;
      std::map<std::pair<int, int>, double> cells;
      Bounds given, used;
      bool whole; // the input map handed back untouched
   };
   const std::map<std::pair<int, int>, double> corners = {
      {{1, 1}, 1}, {{10, 1}, 2}, {{1, 10}, 3}, {{10, 10}, 4}, {{5, 5}, 5}};
   const std::map<std::pair<int, int>, double> two = {{{4, 7}, 47}, {{6, 2}, 62}};
   const Case cases[] = {
      {"explicit whole map", 10, 10, corners, {1, 10, 1, 10}, {1, 10, 1, 10}, true},
      // The whole-map shortcut looks at the bounds passed in, not at those found.
      {"all found over a full map", 10, 10, corners, {0, 0, 0, 0}, {1, 10, 1, 10}, false},
      {"all found", 10, 10, two, {0, 0, 0, 0}, {4, 6, 2, 7}, false},
      // Only ix1 is searched for; the others stay as passed, outside the region too.
      {"only ix1 found", 10, 10, two, {2, 0, 1, 9}, {2, 6, 1, 9}, false},
      {"NaN is populated", 10, 10, {{{4, 7}, 47}, {{6, 2}, 62}, {{9, 9}, kNaN}}, {0, 0, 0, 0}, {4, 9, 2, 9}, false},
      {"zero and minus zero are not",
       10,
       10,
       {{{4, 7}, 47}, {{6, 2}, 62}, {{1, 1}, -0.0}, {{10, 10}, 0.0}, {{5, 5}, -2}},
       {0, 0, 0, 0},
       {4, 6, 2, 7},
       false},
      {"explicit rectangle", 10, 10, two, {3, 5, 2, 2}, {3, 5, 2, 2}, false},
      {"one bin", 6, 4, {{{4, 2}, 42}}, {4, 4, 2, 2}, {4, 4, 2, 2}, false},
      {"whole map of one bin", 1, 1, {{{1, 1}, 9}}, {1, 1, 1, 1}, {1, 1, 1, 1}, true},
   };
   for (const Case &c : cases) {
      TH2D *map = Map(c.nx, c.ny, c.cells);
      std::vector<std::vector<double>> before(c.nx + 2, std::vector<double>(c.ny + 2));
      for (int i = 0; i <= c.nx + 1; ++i)
         for (int j = 0; j <= c.ny + 1; ++j)
            before[i][j] = map->GetBinContent(i, j);

      Bounds b = c.given;
      testing::internal::CaptureStderr();
      TH2D *out = fAna->Crop(map, &b.ix0, &b.ix1, &b.iy0, &b.iy1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
      EXPECT_EQ(b, c.used) << c.what;
      ASSERT_NE(out, nullptr) << c.what;
      EXPECT_EQ(out, map) << c.what;
      EXPECT_STREQ(out->GetName(), "hmu") << c.what;
      EXPECT_EQ(fScratch->FindObject("hmu"), out) << c.what;
      EXPECT_EQ(fScratch->GetList()->GetSize(), 1) << c.what;
      EXPECT_EQ(out->GetEntries(),
                c.whole ? c.cells.size() : double(c.used.ix1 - c.used.ix0 + 1) * (c.used.iy1 - c.used.iy0 + 1))
         << c.what;
      const int cols = c.used.ix1 - c.used.ix0 + 1, rows = c.used.iy1 - c.used.iy0 + 1;
      ASSERT_EQ(out->GetNbinsX(), cols) << c.what;
      ASSERT_EQ(out->GetNbinsY(), rows) << c.what;
      // One unit a bin in these maps, so the edges are the bin numbers.
      EXPECT_DOUBLE_EQ(out->GetXaxis()->GetXmin(), c.used.ix0 - 1.0) << c.what;
      EXPECT_DOUBLE_EQ(out->GetXaxis()->GetXmax(), c.used.ix1) << c.what;
      EXPECT_DOUBLE_EQ(out->GetYaxis()->GetXmin(), c.used.iy0 - 1.0) << c.what;
      EXPECT_DOUBLE_EQ(out->GetYaxis()->GetXmax(), c.used.iy1) << c.what;
      for (int i = 1; i <= cols; ++i)
         for (int j = 1; j <= rows; ++j)
            EXPECT_TRUE(Same(out->GetBinContent(i, j), before[c.used.ix0 + i - 1][c.used.iy0 + j - 1]))
               << c.what << " bin (" << i << ", " << j << ") holds " << out->GetBinContent(i, j);
      fScratch->GetList()->Delete();
   }
}

// 10 x 10 bins over 0 ... 10: columns 3 to 5 of row 2 span 2 to 5 and 1 to 2.
TEST_F(CropFixture, RectangleOfOneRow)
{
   std::map<std::pair<int, int>, double> cells;
   for (int i = 1; i <= 10; ++i)
      for (int j = 1; j <= 10; ++j)
         cells[{i, j}] = 100.0 * i + j;
   TH2D *map = Map(10, 10, cells);
   int ix0 = 3, ix1 = 5, iy0 = 2, iy1 = 2;
   TH2D *out = fAna->Crop(map, &ix0, &ix1, &iy0, &iy1);
   ASSERT_EQ(out->GetNbinsX(), 3);
   ASSERT_EQ(out->GetNbinsY(), 1);
   EXPECT_DOUBLE_EQ(out->GetXaxis()->GetXmin(), 2.0);
   EXPECT_DOUBLE_EQ(out->GetXaxis()->GetXmax(), 5.0);
   EXPECT_DOUBLE_EQ(out->GetYaxis()->GetXmin(), 1.0);
   EXPECT_DOUBLE_EQ(out->GetYaxis()->GetXmax(), 2.0);
   EXPECT_EQ(out->GetBinContent(1, 1), 302.0);
   EXPECT_EQ(out->GetBinContent(2, 1), 402.0);
   EXPECT_EQ(out->GetBinContent(3, 1), 502.0);
   EXPECT_EQ(out->GetBinContent(0, 1), 0.0);
   EXPECT_EQ(out->GetBinContent(4, 1), 0.0);
}

// Cropped in place: every pointer, name and canvas that refers to the map
// stays valid, and it keeps its titles, title offsets and the contour levels
// that mark an angle map.
TEST_F(CropFixture, CroppedMapKeepsItsNameTitlesAndMarker)
{
   TH2D *map = Map(8, 6, {{{2, 2}, 1.5}, {{5, 4}, 2.5}});
   map->SetTitle("peak position of scan 12");
   map->GetXaxis()->SetLimits(0, 8 * 0.009);
   map->GetYaxis()->SetLimits(0, 6 * 0.009 * 1.06);
   map->SetContour(100);
   ASSERT_EQ(fAna->Draw(map), 0); // titles the axes and the colour axis
   map->GetXaxis()->SetTitle("u across (mm)");
   map->GetXaxis()->SetTitleOffset(1.3f);
   map->GetXaxis()->SetRange(2, 3); // a zoom on the old bins means nothing on the new ones
   TCanvas *shown = mirovan::fCanvas2;
   shown->Modified(false);

   int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
   testing::internal::CaptureStderr();
   TH2D *out = fAna->Crop(map, &ix0, &ix1, &iy0, &iy1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   EXPECT_STREQ(map->GetName(), "hmu"); // the name bound before still works (ASan would catch a freed map)
   ASSERT_EQ(out, map);
   EXPECT_EQ((Bounds{ix0, ix1, iy0, iy1}), (Bounds{2, 5, 2, 4}));
   EXPECT_STREQ(map->GetTitle(), "peak position of scan 12");
   EXPECT_STREQ(map->GetXaxis()->GetTitle(), "u across (mm)");
   EXPECT_FLOAT_EQ(map->GetXaxis()->GetTitleOffset(), 1.3f);
   EXPECT_STREQ(map->GetYaxis()->GetTitle(), "v (mm)");
   EXPECT_FLOAT_EQ(map->GetYaxis()->GetTitleOffset(), 1.4f);
   EXPECT_STREQ(map->GetZaxis()->GetTitle(), "#mu^{}rad");
   EXPECT_FLOAT_EQ(map->GetZaxis()->GetTitleOffset(), 1.5f);
   EXPECT_EQ(map->GetContour(), 100);
   EXPECT_EQ(map->GetXaxis()->GetFirst(), 1);
   EXPECT_EQ(map->GetXaxis()->GetLast(), 4);
   EXPECT_NEAR(map->GetXaxis()->GetXmin(), 0.009, 1e-15);
   EXPECT_NEAR(map->GetXaxis()->GetXmax(), 5 * 0.009, 1e-15);
   EXPECT_NEAR(map->GetYaxis()->GetXmin(), 0.009 * 1.06, 1e-15);
   EXPECT_NEAR(map->GetYaxis()->GetXmax(), 4 * 0.009 * 1.06, 1e-15);
   EXPECT_FALSE(map->GetXaxis()->IsVariableBinSize());
   EXPECT_EQ(map->GetBinContent(1, 1), 1.5);
   EXPECT_EQ(map->GetBinContent(4, 3), 2.5);
   EXPECT_EQ(map->Integral(0, 5, 0, 4), 4.0); // nothing in the flow bins

   // The canvas that shows it is painted again with the new bins.
   EXPECT_TRUE(shown->IsModified());
   EXPECT_NE(shown->GetListOfPrimitives()->FindObject(map), nullptr);
   shown->SaveAs(Path("cropped.png").c_str());
   ASSERT_EQ(fAna->Draw(map), 0);
   EXPECT_STREQ(map->GetZaxis()->GetTitle(), "#mu^{}rad");
}

// Bin edges of the map's own are kept bin by bin, with the contents and the
// errors of the bins kept.
TEST_F(CropFixture, VariableEdgesAndErrorsAreKeptBinByBin)
{
   const double xedges[] = {0, 1, 3, 6, 10};
   const double yedges[] = {0, 2, 3};
   auto *map = new TH2D("hmax", "maximum", 4, xedges, 2, yedges);
   map->Sumw2();
   for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 2; ++j) {
         map->SetBinContent(i, j, 10.0 * i + j);
         map->SetBinError(i, j, 0.5 * i + j);
      }
   int ix0 = 2, ix1 = 3, iy0 = 1, iy1 = 2;
   TH2D *out = fAna->Crop(map, &ix0, &ix1, &iy0, &iy1);
   ASSERT_EQ(out, map);
   ASSERT_EQ(map->GetNbinsX(), 2);
   ASSERT_EQ(map->GetNbinsY(), 2);
   const double wantX[] = {1, 3, 6}, wantY[] = {0, 2, 3};
   for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(map->GetXaxis()->GetBinLowEdge(i), wantX[i - 1]) << i;
   for (int j = 1; j <= 3; ++j)
      EXPECT_EQ(map->GetYaxis()->GetBinLowEdge(j), wantY[j - 1]) << j;
   for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) {
         EXPECT_EQ(map->GetBinContent(i, j), 10.0 * (i + 1) + j) << i << "," << j;
         EXPECT_EQ(map->GetBinError(i, j), 0.5 * (i + 1) + j) << i << "," << j;
      }
}

// Bounds that cannot describe a rectangle of the map hand the caller's map
// back as it was, with its name, contents and every bound left alone.
TEST_F(CropFixture, BadBoundsLeaveTheMapAndTheBoundsAlone)
{
   struct Case {
      const char *what;
      std::map<std::pair<int, int>, double> cells;
      Bounds given;
      const char *message;
   };
   const std::map<std::pair<int, int>, double> two = {{{4, 7}, 47}, {{6, 2}, 62}};
   const std::map<std::pair<int, int>, double> empty = {{{0, 3}, 5}, {{11, 4}, 5}, {{3, 11}, 5}}; // flow bins only
   const Case cases[] = {
      {"nothing populated", empty, {0, 0, 0, 0}, "map hmu has no populated bin to take the bounds given as 0 from"},
      {"nothing populated, one bound 0", empty, {1, 0, 1, 10}, "map hmu has no populated bin to take the bounds given as 0 from"},
      {"column beyond the map", two, {1, 11, 1, 10},
       "column bounds ix0 = 1 and ix1 = 11 must lie between 1 and 10; map hmu left as it was"},
      {"negative column", two, {-2, 5, 1, 10},
       "column bounds ix0 = -2 and ix1 = 5 must lie between 1 and 10; map hmu left as it was"},
      {"columns reversed", two, {6, 4, 1, 10}, "column bounds ix0 = 6 and ix1 = 4 are in reverse order; map hmu left as it was"},
      {"row beyond the map", two, {1, 10, 3, 11}, "row bounds iy0 = 3 and iy1 = 11 must lie between 1 and 10; map hmu left as it was"},
      {"rows reversed", two, {1, 10, 5, 4}, "row bounds iy0 = 5 and iy1 = 4 are in reverse order; map hmu left as it was"},
      // iy0 is found as 2, after the iy1 given.
      {"found bound reverses the order", two, {1, 10, 0, 1}, "row bounds iy0 = 2 and iy1 = 1 are in reverse order; map hmu left as it was"},
      {"found bound beside one beyond", two, {0, 12, 0, 0}, "column bounds ix0 = 4 and ix1 = 12 must lie between 1 and 10; map hmu left as it was"},
   };
   for (const Case &c : cases) {
      TH2D *map = Map(10, 10, c.cells);
      const double sum = map->Integral(0, 11, 0, 11);
      Bounds b = c.given;
      testing::internal::CaptureStderr();
      TH2D *out = fAna->Crop(map, &b.ix0, &b.ix1, &b.iy0, &b.iy1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("mirovan::Crop error - ") + c.message + "\n")
         << c.what;
      EXPECT_EQ(out, map) << c.what;
      EXPECT_EQ(b, c.given) << c.what;
      EXPECT_EQ(fScratch->FindObject("hmu"), map) << c.what;
      EXPECT_EQ(fScratch->GetList()->GetSize(), 1) << c.what;
      EXPECT_EQ(map->GetNbinsX(), 10) << c.what;
      EXPECT_EQ(map->GetNbinsY(), 10) << c.what;
      EXPECT_EQ(map->Integral(0, 11, 0, 11), sum) << c.what;
      delete map;
   }
}

TEST_F(CropFixture, NullMapOrBoundIsRefused)
{
   int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
   testing::internal::CaptureStderr();
   EXPECT_EQ(fAna->Crop(nullptr, &ix0, &ix1, &iy0, &iy1), nullptr);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::Crop error - map is null\n");
   EXPECT_EQ((Bounds{ix0, ix1, iy0, iy1}), (Bounds{0, 0, 0, 0}));

   TH2D *map = Map(10, 10, {{{4, 7}, 47}});
   int *bounds[4] = {&ix0, &ix1, &iy0, &iy1};
   for (int k = 0; k < 4; ++k) {
      int *p[4] = {bounds[0], bounds[1], bounds[2], bounds[3]};
      p[k] = nullptr;
      testing::internal::CaptureStderr();
      EXPECT_EQ(fAna->Crop(map, p[0], p[1], p[2], p[3]), map) << k;
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                "mirovan::Crop error - a bound pointer is null: pass the addresses of ix0, ix1, iy0 and iy1\n")
         << k;
      EXPECT_EQ((Bounds{ix0, ix1, iy0, iy1}), (Bounds{0, 0, 0, 0})) << k;
      EXPECT_EQ(fScratch->FindObject("hmu"), map) << k;
   }
}
