// The FWHM and integrated-intensity maps that the fitting stage may write
// beside the eight, converted by Normalize with them.
#include "Fixtures.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH2D.h"
#include "TROOT.h"

#include <functional>
#include <memory>
#include <string>

namespace {

class FwhmMapsTest : public MirovanTest {
protected:
   // A sample of 4 x 3 pixels, (2, 1) rejected by hbase 0, with the extra maps
   // `extra` written by a plain ROOT file update, in pixels and rocking steps.
   std::unique_ptr<mirovan> Open(const std::function<void()> &extra)
   {
      SampleSpec spec;
      spec.value = [](int map, int ix, int iy) {
         const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
         return map == 0 && ix == 2 && iy == 1 ? 0.0 : v[map];
      };
      const std::string path = WriteSample(Path("f.root"), spec);
      {
         TDirectory::TContext keep;
         std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "UPDATE"));
         extra();
         file->Write();
      }
      auto m = std::make_unique<mirovan>("quartz", 12, path.c_str(), "no.log");
      mirovan::fAngleScaleFactor = 2.0;
      return m;
   }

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
         const bool rejected = ix == 2 && iy == 1;
         EXPECT_DOUBLE_EQ(fwhm->GetBinContent(ix, iy), rejected ? 0.0 : Fwhm(ix, iy) * 2.0) << ix << ", " << iy;
         EXPECT_EQ(sum->GetBinContent(ix, iy), 100.0 * ix + iy) << ix << ", " << iy;
      }
   // A second call leaves them as they are.
   ASSERT_EQ(Run(*m).first, 0);
   EXPECT_DOUBLE_EQ(fwhm->GetBinContent(1, 1), Fwhm(1, 1) * 2.0);
}

// One that cannot be converted with the eight refuses the call, which then
// changes nothing.
TEST_F(FwhmMapsTest, MisfitIsRefused)
{
   auto m = Open([] { new TH2D("hfwhm", "hfwhm", 3, 0, 3, 3, 0, 3); });
   auto *hbase = static_cast<TH2D *>(gROOT->FindObject("hbase"));
   ASSERT_NE(hbase, nullptr);
   const std::pair<int, std::string> r = Run(*m);
   EXPECT_EQ(r.first, 1);
   EXPECT_EQ(r.second, "mirovan::Normalize error - hfwhm has 3 x 3 bins but hbase has 4 x 3\n");
   EXPECT_EQ(hbase->GetXaxis()->GetXmax(), 4.0);
   EXPECT_EQ(hbase->GetBinContent(2, 1), 0.0);
   EXPECT_EQ(hbase->GetBinContent(1, 1), 2.0);
}

} // namespace
