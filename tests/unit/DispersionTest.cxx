// Removal of the dispersion tilt from an angle map.
#include "Fixtures.h"

#include "mirovan.h"

#include "TH2D.h"
#include "TROOT.h"
#include "TString.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

class DispersionFixture : public AnalysisTest {
protected:
   // A map owned by the test, outside every directory, every bin holding
   // `value`; columns in mm, as after the conversion, unless `pixels`.
   std::unique_ptr<TH2D> Map(int nx, int ny, double ylow, double yup, double value = 1.0, bool pixels = false)
   {
      auto map = std::make_unique<TH2D>("hmu", "peak position", nx, 0, pixels ? nx : nx * 0.009, ny, ylow, yup);
      map->SetDirectory(nullptr);
      for (int ix = 1; ix <= nx; ++ix)
         for (int iy = 1; iy <= ny; ++iy)
            map->SetBinContent(ix, iy, value);
      return map;
   }
   // Runs the correction and returns what it printed.
   std::string Remove(TH2D *map, double slope)
   {
      testing::internal::CaptureStdout();
      EXPECT_EQ(fAna->RemoveDispersion(map, slope), 0);
      return testing::internal::GetCapturedStdout();
   }
};

std::string Notice(const char *slope)
{
   return std::string("dispersion correction applied with slope ") + slope + " urad/mm\n";
}

} // namespace

// Any finite slope that is not greater than 0 means the built-in 20.5 urad/mm.
// Five rows from 0 to 5: reference row 2, one unit a row.
TEST_F(DispersionFixture, SlopeChoiceAndNotice)
{
   struct Case {
      double slope;
      const char *printed;
      double k;
   };
   const Case cases[] = {
      {0.0, "20.500000", 20.5},
      {-3.0, "20.500000", 20.5},
      {15.0, "15.000000", 15.0},
   };
   for (const Case &c : cases) {
      mirovan::fDispersionSlope = 0.0;
      auto map = Map(3, 5, 0, 5, 100.0);
      EXPECT_EQ(Remove(map.get(), c.slope), Notice(c.printed)) << c.slope;
      EXPECT_EQ(mirovan::fDispersionSlope, 20.5) << c.slope; // handed out whatever the slope
      for (int iy = 1; iy <= 5; ++iy)
         for (int ix = 1; ix <= 3; ++ix)
            EXPECT_DOUBLE_EQ(map->GetBinContent(ix, iy), 100.0 + (iy - 2) * c.k) << c.slope << " row " << iy;
   }
}

TEST_F(DispersionFixture, SlopeCanBeLeftOutAtThePrompt)
{
   auto map = Map(2, 4, 0, 4, 50.0);
   testing::internal::CaptureStdout();
   gROOT->ProcessLine(
      TString::Format("((mirovan *)%p)->RemoveDispersion((TH2D *)%p);", (void *)fAna.get(), (void *)map.get()));
   EXPECT_EQ(testing::internal::GetCapturedStdout(), Notice("20.500000"));
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 4), 50.0 + 2 * 20.5);
}

// 80 rows over 0 to 0.763 mm (80 x 9 um x 1.06), as Normalize leaves them:
// row 40 is the reference, one row is 9.54 um, about 0.196 urad.
TEST_F(DispersionFixture, EightyRowWorkedExample)
{
   auto map = Map(100, 80, 0, 80 * 0.009 * 1.06);
   EXPECT_EQ(Remove(map.get(), 0), Notice("20.500000"));
   const struct {
      int row;
      double value;
   } expected[] = {{40, 1.0}, {41, 1.196}, {1, -6.627}, {80, 8.823}};
   for (const auto &e : expected)
      for (int ix : {1, 50, 100})
         EXPECT_NEAR(map->GetBinContent(ix, e.row), e.value, 1e-3) << "row " << e.row << " column " << ix;
   EXPECT_NEAR(map->GetBinContent(7, 41) - map->GetBinContent(7, 40), 0.00954 * 20.5, 1e-12);
}

// Only positive values are angles to move: 0 (a pixel the quality cut
// rejected), -0, negative values and NaN stay as they are, and so do the
// underflow and overflow, the axes, name, title and contour count.
TEST_F(DispersionFixture, OnlyPositiveBinsMove)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const std::vector<double> kept = {0.0, -0.0, -4.0, -1e-300, nan};
   const int n = kept.size();
   auto map = Map(n + 1, 3, 0, 3, 0.0);
   for (int iy = 0; iy <= 4; ++iy) {
      map->SetBinContent(0, iy, 7.0);
      map->SetBinContent(n + 2, iy, 7.0);
   }
   for (int iy = 1; iy <= 3; ++iy) {
      for (int i = 0; i < n; ++i)
         map->SetBinContent(i + 1, iy, kept[i]);
      map->SetBinContent(n + 1, iy, 1e-300); // tiny but positive
   }
   map->SetContour(100);
   Remove(map.get(), 15);

   for (int iy = 1; iy <= 3; ++iy) {
      for (int i = 0; i < n; ++i) {
         const double v = map->GetBinContent(i + 1, iy);
         if (std::isnan(kept[i]))
            EXPECT_TRUE(std::isnan(v)) << "row " << iy;
         else {
            EXPECT_EQ(v, kept[i]) << "row " << iy << " column " << i + 1;
            EXPECT_EQ(std::signbit(v), std::signbit(kept[i])) << "row " << iy << " column " << i + 1;
         }
      }
      EXPECT_DOUBLE_EQ(map->GetBinContent(n + 1, iy), 1e-300 + (iy - 1) * 15.0);
   }
   for (int iy = 0; iy <= 4; ++iy) {
      EXPECT_EQ(map->GetBinContent(0, iy), 7.0);
      EXPECT_EQ(map->GetBinContent(n + 2, iy), 7.0);
   }
   EXPECT_EQ(map->GetXaxis()->GetXmax(), (n + 1) * 0.009);
   EXPECT_EQ(map->GetYaxis()->GetXmax(), 3.0);
   EXPECT_STREQ(map->GetName(), "hmu");
   EXPECT_STREQ(map->GetTitle(), "peak position");
   EXPECT_EQ(map->GetContour(), 100);
}

// The reference row is ny >> 1 and distances are measured on the map's own Y
// axis, whatever its units and origin.
TEST_F(DispersionFixture, RowShiftFollowsTheMapsOwnAxis)
{
   struct Case {
      const char *what;
      int ny;
      double ylow, yup, slope;
      std::vector<double> shifts; // of rows 1 ... ny
   };
   const Case cases[] = {
      // One row is its own reference, and stays where it is.
      {"single row in millimetres", 1, 0, 0.00954, 0, {0}},
      {"single row in pixels", 1, 0, 1, 0, {0}},
      {"pixel units", 4, 0, 4, 0, {-20.5, 0, 20.5, 41}},
      {"pixel units from 10", 4, 10, 14, 2, {-2, 0, 2, 4}},
      {"two rows", 2, 0, 2, 1, {0, 1}},
   };
   for (const Case &c : cases) {
      auto map = Map(2, c.ny, c.ylow, c.yup, 10.0);
      Remove(map.get(), c.slope);
      for (int iy = 1; iy <= c.ny; ++iy)
         for (int ix = 1; ix <= 2; ++ix)
            EXPECT_NEAR(map->GetBinContent(ix, iy), 10.0 + c.shifts[iy - 1], 1e-12) << c.what << " row " << iy;
   }
}

// Nothing records a correction: a second call moves what is still positive
// once more, and a value taken below 0 by the first stays there.
TEST_F(DispersionFixture, SecondCallAddsTheShiftAgain)
{
   auto map = Map(1, 4, 0, 4, 30.0);
   map->SetBinContent(1, 1, 25.0);
   Remove(map.get(), 20.5);
   Remove(map.get(), 20.5);
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 1), 25.0 - 2 * 20.5); // 4.5 after the first, still positive
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 2), 30.0);
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 3), 30.0 + 2 * 20.5);
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 4), 30.0 + 4 * 20.5);

   auto low = Map(1, 4, 0, 4, 10.0);
   Remove(low.get(), 20.5);
   Remove(low.get(), 20.5);
   EXPECT_DOUBLE_EQ(low->GetBinContent(1, 1), 10.0 - 20.5);
}

TEST_F(DispersionFixture, NullMapIsRefused)
{
   mirovan::fDispersionSlope = 0.0;
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   EXPECT_EQ(fAna->RemoveDispersion(nullptr, 15), 1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::RemoveDispersion error - map is null\n");
   EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no correction was applied
   EXPECT_EQ(mirovan::fDispersionSlope, 0.0);
}

// A slope that is not finite would turn every moved value infinite or NaN.
TEST_F(DispersionFixture, NonFiniteSlopeIsRefused)
{
   const double inf = std::numeric_limits<double>::infinity();
   const struct {
      double slope;
      const char *printed;
   } cases[] = {{std::numeric_limits<double>::quiet_NaN(), "nan"}, {inf, "inf"}, {-inf, "-inf"}};
   for (const auto &c : cases) {
      mirovan::fDispersionSlope = 0.0;
      auto map = Map(3, 5, 0, 5, 100.0);
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      EXPECT_EQ(fAna->RemoveDispersion(map.get(), c.slope), 1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("mirovan::RemoveDispersion error - the slope ") +
                                                           c.printed +
                                                           " is not a finite number: map hmu is left as it was\n");
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(mirovan::fDispersionSlope, 0.0);
      for (int iy = 1; iy <= 5; ++iy)
         EXPECT_EQ(map->GetBinContent(2, iy), 100.0) << c.printed;
   }
}

// A map whose columns still end at their number is in pixel units: its rows
// are one unit apart, so the shifts are per row rather than per mm. It is
// corrected all the same, with a word on what was probably meant.
TEST_F(DispersionFixture, MapInPixelUnitsGetsANotice)
{
   auto map = Map(4, 3, 0, 3, 10.0, true);
   EXPECT_EQ(Remove(map.get(), 0), Notice("20.500000") +
                                      "map hmu is still in pixel units, so its rows are shifted by 20.500000 urad per "
                                      "row, not per mm: convert the maps first (Normalize or PickOn)\n");
   EXPECT_DOUBLE_EQ(map->GetBinContent(1, 3), 10.0 + 2 * 20.5); // two rows above the reference
}
