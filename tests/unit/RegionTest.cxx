// The rocking curve of a region of the crystal, on real files and trees.
#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TCutG.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TROOT.h"
#include "TTree.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kNx = 9, kNy = 7, kBins = 16;
const double kU = 0.1; // urad per step: the rows lie about two steps apart

// Sharp, uneven curves, so that every interpolation weight matters.
double Curve(int ix, int iy, int b)
{
   return 3 + ix + std::exp(-0.5 * std::pow((b - 5.0 - 0.4 * iy) / 1.3, 2)) * (50 + 7 * ix) + b % 3;
}

// Every pixel passes the quality cut but those with hbase 0.
bool Rejected(int ix, int iy)
{
   return (ix + iy) % 5 == 0;
}

struct Output {
   TH1D *curve;
   std::string out, err;
};

class RegionTest : public MirovanTest {
protected:
   void SetUp() override
   {
      MirovanTest::SetUp();
      SampleSpec spec;
      spec.nx = kNx;
      spec.ny = kNy;
      spec.nbins = kBins;
      spec.curve = Curve;
      spec.value = [](int map, int ix, int iy) {
         const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
         return map == 0 && Rejected(ix, iy) ? 0.0 : v[map];
      };
      fFile = WriteSample(Path("region.root"), spec);
      fAna = Open();
      testing::internal::CaptureStdout();
      ASSERT_EQ(fAna->Normalize(), 0);
      testing::internal::GetCapturedStdout();
   }
   void TearDown() override
   {
      MirovanTest::TearDown();
      fAna.reset();
   }

   std::unique_ptr<mirovan> Open()
   {
      auto m = std::make_unique<mirovan>("quartz", 12, fFile.c_str(), Path("no.log").c_str());
      mirovan::fAngleScaleFactor = kU;
      return m;
   }

   static Output Run(const std::function<TH1D *()> &call)
   {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      TH1D *h = call();
      std::string out = testing::internal::GetCapturedStdout();
      return {h, out, testing::internal::GetCapturedStderr()};
   }

   // The sum computed directly from an independent read of the file: each
   // pixel's curve interpolated at the bin centre moved back by its row's
   // shift in rocking steps, over the pixels `in` takes.
   std::vector<double> DirectSum(const std::function<bool(int, int)> &in, long &pixels) const
   {
      // The converted map, found before the file opened again becomes the
      // current directory.
      const auto *hbase = static_cast<TH2D *>(gROOT->FindObject("hbase"));
      const TAxis *rows = hbase->GetYaxis();
      TDirectory::TContext keep;
      std::unique_ptr<TFile> file(TFile::Open(fFile.c_str()));
      TTree *tree = static_cast<TTree *>(file->Get("rctree"));
      TH1D *h = nullptr;
      tree->SetBranchAddress("rchist", &h);
      std::vector<double> sum(kBins, 0.0);
      pixels = 0;
      for (int iy = 1; iy <= kNy; ++iy)
         for (int ix = 1; ix <= kNx; ++ix) {
            if (!in(ix, iy) || Rejected(ix, iy))
               continue;
            ++pixels;
            tree->GetEntry((iy - 1) * kNx + ix - 1);
            const double s = 20.5 * (rows->GetBinCenter(iy) - rows->GetBinCenter(kNy / 2)) / kU;
            for (int i = 1; i <= kBins; ++i)
               sum[i - 1] += h->Interpolate(i - 0.5 - s);
         }
      tree->ResetBranchAddresses();
      delete h;
      return sum;
   }

   static std::vector<double> Bins(const TH1D *h)
   {
      std::vector<double> v;
      for (int i = 1; i <= h->GetNbinsX(); ++i)
         v.push_back(h->GetBinContent(i));
      return v;
   }

   std::string fFile;
   std::unique_ptr<mirovan> fAna;
};

// A triangle over part of the crystal, in mm as the converted maps are.
std::unique_ptr<TCutG> Zone()
{
   return MakeCut("zone", {{0.010, 0.005}, {0.075, 0.010}, {0.030, 0.060}, {0.010, 0.005}});
}

bool InZone(TCutG *cut, int ix, int iy)
{
   return cut->IsInside((ix - 0.5) * 0.009, (iy - 0.5) * 0.009 * 1.06);
}

TEST_F(RegionTest, CurveIsTheShiftedSumOfTheAcceptedPixelsInside)
{
   auto zone = Zone();
   // The rows' shifts smear the whole crystal's sum flat: the fit judges it
   // to have no peak and draws no line, as for the whole-crystal curve.
   struct Case {
      const char *what, *name, *title, *tag;
      std::function<TH1D *()> call;
      std::function<bool(int, int)> in;
      bool peak;
   } cases[] = {
      {"a cut", "rcurve_zone", "region zone", "zone", [&] { return fAna->RegionCurve(zone.get()); },
       [&](int ix, int iy) { return InZone(zone.get(), ix, iy); }, true},
      {"a rectangle", "rcurve_x2_6_y3_5", "columns 2-6, rows 3-5", "x2_6_y3_5",
       [&] { return fAna->RegionCurve(2, 6, 3, 5); },
       [](int ix, int iy) { return ix >= 2 && ix <= 6 && iy >= 3 && iy <= 5; }, true},
      {"the whole crystal", "rcurve_crystal", "the whole crystal", "crystal", [&] { return fAna->RegionCurve(); },
       [](int, int) { return true; }, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      long pixels = 0, inside = 0;
      const std::vector<double> want = c.in ? DirectSum(c.in, pixels) : std::vector<double>();
      for (int iy = 1; iy <= kNy; ++iy)
         for (int ix = 1; ix <= kNx; ++ix)
            inside += c.in(ix, iy);
      ASSERT_GT(pixels, 3);
      ASSERT_LT(pixels, inside); // some rejected pixels lie inside

      Output r = Run(c.call);
      ASSERT_NE(r.curve, nullptr) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, std::string(c.title) + ": " + std::to_string(pixels) + " pixels summed, " +
                          std::to_string(inside - pixels) + " rejected by the quality cut left out\n");
      EXPECT_STREQ(r.curve->GetName(), c.name);
      EXPECT_EQ(std::string(r.curve->GetTitle()),
                std::string("rocking curve of ") + c.title + " (" + std::to_string(pixels) +
                   " pixels) of sample quartz scan 12");
      EXPECT_EQ(r.curve->GetEntries(), pixels);
      EXPECT_EQ(r.curve->GetDirectory(), nullptr);
      ASSERT_EQ(r.curve->GetNbinsX(), kBins);
      for (int i = 1; i <= kBins; ++i)
         EXPECT_NEAR(r.curve->GetBinContent(i), want[i - 1], 1e-12 * std::fabs(want[i - 1])) << "bin " << i;
      // Drawn as the whole-crystal curve: in urad with its fit on "rcpixel",
      // and the region's outline on the map.
      EXPECT_DOUBLE_EQ(r.curve->GetXaxis()->GetXmax(), kBins * kU);
      EXPECT_EQ(mirovan::fShow, r.curve);
      ASSERT_NE(mirovan::fCanvas1, nullptr);
      EXPECT_STREQ(mirovan::fCanvas1->GetName(), "rcpixel");
      EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(r.curve), nullptr);
      EXPECT_EQ(r.curve->GetFunction("rcshape") != nullptr, c.peak);
      EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject("fit"), nullptr); // the box
      ASSERT_NE(mirovan::fCanvas2, nullptr);
      EXPECT_NE(mirovan::fCanvas2->GetListOfPrimitives()->FindObject(TString("outline_") + c.tag), nullptr);
   }
}

// The curve belongs to the object: the same region fills the same histogram
// again (one outline on the map), another region gets its own, and one the
// user deleted is made anew.
TEST_F(RegionTest, CurveIsKeptAndFilledAgainByRegionName)
{
   auto zone = Zone();
   TH1D *first = Run([&] { return fAna->RegionCurve(zone.get()); }).curve;
   ASSERT_NE(first, nullptr);
   const std::vector<double> bins = Bins(first);
   first->Scale(3);
   TH1D *other = Run([&] { return fAna->RegionCurve(1, 3, 1, 3); }).curve;
   ASSERT_NE(other, nullptr);
   EXPECT_NE(other, first);
   TH1D *again = Run([&] { return fAna->RegionCurve(zone.get()); }).curve;
   EXPECT_EQ(again, first);
   EXPECT_TRUE(Bins(again) == bins);
   EXPECT_EQ(mirovan::fShow, again);
   int outlines = 0;
   for (TObject *p : *mirovan::fCanvas2->GetListOfPrimitives())
      outlines += std::strcmp(p->GetName(), "outline_zone") == 0;
   EXPECT_EQ(outlines, 1);

   delete again;
   EXPECT_EQ(mirovan::fShow, nullptr);
   TH1D *made = Run([&] { return fAna->RegionCurve(zone.get()); }).curve;
   ASSERT_NE(made, nullptr);
   EXPECT_TRUE(Bins(made) == bins);
}

// On readers the region curve has the bits of the pass on the calling thread.
TEST_F(RegionTest, ReadersGiveTheSameBitsWhateverTheirNumber)
{
   auto zone = Zone();
   TH1D *alone = Run([&] { return fAna->RegionCurve(zone.get()); }).curve;
   ASSERT_NE(alone, nullptr);
   const std::vector<double> want = Bins(alone);
   for (int n : {1, 2, 3}) {
      SCOPED_TRACE(n);
      Readers pool(n);
      Output r = Run([&] { return fAna->RegionCurve(zone.get()); });
      ASSERT_NE(r.curve, nullptr);
      EXPECT_EQ(r.err, "");
      const std::vector<double> got = Bins(r.curve);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(double)), 0);
   }
}

// A NaN or infinite bin spoils only the samples it has a weight in; the curve
// of one row is its own reference, so each bin is the plain sum of the
// finite ones.
TEST_F(RegionTest, NonFiniteBinsAreLeftOutAndCounted)
{
   SampleSpec spec;
   spec.nx = 5;
   spec.ny = 1;
   spec.nbins = 10;
   spec.curve = [](int ix, int, int b) {
      if ((ix == 2 && b == 4) || (ix == 4 && b == 4))
         return std::numeric_limits<double>::quiet_NaN();
      if (ix == 4 && b == 7)
         return -std::numeric_limits<double>::infinity();
      return 10.0 * ix + b;
   };
   spec.value = [](int map, int, int) {
      const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
      return v[map];
   };
   fAna.reset();
   fFile = WriteSample(Path("nan.root"), spec);
   fAna = Open();
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   fAna->Normalize();
   testing::internal::GetCapturedStdout();
   testing::internal::GetCapturedStderr();

   Output r = Run([&] { return fAna->RegionCurve(); });
   ASSERT_NE(r.curve, nullptr);
   EXPECT_EQ(r.out, "the whole crystal: 5 pixels summed, 0 rejected by the quality cut left out, 3 non-finite bins "
                    "of 2 curves left out\n");
   for (int b = 1; b <= 10; ++b) {
      double want = 0;
      for (int ix = 1; ix <= 5; ++ix) {
         const double v = spec.curve(ix, 1, b);
         want += std::isfinite(v) ? v : 0.0;
      }
      EXPECT_DOUBLE_EQ(r.curve->GetBinContent(b), want) << "bin " << b;
   }
}

// Bad input: one line saying what to do, no curve, nothing drawn or changed.
TEST_F(RegionTest, BadRegionsAreRefused)
{
   auto two = MakeCut("two", {{0.01, 0.01}, {0.05, 0.05}});
   auto away = MakeCut("away", {{1.0, 1.0}, {2.0, 1.0}, {1.5, 2.0}});
   // A small triangle around the centre of pixel (5, 5), which is rejected.
   auto hole = MakeCut("hole", {{0.0395, 0.0420}, {0.0415, 0.0420}, {0.0405, 0.0440}});
   const struct {
      const char *what;
      std::function<TH1D *()> call;
      std::string error;
   } cases[] = {
      {"two points", [&] { return fAna->RegionCurve(two.get()); },
       "cut two has 2 points, and a region needs at least 3: draw it with the canvas toolbar's Graphical Cut, "
       "closing it with a double click"},
      {"outside the map", [&] { return fAna->RegionCurve(away.get()); },
       "cut away (u 1 to 2, v 1 to 2) lies outside the map (u 0 to 0.081, v 0 to 0.06678): draw it on the map, in "
       "the map's units"},
      {"only rejected pixels", [&] { return fAna->RegionCurve(hole.get()); },
       "region hole holds no accepted pixel (1 inside, 1 of them rejected by the quality cut): choose a region over "
       "the crystal"},
      {"column 0", [&] { return fAna->RegionCurve(0, 3, 1, 2); },
       "column bounds ix0 = 0 and ix1 = 3 must lie between 1 and 9, in order"},
      {"row beyond the map", [&] { return fAna->RegionCurve(1, 3, 2, 8); },
       "row bounds iy0 = 2 and iy1 = 8 must lie between 1 and 7, in order"},
      {"reversed", [&] { return fAna->RegionCurve(4, 3, 1, 2); },
       "column bounds ix0 = 4 and ix1 = 3 must lie between 1 and 9, in order"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      TH1D *shown = mirovan::fShow;
      Output r = Run(c.call);
      EXPECT_EQ(r.curve, nullptr);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "mirovan::RegionCurve error - " + c.error + "\n");
      EXPECT_EQ(mirovan::fShow, shown);
      EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
   }

   // Before the maps are converted there is no quality cut to go by.
   fAna.reset();
   fAna = Open();
   Output r = Run([&] { return fAna->RegionCurve(); });
   EXPECT_EQ(r.curve, nullptr);
   EXPECT_EQ(r.err, "mirovan::RegionCurve error - the camera grid is not known yet: call Normalize (or PickOn) first\n");
}

} // namespace
