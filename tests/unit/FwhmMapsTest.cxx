// The FWHM and integrated-intensity maps that the fitting stage may write
// beside the eight, converted by Normalize with them.
#include "Fixtures.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH2D.h"
#include "TH2F.h"
#include "TROOT.h"

#include <functional>
#include <memory>
#include <string>

namespace {

// Each test writes a small analysis file, adds hfwhm or hsum to it, runs Normalize and checks what
// became of the maps. Open has to come first, since it closes the file it updated before the
// library opens it, and it sets the static fAngleScaleFactor after construction so that 2 is in
// force whatever the constructor left there. Run then gives the return code and the error text,
// and the tests look the maps up by name through gROOT, while the object from Open is still alive.
class FwhmMapsTest : public MirovanTest {
protected:
   // A sample of 4 x 3 pixels, (2, 1) rejected by hbase 0, with the extra maps
   // `extra` written by a plain ROOT file update, in pixels and rocking steps.
   std::unique_ptr<mirovan> Open(const std::function<void()> &extra)
   {
      SampleSpec spec;
      // The map index follows the order hbase, hamp, hmu, hsigma, hmean, hrms, hmax, hpeak, so
      // hbase is 2 in every pixel but (2, 1).
      spec.value = [](int map, int ix, int iy) {
         const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
         return map == 0 && ix == 2 && iy == 1 ? 0.0 : v[map];
      };
      const std::string path = WriteSample(Path("f.root"), spec);
      {
         // Opening a file makes it ROOT's current directory; this restores the previous one.
         // Declared before the file, it is destroyed after it.
         TDirectory::TContext keep;
         std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "UPDATE"));
         // Histograms created here attach to the open file, which is why Write stores them and
         // closing deletes them without any delete in the tests.
         extra();
         file->Write();
      }
      auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
      mirovan::fAngleScaleFactor = 2.0;
      return m;
   }

   // Standard output is captured only to be dropped; both captures must be ended before another
   // can start.
   static std::pair<int, std::string> Run(mirovan &m)
   {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int rc = m.Normalize();
      testing::internal::GetCapturedStdout();
      return {rc, testing::internal::GetCapturedStderr()};
   }
};

double Fwhm(int ix, int iy)
{
   // Differs for each pixel of the grid, so a shifted or transposed bin shows: (3, 2) gives 7.7
   // but (2, 3) gives 6.8.
   return 4.5 + ix + 0.1 * iy;
}

TEST_F(FwhmMapsTest, FwhmIsAnAngleMapAndTheSumStaysInCounts)
{
   auto m = Open([] {
      auto *fwhm = new TH2D("hfwhm", "hfwhm", 4, 0, 4, 3, 0, 3);
      auto *sum = new TH2D("hsum", "hsum", 4, 0, 4, 3, 0, 3);
      for (int ix = 1; ix <= 4; ++ix)
         for (int iy = 1; iy <= 3; ++iy) {
            fwhm->SetBinContent(ix, iy, Fwhm(ix, iy));
            sum->SetBinContent(ix, iy, 100.0 * ix + iy);
         }
   });
   ASSERT_EQ(Run(*m), std::make_pair(0, std::string()));
   auto *fwhm = static_cast<TH2D *>(gROOT->FindObject("hfwhm"));
   auto *sum = static_cast<TH2D *>(gROOT->FindObject("hsum"));
   ASSERT_NE(fwhm, nullptr);
   ASSERT_NE(sum, nullptr);
   for (TH2D *map : {fwhm, sum}) {
      SCOPED_TRACE(map->GetName());
      // Four columns of 9 um end at 0.036 mm; three rows, 1.06 times as high, end at 0.02862 mm.
      EXPECT_NEAR(map->GetXaxis()->GetXmax(), 4 * 0.009, 1e-15);
      EXPECT_NEAR(map->GetYaxis()->GetXmax(), 3 * 0.009 * 1.06, 1e-15);
      EXPECT_STREQ(map->GetXaxis()->GetTitle(), "u (mm)");
   }
   EXPECT_EQ(fwhm->GetContour(), 100);
   EXPECT_EQ(sum->GetContour(), 99);
   EXPECT_STREQ(fwhm->GetZaxis()->GetTitle(), "#mu^{}rad");
   EXPECT_STREQ(sum->GetZaxis()->GetTitle(), "counts");
   for (int ix = 1; ix <= 4; ++ix)
      for (int iy = 1; iy <= 3; ++iy) {
         // The quality cut zeroes the width of this pixel, while its sum keeps 201.
         const bool rejected = ix == 2 && iy == 1;
         EXPECT_DOUBLE_EQ(fwhm->GetBinContent(ix, iy), rejected ? 0.0 : Fwhm(ix, iy) * 2.0) << ix << ", " << iy;
         EXPECT_EQ(sum->GetBinContent(ix, iy), 100.0 * ix + iy) << ix << ", " << iy;
      }
   // A second call leaves them as they are.
   ASSERT_EQ(Run(*m).first, 0);
   // Still 5.6 x 2 = 11.2; a second conversion would give 22.4.
   EXPECT_DOUBLE_EQ(fwhm->GetBinContent(1, 1), Fwhm(1, 1) * 2.0);
}

// Crop works in place on these too: a crop is converted on its own bins, with
// the quality cut of the camera pixels it holds, and left alone once converted.
TEST_F(FwhmMapsTest, CropsAreConvertedOnTheirOwnBins)
{
   auto m = Open([] {
      auto *fwhm = new TH2D("hfwhm", "hfwhm", 2, 1, 3, 2, 0, 2); // columns 2-3, rows 1-2
      for (int bx = 1; bx <= 2; ++bx)
         for (int by = 1; by <= 2; ++by)
            fwhm->SetBinContent(bx, by, Fwhm(bx + 1, by));
      new TH2D("hsum", "hsum", 4, 0, 4, 3, 0, 3);
   });
   ASSERT_EQ(Run(*m), std::make_pair(0, std::string()));
   auto *fwhm = static_cast<TH2D *>(gROOT->FindObject("hfwhm"));
   ASSERT_NE(fwhm, nullptr);
   // The crop keeps its offset of one pixel, so its axis starts at 0.009 mm and not at 0.
   EXPECT_NEAR(fwhm->GetXaxis()->GetXmin(), 1 * 0.009, 1e-15);
   EXPECT_NEAR(fwhm->GetXaxis()->GetXmax(), 3 * 0.009, 1e-15);
   EXPECT_NEAR(fwhm->GetYaxis()->GetXmax(), 2 * 0.009 * 1.06, 1e-15);
   EXPECT_EQ(fwhm->GetContour(), 100);
   for (int bx = 1; bx <= 2; ++bx)
      for (int by = 1; by <= 2; ++by) {
         const bool rejected = bx == 1 && by == 1; // camera pixel (2, 1)
         EXPECT_DOUBLE_EQ(fwhm->GetBinContent(bx, by), rejected ? 0.0 : Fwhm(bx + 1, by) * 2.0) << bx << ", " << by;
      }
   // Cropped after the conversion, in mm: the next call leaves it as it is.
   auto *sum = static_cast<TH2D *>(gROOT->FindObject("hsum"));
   ASSERT_NE(sum, nullptr);
   // Marks camera pixel (3, 2), which becomes bin (1, 1) once columns 3-4 and rows 2-3 are cut
   // out.
   sum->SetBinContent(3, 2, 42.0);
   testing::internal::CaptureStdout();
   ASSERT_EQ(m->Crop(sum, 3, 4, 2, 3), sum);
   testing::internal::GetCapturedStdout();
   ASSERT_EQ(Run(*m), std::make_pair(0, std::string()));
   EXPECT_EQ(sum->GetNbinsX(), 2);
   EXPECT_EQ(sum->GetBinContent(1, 1), 42.0);
   EXPECT_NEAR(sum->GetXaxis()->GetXmin(), 2 * 0.009, 1e-15);
   EXPECT_DOUBLE_EQ(fwhm->GetBinContent(2, 2), Fwhm(3, 2) * 2.0);
}

// One that cannot be converted with the eight refuses the call, which then
// changes nothing.
TEST_F(FwhmMapsTest, MisfitIsRefused)
{
   // The first case has bins of the right width but starts half a pixel off the grid; the second
   // has a fifth column beyond the camera's four; the third already has its axes in mm.
   const struct {
      std::function<void()> write;
      const char *why;
   } cases[] = {
      {[] { new TH2D("hfwhm", "hfwhm", 3, 0.5, 3.5, 3, 0, 3); },
       "hfwhm has 3 x 3 bins that do not lie on the 4 x 3 pixel camera grid of rctree (in pixels or mm), as the "
       "maps and their crops do"},
      {[] { new TH2D("hsum", "hsum", 5, 0, 5, 3, 0, 3); },
       "hsum has 5 x 3 bins that do not lie on the 4 x 3 pixel camera grid of rctree (in pixels or mm), as the "
       "maps and their crops do"},
      {[] { new TH2D("hfwhm", "hfwhm", 4, 0, 4 * 0.009, 3, 0, 3 * 0.009 * 1.06); },
       "hfwhm is converted but hbase is still in pixel units: it is converted together with the eight maps"},
      {[] { new TH2F("hsum", "hsum", 4, 0, 4, 3, 0, 3); }, "hsum is a TH2F, not a TH2D map"},
      {[] {
          // The y axis takes the first four edges, so the map has the camera's 4 x 3 bins and
          // fails only on their unequal widths.
          const double edges[] = {0, 1, 3, 4, 5};
          new TH2D("hfwhm", "hfwhm", 4, edges, 3, edges);
       },
       "hfwhm has variable bin edges, but a map has one bin of equal width per camera pixel"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.why);
      auto m = Open(c.write);
      auto *hbase = static_cast<TH2D *>(gROOT->FindObject("hbase"));
      ASSERT_NE(hbase, nullptr);
      const std::pair<int, std::string> r = Run(*m);
      EXPECT_EQ(r.first, 1);
      // Comparing the whole text also proves that nothing else was reported.
      EXPECT_EQ(r.second, std::string("mirovan::Normalize error - ") + c.why + "\n");
      // The axis still ends at 4 pixels, not 0.036 mm, so the refusal came before hbase was
      // converted.
      EXPECT_EQ(hbase->GetXaxis()->GetXmax(), 4.0);
      EXPECT_EQ(hbase->GetBinContent(2, 1), 0.0);
      EXPECT_EQ(hbase->GetBinContent(1, 1), 2.0);
   }
}

} // namespace
