// The sample generator, run as the program it is: the files it writes, read
// back through ROOT and through the library.
#include "Analysis.h"
#include "Fixtures.h"
#include "Programs.h"

#include "mirovan.h"

#include "THdf5Scan.h"
#include "TSpecScan.h"
#include "TTiffStack.h"

#include "TF1.h"
#include "TFile.h"
#include "TFitResult.h"
#include "TGraph.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"
#include "TTree.h"

#include <array>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>


namespace {

using rcsim::kStepDegrees;
using rcsim::kUradPerStep;

std::vector<TString> Fields(const std::string &line)
{
   std::vector<TString> fields;
   std::unique_ptr<TObjArray> tokens(TString(line).Tokenize(" "));
   tokens->SetOwner(true);
   for (TObject *t : *tokens)
      fields.push_back(static_cast<TObjString *>(t)->String());
   return fields;
}

using rcsim::Damaged;
using rcsim::InCrystal;
using rcsim::InShadow;

class SimulationTest : public MirovanTest {
protected:
   using Run = ProgramRun;

   // Runs the built program with these arguments, in `cwd` (by default where the
   // test runs).
   Run Sim(const std::string &args, const std::string &cwd = ".") { return RunProgram("rcsim", args, fDir, cwd); }

   // Generates STEM in the test's directory and checks that the run went well.
   std::string Generate(const std::string &stem, const std::string &options)
   {
      const std::string path = Path(stem);
      const Run r = Sim("--out " + path + " " + options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      return path;
   }

   // The analysis object on a generated sample, its maps converted by the library.
   std::unique_ptr<mirovan> Convert(const std::string &stem, int scan, std::array<TH2D *, 8> &maps)
   {
      auto m = std::make_unique<mirovan>("sim", scan, (stem + ".root").c_str(), (stem + ".log").c_str());
      for (int k = 0; k < 8; ++k)
         maps[k] = mirovan::fFile ? dynamic_cast<TH2D *>(mirovan::fFile->Get(kMapNames[k])) : nullptr;
      testing::internal::CaptureStdout();
      const int rc = m->Normalize(maps[0], maps[1], maps[2], maps[3], maps[4], maps[5], maps[6], maps[7]);
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(rc, 0);
      return m;
   }
};

// The slope of a map's values against its row centres, over the rows where `use` holds.
double RowSlope(TH2D *map, int ix, const std::function<bool(int iy)> &use)
{
   TGraph g;
   for (int iy = 1; iy <= map->GetNbinsY(); ++iy)
      if (use(iy))
         g.SetPoint(g.GetN(), map->GetYaxis()->GetBinCenter(iy), map->GetBinContent(ix, iy));
   TFitResultPtr r = g.Fit("pol1", "QNS");
   return int(r) == 0 ? r->Parameter(1) : NAN;
}

} // namespace

TEST_F(SimulationTest, FileHoldsTreeAndMapsInPixelOrder)
{
   const int nx = 12, ny = 9, steps = 40;
   const Run r = Sim("--out " + Path("small") + " --nx 12 --ny 9 --steps 40 --seed 3 --scan 7");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, ""); // no progress report when standard error is not a terminal
   ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
   EXPECT_EQ(r.out.rfind("rcsim: wrote " + Path("small.root"), 0), 0u) << r.out;

   AnalysisFile s(Path("small.root"));
   ASSERT_NE(s.tree, nullptr);
   ASSERT_NE(s.tree->GetBranch("rchist"), nullptr);
   EXPECT_STREQ(s.tree->GetBranch("rchist")->GetClassName(), "TH1D");
   ASSERT_EQ(s.tree->GetEntries(), nx * ny);
   for (int k = 0; k < 8; ++k) {
      ASSERT_NE(s.maps[k], nullptr) << kMapNames[k];
      const TAxis *x = s.maps[k]->GetXaxis(), *y = s.maps[k]->GetYaxis();
      EXPECT_EQ(x->GetNbins(), nx);
      EXPECT_EQ(x->GetXmin(), 0);
      EXPECT_EQ(x->GetXmax(), nx);
      EXPECT_EQ(y->GetNbins(), ny);
      EXPECT_EQ(y->GetXmin(), 0);
      EXPECT_EQ(y->GetXmax(), ny);
   }

   for (int k = 0; k < nx * ny; ++k) {
      const int ix = k % nx + 1, iy = k / nx + 1;
      SCOPED_TRACE(testing::Message() << "entry " << k << ", pixel (" << ix << ", " << iy << ")");
      ASSERT_GT(s.tree->GetEntry(k), 0);
      TH1D *c = s.curve;
      ASSERT_EQ(c->GetNbinsX(), steps);
      EXPECT_EQ(c->GetXaxis()->GetXmin(), 0);
      EXPECT_EQ(c->GetXaxis()->GetXmax(), steps);
      EXPECT_EQ(c->GetListOfFunctions()->GetSize(), 0);
      EXPECT_EQ(TString(c->GetTitle()), TString::Format("rocking curve of pixel (%d, %d)", ix, iy));
      // Columns vary fastest: the first column lies in the slit shadow, in every row.
      EXPECT_EQ(c->GetMaximum() == 0, InShadow(nx, ix));
      // The curve moments in the maps are those of this entry.
      EXPECT_EQ(s.At(kMax, ix, iy), c->GetMaximum());
      if (c->GetMaximum() > 0) {
         EXPECT_EQ(s.At(kPeak, ix, iy), c->GetBinCenter(c->GetMaximumBin()));
         EXPECT_NEAR(s.At(kMean, ix, iy), c->GetMean(), 1e-9);
         EXPECT_NEAR(s.At(kRms, ix, iy), c->GetRMS(), 1e-9);
      }
   }
}

// The pixels the library's quality cut keeps are the crystal's; and the angles
// vary across it as the crystal was built, once the library has converted them.
TEST_F(SimulationTest, LibraryKeepsTheCrystalAndRemovesTheTilt)
{
   const int nx = 40, ny = 60, scan = 12;
   const std::string stem = Generate("crystal", "--nx 40 --ny 60 --steps 120 --seed 2");

   // Before the conversion: the peak drifts by the tilt, in steps, from row to row.
   const int column = 18; // u = 0.44: clear of the boundary and of the damaged region
   {
      AnalysisFile s(stem + ".root");
      ASSERT_NE(s.maps[kMu], nullptr);
      const double perRow = RowSlope(s.maps[kMu], column, [&](int iy) { return s.At(kBase, column, iy) != 0; });
      EXPECT_NEAR(perRow, -20.5 * 0.00954 / kUradPerStep, 0.01);
   }

   std::array<TH2D *, 8> maps;
   auto m = Convert(stem, scan, maps);
   EXPECT_NEAR(mirovan::fAngleScaleFactor, kUradPerStep, 1e-12);
   TH2D *base = maps[kBase], *mu = maps[kMu], *sigma = maps[kSigma];

   int inside = 0, kept = 0;
   for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
         const bool crystal = InCrystal(nx, ny, ix, iy);
         const bool accepted = base->GetBinContent(ix, iy) != 0;
         inside += crystal;
         kept += crystal && accepted;
         if (!crystal) {
            EXPECT_FALSE(accepted) << "(" << ix << ", " << iy << ")";
         }
      }
   }
   EXPECT_GE(kept, 0.99 * inside);

   // The tilt is gone; what is left is the bending, the boundary and the damage.
   const double slope = RowSlope(mu, column, [&](int iy) { return base->GetBinContent(column, iy) != 0; });
   EXPECT_LT(std::fabs(slope), 1.0) << "urad/mm, against a tilt of 20.5";

   const int iy = ny / 2; // boundary at u = 0.66, between columns 26 and 27
   const double jump = mu->GetBinContent(27, iy) - mu->GetBinContent(26, iy);
   EXPECT_NEAR(jump, 6 + 40 * (std::pow(26.5 / nx - 0.5, 2) - std::pow(25.5 / nx - 0.5, 2)), 1.0);
   // Bending: higher towards the edges than in the middle (40 (u - 0.5)^2 urad).
   EXPECT_NEAR(mu->GetBinContent(6, iy) - mu->GetBinContent(20, iy),
               40 * (std::pow(5.5 / nx - 0.5, 2) - std::pow(19.5 / nx - 0.5, 2)), 1.0);

   double damaged = 0, sound = 0;
   int nd = 0, ns = 0;
   for (int y = 1; y <= ny; ++y) {
      for (int x = 1; x <= nx; ++x) {
         if (base->GetBinContent(x, y) == 0)
            continue;
         (Damaged(nx, ny, x, y) ? damaged : sound) += sigma->GetBinContent(x, y);
         (Damaged(nx, ny, x, y) ? nd : ns) += 1;
      }
   }
   ASSERT_GT(nd, 0);
   EXPECT_NEAR(sound / ns, 3.0, 0.1) << "urad";
   EXPECT_NEAR(damaged / nd, 7.5, 0.5) << "urad";
}

TEST_F(SimulationTest, PixelsOutsideTheCrystal)
{
   const int nx = 50, ny = 20, steps = 60;
   const std::string stem = Generate("outside", "--nx 50 --ny 20 --steps 60 --seed 4");
   AnalysisFile s(stem + ".root");
   ASSERT_NE(s.tree, nullptr);
   int shadow = 0, dark = 0;
   double darkSum = 0;
   for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
         if (InCrystal(nx, ny, ix, iy))
            continue;
         SCOPED_TRACE(testing::Message() << "pixel (" << ix << ", " << iy << ")");
         s.tree->GetEntry((iy - 1) * nx + (ix - 1));
         // No fitted peak: what the library's quality cut rejects.
         for (int k : {kBase, kAmp, kMu, kSigma})
            EXPECT_EQ(s.At(k, ix, iy), 0) << kMapNames[k];
         if (InShadow(nx, ix)) {
            ++shadow;
            EXPECT_EQ(s.curve->Integral(), 0);
            for (int k = 0; k < 8; ++k)
               EXPECT_EQ(s.At(k, ix, iy), 0) << kMapNames[k];
         } else {
            ++dark;
            darkSum += s.curve->Integral() / steps;
            EXPECT_GT(s.At(kMax, ix, iy), 0);
         }
      }
   }
   EXPECT_EQ(shadow, 2 * ny);
   ASSERT_GT(dark, 50);
   EXPECT_NEAR(darkSum / dark, 4.0, 0.1) << "counts per step of the dark level";
}

// The sample's header in the scan log and its line in the companion give the
// same step; the scans around it, some with numbers that begin with the
// sample's digits, give other steps.
TEST_F(SimulationTest, ScanLogAndCompanionGiveTheSameStep)
{
   const int steps = 40, scan = 7;
   const std::string stem = Generate("logs", "--nx 4 --ny 3 --steps 40 --scan 7");
   const std::vector<std::string> log = Lines(Slurp(stem + ".log"));
   int headers = 0, comments = 0, sample = -1;
   std::vector<int> numbers;
   for (size_t i = 0; i < log.size(); ++i) {
      comments += log[i].rfind("#C ", 0) == 0;
      if (log[i].rfind("#S ", 0) != 0)
         continue;
      ++headers;
      const std::vector<TString> f = Fields(log[i]);
      numbers.push_back(f.at(1).Atoi());
      if (f[1] == "7")
         sample = i;
   }
   ASSERT_GE(sample, 0);
   EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 70, 71}));
   EXPECT_GT(comments, headers);

   const std::vector<TString> header = Fields(log[sample]);
   ASSERT_GE(header.size(), 8u);
   EXPECT_EQ(header[2], "ascan");
   EXPECT_EQ(header[6].Atoi(), steps);
   const double step = (header[5].Atof() - header[4].Atof()) / header[6].Atoi();
   EXPECT_NEAR(step, kStepDegrees, 1e-13);

   // Its data: a column line, then one line per point from the start to the end angle.
   size_t at = sample + 1;
   while (at < log.size() && log[at].rfind("#L ", 0) != 0)
      ++at;
   ASSERT_LT(at + steps + 2, log.size());
   EXPECT_EQ(Fields(log[at + 1]).at(0), header[4]);
   EXPECT_EQ(Fields(log[at + steps + 1]).at(0), header[5]);
   EXPECT_EQ(log[at + steps + 2], "");

   // Scans whose numbers begin with 7 were taken with another step.
   for (const std::string &line : log) {
      const std::vector<TString> f = Fields(line);
      if (f.size() >= 7 && f[0] == "#S" && f[1].BeginsWith("7") && f[1] != "7") {
         EXPECT_GT(std::fabs((f[5].Atof() - f[4].Atof()) / f[6].Atoi() - kStepDegrees), 1e-6) << line;
      }
   }

   int infoLines = 0;
   for (const std::string &line : Lines(Slurp(stem + ".log.info"))) {
      const std::vector<TString> f = Fields(line);
      if (f.size() < 2 || f[0] != "scan" || f[1] != "7")
         continue;
      ++infoLines;
      ASSERT_GE(f.size(), 13u) << line;
      EXPECT_NEAR(f[12].Atof(), step, 1e-13) << line;
   }
   EXPECT_EQ(infoLines, 1);

   // The library reads the same value from either file.
   const double urad = step * 0.017453292519943295 * 1e6;
   {
      mirovan m("sim", scan, (stem + ".root").c_str(), (stem + ".log").c_str());
      EXPECT_NEAR(m.GetMicroradPerStep(), urad, 1e-12);
   }
   ASSERT_EQ(gSystem->Rename((stem + ".log.info").c_str(), (stem + ".info.log.info").c_str()), 0);
   ASSERT_EQ(gSystem->Rename((stem + ".log").c_str(), (stem + ".info.log.keep").c_str()), 0);
   {
      mirovan m("sim", scan, (stem + ".root").c_str(), (stem + ".info.log").c_str());
      EXPECT_NEAR(m.GetMicroradPerStep(), urad, 1e-12);
   }
}

TEST_F(SimulationTest, SameSeedSameSampleWhateverTheThreads)
{
   const std::string size = "--nx 16 --ny 12 --steps 50 ";
   const std::string one = Generate("one", size + "--seed 5 --threads 1");
   const std::string three = Generate("three", size + "--seed 5 --threads 3");
   const std::string other = Generate("other", size + "--seed 6 --threads 2");
   const std::string cores = Generate("cores", size + "--seed 5"); // every core
   EXPECT_EQ(Differences(one + ".root", cores + ".root"), 0);
   AnalysisFile a(one + ".root"), b(three + ".root"), c(other + ".root");
   ASSERT_TRUE(a.tree && b.tree && c.tree);
   int differ = 0, differOther = 0;
   for (Long64_t k = 0; k < a.tree->GetEntries(); ++k) {
      a.tree->GetEntry(k);
      b.tree->GetEntry(k);
      c.tree->GetEntry(k);
      for (int i = 1; i <= 50; ++i) {
         differ += a.curve->GetBinContent(i) != b.curve->GetBinContent(i);
         differOther += a.curve->GetBinContent(i) != c.curve->GetBinContent(i);
      }
   }
   for (int k = 0; k < 8; ++k)
      for (int i = 0; i < a.maps[k]->GetNcells(); ++i)
         differ += a.maps[k]->GetBinContent(i) != b.maps[k]->GetBinContent(i);
   EXPECT_EQ(differ, 0);
   EXPECT_GT(differOther, 1000);
}

TEST_F(SimulationTest, CommandLine)
{
   const std::string out = Path("bad");
   const struct {
      std::string args, message;
   } cases[] = {
      {"", "option --out STEM is required"},
      {"--nx 10", "option --out STEM is required"},
      {"--out " + out + " --nx", "option --nx needs a value"},
      {"--out " + out + " --nx 0", "option --nx needs a whole number of at least 1, not \"0\""},
      {"--out " + out + " --ny -3", "option --ny needs a whole number of at least 1, not \"-3\""},
      {"--out " + out + " --steps 3", "option --steps needs a whole number of at least 4, not \"3\""},
      {"--out " + out + " --threads two", "option --threads needs a whole number of at least 1, not \"two\""},
      {"--out " + out + " --seed 1.5", "option --seed needs a whole number of at least 0, not \"1.5\""},
      {"--out " + out + " --scan 99999999999", "option --scan needs a whole number of at least 0, not \"99999999999\""},
      {"--out " + out + " --size 3", "unknown option --size"},
      {"--out " + out + " --nx 4000 --ny 4000",
       "the sample is too large (at most 4e6 pixels, and nx x steps at most 1e7)"},
      {"--out " + out + " --frames jpeg", "option --frames takes hdf5, tiff or both, not \"jpeg\""},
      {"--out " + out + " --type int64", "option --type takes one of uint16, uint32, float, not \"int64\""},
      {"--out " + out + " --compression zstd", "option --compression takes one of gzip, lz4, bitshuffle, none, not \"zstd\""},
      {"--out " + out + " --chunk-rows -1", "option --chunk-rows needs a whole number of at least 0, not \"-1\""},
      {"--out " + out + " --no-fit", "--no-fit writes frames only: give --frames hdf5, tiff or both"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      const Run r = Sim(c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      const std::vector<std::string> lines = Lines(r.err);
      ASSERT_GE(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines[0], "rcsim error - " + c.message);
      EXPECT_EQ(lines[1].rfind("usage: rcsim --out STEM", 0), 0u);
      for (const char *ext : {".root", ".log", ".log.info"})
         EXPECT_TRUE(gSystem->AccessPathName((out + ext).c_str())) << ext << " was written";
   }

   // A new directory named by one letter, relative to where the program runs.
   const Run nested = Sim("--out s/tiny --nx 4 --ny 3 --steps 8", fDir);
   EXPECT_EQ(nested.status, 0) << nested.err;
   for (const char *ext : {".root", ".log", ".log.info"})
      EXPECT_FALSE(gSystem->AccessPathName(Path(std::string("s/tiny") + ext).c_str())) << ext;

   const Run help = Sim("--help");
   EXPECT_EQ(help.status, 0);
   EXPECT_EQ(help.out.rfind("usage: rcsim --out STEM", 0), 0u);

   // A place that cannot be written: a clear error and a failure status.
   WriteText(Path("file"), "not a directory\n");
   const Run blocked = Sim("--out " + Path("file") + "/sub/sample --nx 4 --ny 3");
   EXPECT_EQ(blocked.status, 1);
   EXPECT_EQ(blocked.err, "rcsim error - " + Path("file") + "/sub: cannot create the directory: Not a directory\n");
}

// The scan as a camera records it: the HDF5 file in the NeXus layout and the
// TIFF series with its SPEC data file hold the same frames and positions.
TEST_F(SimulationTest, FramesAsACameraRecordsThem)
{
   const int nx = 20, ny = 15, steps = 30;
   const std::string stem = Path("cam");
   const Run r = Sim("--out " + stem +
                     " --nx 20 --ny 15 --steps 30 --frames hdf5,tiff --no-fit --type uint32 --compression lz4 "
                     "--chunk-rows 4");
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out.rfind("rcsim: wrote " + stem + ".h5, " + stem + "_*.tif (30 frames), " + stem + ".spec", 0), 0u)
      << r.out;
   EXPECT_FALSE(Exists(stem + ".root")) << "--no-fit fits nothing";
   EXPECT_TRUE(Exists(stem + "_0030.tif"));
   EXPECT_FALSE(Exists(stem + "_0031.tif"));

   THdf5Scan h5;
   ASSERT_TRUE(h5.Open(stem + ".h5", 12, "", "")) << h5.GetError();
   EXPECT_EQ(h5.GetTitle(), "fscan th 17.4500000 0.0000286 30 1");
   EXPECT_EQ(h5.GetFramesPath(), "/12.1/measurement/camera");
   EXPECT_EQ(h5.GetMotorPath(), "/12.1/instrument/positioners/th");
   EXPECT_EQ(h5.GetSample(), TFrameStack::kUInt32);
   EXPECT_EQ(h5.GetBandRows(), 4);
   EXPECT_EQ(h5.GetLayout(), "chunks of 1 x 4 x 20, lz4");
   ASSERT_EQ(h5.GetPositions().size(), std::size_t(steps));
   for (int s = 0; s < steps; ++s)
      EXPECT_NEAR(h5.GetPositions()[s], 17.45 + s * kStepDegrees, 0.03 * kStepDegrees) << "point " << s;

   std::vector<TString> files;
   for (int s = 1; s <= steps; ++s)
      files.push_back(TString::Format("%s_%04d.tif", stem.c_str(), s));
   TTiffStack tiff;
   ASSERT_TRUE(tiff.Open(files)) << tiff.GetError();
   ASSERT_EQ(tiff.GetSample(), TFrameStack::kUInt32);
   std::vector<std::uint32_t> a(std::size_t(steps) * nx * ny), b(a.size());
   ASSERT_TRUE(h5.Read(0, ny, 0, nx, a.data())) << h5.GetError();
   ASSERT_TRUE(tiff.Read(0, ny, 0, nx, b.data())) << tiff.GetError();
   EXPECT_EQ(a, b);
   // The slit shadow is the first column, at the left of every image row.
   for (int row = 0; row < ny; ++row)
      EXPECT_EQ(a[(std::size_t(steps / 2) * ny + row) * nx], 0u);

   TSpecScan spec;
   ASSERT_TRUE(spec.Open(stem + ".spec", -1, "")) << spec.GetError();
   EXPECT_EQ(spec.GetScanNumber(), 12);
   EXPECT_EQ(spec.GetMotor(), "th");
   ASSERT_EQ(spec.GetPositions().size(), std::size_t(steps));
   for (int s = 0; s < steps; ++s)
      EXPECT_NEAR(spec.GetPositions()[s], h5.GetPositions()[s], 1e-9);
}
