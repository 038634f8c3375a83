// A camera's scan (ADU with a pedestal and a gain) through rcfit: the status
// of every pixel in hstatus, the fit maps filled for fitted pixels alone, the
// FWHM and integral maps, the records of how the maps were made, the noise
// model in the summary; and the file through the library's prompt session.
#include "Analysis.h"
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TCurveFit.h"
#include "TNoiseModel.h"

#include "mirovan.h"

#include "TFile.h"
#include "TH2D.h"
#include "TNamed.h"
#include "TRandom3.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

const int kPoints = 60, kRows = 10, kColumns = 18;
const double kPedestal = 2600, kGain = 2, kReadNoise = 4;

// What each image column holds, in photons at step p: dark, halo, crystal,
// a peak running off the scan, one whose centre lies beyond it.
double Photons(int p, int column)
{
   const double x = p;
   auto gauss = [x](double mu, double sigma) { return std::exp(-0.5 * std::pow((x - mu) / sigma, 2)); };
   if (column < 4)
      return 0;
   if (column < 6)
      return 40 + 30 * gauss(30, 8);
   if (column < 12)
      return 25 + 900 * gauss(26 + column, 3.5);
   if (column < 15)
      return 25 + 900 * gauss(58, 5);
   return 25 + 900 * gauss(64, 4);
}

TCurveFit::EStatus Expected(int column)
{
   if (column < 4)
      return TCurveFit::kNoPeak;
   if (column < 6)
      return TCurveFit::kBelowContrast;
   if (column < 12)
      return TCurveFit::kFitted;
   return TCurveFit::kNotResolved;
}

class StatusMapTest : public MirovanTest {
protected:
   // The scan as an HDF5 file; rcfit's run on it with `options`.
   ProgramRun Run(const std::string &stem, const std::string &options)
   {
      const std::string h5 = Path("camera.h5");
      if (!fWritten) {
         fWritten = true;
         std::vector<double> adu(static_cast<std::size_t>(kPoints) * kRows * kColumns);
         TRandom3 rng(31);
         for (int p = 0; p < kPoints; ++p)
            for (int r = 0; r < kRows; ++r)
               for (int c = 0; c < kColumns; ++c)
                  adu[(static_cast<std::size_t>(p) * kRows + r) * kColumns + c] =
                     std::round(kGain * rng.Poisson(Photons(p, c)) + kPedestal + rng.Gaus(0, kReadNoise));
         NexusSpec s;
         s.points = kPoints;
         s.rows = kRows;
         s.columns = kColumns;
         s.title = "fscan mu 10.0 0.001 60 0.1";
         s.value = [adu](int p, int r, int c) { return adu[(static_cast<std::size_t>(p) * kRows + r) * kColumns + c]; };
         WriteNexus(h5, s);
      }
      return RunProgram("rcfit", "--force --out " + Path(stem) + " " + options + " " + h5, fDir);
   }
   bool fWritten = false;
};

std::string Record(TFile &f, const char *name)
{
   TNamed *n = f.Get<TNamed>(name);
   return n ? n->GetTitle() : "(none)";
}

} // namespace

TEST_F(StatusMapTest, EveryPixelIsJudgedAndTheFileSaysHow)
{
   const ProgramRun r = Run("camera", "");
   ASSERT_EQ(r.status, 0) << r.err;
   // The summary counts each status and says what noise was found and used.
   EXPECT_NE(r.out.find("180 pixels: 60 fitted, 40 without a peak, 20 below contrast, 60 not resolved, 0 failed, 0 "
                        "unphysical"),
             std::string::npos)
      << r.out;
   EXPECT_NE(r.out.find("rcfit: noise: camera, gain "), std::string::npos) << r.out;
   EXPECT_NE(r.out.find("background linear, contrast 0.05; 0 pixels went to the Minuit2 fit"), std::string::npos)
      << r.out;

   std::unique_ptr<TFile> f(TFile::Open(Path("camera.root").c_str()));
   ASSERT_TRUE(f && !f->IsZombie());
   TH2D *status = f->Get<TH2D>("hstatus"), *fwhm = f->Get<TH2D>("hfwhm"), *sum = f->Get<TH2D>("hsum");
   ASSERT_TRUE(status && fwhm && sum);
   EXPECT_STREQ(status->GetTitle(), TCurveFit::StatusTitle());
   AnalysisFile a(Path("camera.root"));
   ASSERT_TRUE(a.Ok());
   for (int iy = 1; iy <= kRows; ++iy)
      for (int ix = 1; ix <= kColumns; ++ix) {
         SCOPED_TRACE(testing::Message() << "pixel (" << ix << ", " << iy << ")");
         const int column = ix - 1;
         ASSERT_EQ(status->GetBinContent(ix, iy), Expected(column))
            << TCurveFit::StatusName(int(status->GetBinContent(ix, iy)));
         const bool fitted = Expected(column) == TCurveFit::kFitted;
         for (int k = kBase; k <= kSigma; ++k)
            EXPECT_EQ(a.At(k, ix, iy) != 0, fitted) << kMapNames[k];
         if (fitted) {
            EXPECT_NEAR(a.At(kMu, ix, iy), 26 + column + 0.5, 0.3);
            EXPECT_NEAR(fwhm->GetBinContent(ix, iy), 2.3548 * 3.5, 0.1 * 2.3548 * 3.5);
            // Counts x steps: gain x photons x sigma sqrt(2 pi).
            EXPECT_NEAR(sum->GetBinContent(ix, iy), kGain * 900 * 3.5 * std::sqrt(2 * M_PI), 0.05 * 15800);
         } else {
            EXPECT_EQ(fwhm->GetBinContent(ix, iy), 0);
            EXPECT_EQ(sum->GetBinContent(ix, iy), 0);
         }
         EXPECT_NE(a.At(kMax, ix, iy), 0); // the moments for every pixel
      }

   // How the maps were made.
   EXPECT_EQ(Record(*f, "rcmodel"), "linear");
   EXPECT_EQ(Record(*f, "rccontrast"), "0.050000000000000003");
   TNoiseModel noise;
   ASSERT_TRUE(TNoiseModel::Decode(Record(*f, "rcnoise"), noise)) << Record(*f, "rcnoise");
   EXPECT_EQ(noise.GetKind(), TNoiseModel::kCamera);
   EXPECT_NEAR(noise.GetGain(), kGain, 0.1 * kGain); // from 10,000 steps
   EXPECT_LE(noise.GetPedestal(), kPedestal + 1);
   f.reset();

   // The library reads the file with its extra maps as any other: the eight
   // are converted, the status map left as it is.
   mirovan m("camera", 1, Path("camera.root").c_str(), Path("camera.log").c_str());
   ASSERT_NE(mirovan::fFile, nullptr);
   testing::internal::CaptureStdout();
   EXPECT_EQ(m.Normalize(), 0);
   testing::internal::GetCapturedStdout();
   TH2D *shown = dynamic_cast<TH2D *>(mirovan::fFile->Get("hstatus"));
   ASSERT_NE(shown, nullptr);
   EXPECT_EQ(shown->GetBinContent(8, 4), TCurveFit::kFitted);
}

// The choices of a run: the gain given, the flat background, another
// contrast; and their bad values, refused before anything is read.
TEST_F(StatusMapTest, ModelGainAndContrastAsChosen)
{
   ProgramRun r = Run("given", "--gain 2 --model flat --contrast 0.001");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.out.find("gain 2 ADU per photon (given)"), std::string::npos) << r.out;
   EXPECT_NE(r.out.find("background flat, contrast 0.001"), std::string::npos) << r.out;
   std::unique_ptr<TFile> f(TFile::Open(Path("given.root").c_str()));
   ASSERT_TRUE(f && !f->IsZombie());
   EXPECT_EQ(Record(*f, "rcmodel"), "flat");
   // The halo is above so low a contrast.
   TH2D *status = f->Get<TH2D>("hstatus");
   ASSERT_NE(status, nullptr);
   EXPECT_NE(status->GetBinContent(5, 5), TCurveFit::kBelowContrast);

   struct Bad {
      const char *options, *message;
   } bad[] = {
      {"--model cubic", "rcfit error - option --model takes flat or linear, not \"cubic\"\n"},
      {"--gain 0", "rcfit error - option --gain needs a number of ADU per photon above 0, not \"0\"\n"},
      {"--gain 2x", "rcfit error - option --gain needs a number of ADU per photon above 0, not \"2x\"\n"},
      {"--contrast -1", "rcfit error - option --contrast needs a number of at least 0, not \"-1\"\n"},
      {"--contrast nan", "rcfit error - option --contrast needs a number of at least 0, not \"nan\"\n"},
   };
   for (const Bad &b : bad) {
      SCOPED_TRACE(b.options);
      r = Run("bad", b.options);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), b.message);
      EXPECT_FALSE(Exists(Path("bad.root")));
   }
}
