// rcfit run as a user runs it, on scans written by rcsim and on scans crafted
// as beamline writers make them, and its output read back through ROOT and
// through the library's prompt session.
#include "Analysis.h"
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"

#include "mirovan.h"

#include "Buttons.h"
#include "TCanvas.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TSystem.h"
#include "TTree.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace {

const double kRadPerDegree = 0.017453292519943295;

std::vector<std::string> Fields(const std::string &line)
{
   std::vector<std::string> fields;
   std::unique_ptr<TObjArray> tokens(TString(line).Tokenize(" "));
   tokens->SetOwner(true);
   for (TObject *t : *tokens)
      fields.push_back(static_cast<TObjString *>(t)->GetString().Data());
   return fields;
}

// The scan header of a scan log: the line that begins with "#S N ".
std::vector<std::string> Header(const std::string &log, int scan)
{
   for (const std::string &line : Lines(Slurp(log)))
      if (line.rfind("#S " + std::to_string(scan) + " ", 0) == 0)
         return Fields(line);
   return {};
}

class RcfitTest : public MirovanTest {
protected:
   ProgramRun Rcfit(const std::string &args, const std::string &env = "")
   {
      return RunProgram("rcfit", args, fDir, ".", env);
   }
   ProgramRun Rcsim(const std::string &args) { return RunProgram("rcsim", args, fDir); }

   // rcfit with these arguments, which must succeed (replacing the output of
   // an earlier run of the tests).
   std::string Fit(const std::string &stem, const std::string &args)
   {
      const std::string out = Path(stem);
      const ProgramRun r = Rcfit("--force --out " + out + " " + args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      fLastOut = r.out;
      return out;
   }

   // The README's prompt session on an rcfit output: construct, Normalize,
   // PickOn, and the cursor on map pixel (ix, iy); returns the curve shown.
   std::vector<double> PromptSession(const std::string &stem, int scan, double degreesPerStep, int ix, int iy)
   {
      mirovan m("sample", scan, (stem + ".root").c_str(), (stem + ".log").c_str());
      EXPECT_NE(mirovan::fTree, nullptr);
      if (!mirovan::fTree)
         return {};
      // The header's angles are written to 1e-9 degrees.
      EXPECT_NEAR(m.GetMicroradPerStep(), degreesPerStep * kRadPerDegree * 1e6, 1e-6 * m.GetMicroradPerStep());
      TH2D *hmu = dynamic_cast<TH2D *>(mirovan::fFile->Get("hmu"));
      EXPECT_NE(hmu, nullptr);
      testing::internal::CaptureStdout();
      EXPECT_EQ(m.Normalize(), 0);
      EXPECT_EQ(m.PickOn(hmu), 0);
      testing::internal::GetCapturedStdout();
      TCanvas *c = mirovan::fCanvas2;
      EXPECT_NE(c, nullptr);
      if (!c)
         return {};
      c->HandleInput(kMouseMotion, c->XtoAbsPixel(hmu->GetXaxis()->GetBinCenter(ix)),
                     c->YtoAbsPixel(hmu->GetYaxis()->GetBinCenter(iy)));
      std::vector<double> shown;
      TH1D *curve = mirovan::fShow;
      EXPECT_NE(curve, nullptr);
      for (int b = 1; curve && b <= curve->GetNbinsX(); ++b)
         shown.push_back(curve->GetBinContent(b));
      EXPECT_NE(curve ? curve->GetFunction("rcshape") : nullptr, nullptr);
      // The next session in the same test starts with fresh canvases.
      gROOT->GetListOfCanvases()->Delete();
      mirovan::fCanvas1 = mirovan::fCanvas2 = nullptr;
      return shown;
   }

   // Nothing of an output STEM is there, not even a temporary file.
   testing::AssertionResult NoOutput(const std::string &stem)
   {
      for (const char *ext : {".root", ".log", ".log.info"})
         if (Exists(stem + ext))
            return testing::AssertionFailure() << stem + ext << " was written";
      void *dir = gSystem->OpenDirectory(fDir.c_str());
      for (const char *e = gSystem->GetDirEntry(dir); e; e = gSystem->GetDirEntry(dir))
         if (TString(e).EndsWith(".part")) {
            gSystem->FreeDirectory(dir);
            return testing::AssertionFailure() << e << " was left behind";
         }
      gSystem->FreeDirectory(dir);
      return testing::AssertionSuccess();
   }

   std::string fLastOut;
};

} // namespace

// rcsim's frames, HDF5 and TIFF, through rcfit give back rcsim's own analysis
// file value for value; and its maps hold the simulated crystal.
TEST_F(RcfitTest, SimulatedFramesGiveBackTheSimulatedSample)
{
   const int nx = 40, ny = 30, steps = 80;
   const std::string sim = Path("sim");
   const ProgramRun s = Rcsim("--out " + sim + " --nx 40 --ny 30 --steps 80 --seed 7 --scan 12 --frames hdf5,tiff");
   ASSERT_EQ(s.status, 0) << s.err;

   const std::string h5 = Fit("from_h5", sim + ".h5");
   EXPECT_NE(fLastOut.find("rcfit: motor th, 80 points from "), std::string::npos) << fLastOut;
   EXPECT_NE(fLastOut.find("1200 pixels: "), std::string::npos) << fLastOut;
   const std::string tiff = Fit("from_tiff", "'" + sim + "_*.tif' " + sim + ".spec");
   EXPECT_EQ(Differences(sim + ".root", h5 + ".root"), 0);
   EXPECT_EQ(Differences(sim + ".root", tiff + ".root"), 0);

   // The header: start and end are the recorded positions' first and last,
   // 79 intervals, and the companion's step is their mean step.
   std::vector<double> recorded;
   for (const std::string &line : Lines(Slurp(sim + ".spec")))
      if (!line.empty() && line[0] != '#')
         recorded.push_back(std::stod(Fields(line)[0]));
   ASSERT_EQ(recorded.size(), std::size_t(steps));
   for (const std::string &stem : {h5, tiff}) {
      SCOPED_TRACE(stem);
      const std::vector<std::string> h = Header(stem + ".log", 12);
      ASSERT_EQ(h.size(), 8u);
      EXPECT_EQ(h[2], "ascan");
      EXPECT_EQ(h[3], "th");
      EXPECT_NEAR(std::stod(h[4]), recorded.front(), 1e-9);
      EXPECT_NEAR(std::stod(h[5]), recorded.back(), 1e-9);
      EXPECT_EQ(h[6], "79");
      EXPECT_EQ(h[7], "1");
      const std::vector<std::string> info = Fields(Lines(Slurp(stem + ".log.info")).at(1));
      ASSERT_GE(info.size(), 13u);
      EXPECT_NEAR(std::stod(info[12]), (recorded.back() - recorded.front()) / 79, 3e-11); // positions to 1e-9

      // And the prompt session on it: the picker shows the pixel's own curve.
      const std::vector<double> shown = PromptSession(stem, 12, (recorded.back() - recorded.front()) / 79, 21, 16);
      EXPECT_EQ(shown, AnalysisFile(stem + ".root").Curve(21, 16));
   }

   // The truth, where the crystal is sound: peak position within 0.3 steps
   // for 95 % of the pixels, width within 5 %, height within 10 %.
   AnalysisFile a(h5 + ".root");
   ASSERT_TRUE(a.Ok());
   const rcsim::Errors e = rcsim::SoundCrystalErrors(a, nx, ny, steps);
   EXPECT_TRUE(rcsim::NearTruth(e, 300));
}

// A beamline HDF5 file: two scan entries, uint32 frames compressed with
// bitshuffle + LZ4, measurement/ linked to the detector's data, positions
// under measurement/ that decrease; through rcfit and the prompt session.
TEST_F(RcfitTest, BeamlineHdf5ThroughThePromptSession)
{
   NexusSpec s;
   s.points = 31;
   s.rows = 14;
   s.columns = 12;
   s.type = "uint32";
   s.compression = "bitshuffle";
   s.chunkRows = 0;
   s.link = "soft";
   s.entry = "2.1";
   s.otherEntries = {"1.1"};
   s.title = "ascan mu 10.03 10.0 30 0.5";
   s.positionsAt = "measurement";
   s.positions = UnevenPositions(31, 10.03, -0.001);
   s.value = Peaks(31);
   const std::string path = Path("beamline.h5");
   WriteNexus(path, s);

   const std::string stem = Fit("beamline", "--scan 2 " + path);
   EXPECT_NE(fLastOut.find("rcfit: the recorded positions of mu decrease; the frames are taken last to first"),
             std::string::npos)
      << fLastOut;
   const std::vector<std::string> h = Header(stem + ".log", 2);
   ASSERT_EQ(h.size(), 8u);
   EXPECT_EQ(h[3], "mu");
   EXPECT_LT(std::stod(h[4]), std::stod(h[5])) << "START < END";
   EXPECT_EQ(h[6], "30");

   // Map pixel (ix, iy) is image column ix - 1 and image row rows - iy; the
   // frames run backwards, so the peak stands at 30 - centre.
   AnalysisFile a(stem + ".root");
   ASSERT_TRUE(a.Ok());
   for (int iy : {1, 7, 14})
      for (int ix : {1, 5, 12}) {
         const int row = s.rows - iy, column = ix - 1;
         EXPECT_NEAR(a.At(kMu, ix, iy), 30 - PeakCentre(31, row, column) + 0.5, 0.05) << ix << ", " << iy;
      }
   const double step = (s.positions.front() - s.positions.back()) / 30;
   const std::vector<double> shown = PromptSession(stem, 2, step, 4, 11);
   ASSERT_EQ(shown.size(), 31u);
   for (int b = 0; b < 31; ++b)
      EXPECT_EQ(shown[b], s.value(30 - b, s.rows - 11, 3)) << "step " << b;
}

// A TIFF series (16-bit, one file per frame) and a multi-page float TIFF, each
// with the SPEC data file of its scan; through rcfit and the prompt session.
TEST_F(RcfitTest, BeamlineTiffThroughThePromptSession)
{
   for (bool multipage : {false, true}) {
      SCOPED_TRACE(multipage ? "multi-page" : "series");
      TiffSpec s;
      s.points = 25;
      s.rows = 9;
      s.columns = 11;
      s.type = multipage ? "float" : "uint16";
      s.multipage = multipage;
      s.compression = multipage ? 8 : 1;
      s.value = Peaks(25);
      const std::string stem = Path(multipage ? "pages" : "series");
      const std::vector<std::string> files = WriteTiff(stem, s);
      const std::vector<double> positions = UnevenPositions(25, 8.2, 0.0005);
      const std::string spec = WriteSpecFile(stem + ".spec", 7, "ascan  th 8.2 8.212  24 0.1", "th", positions);

      std::string inputs = spec;
      for (const std::string &f : files)
         inputs += " " + f;
      const std::string out = Fit(multipage ? "pages_fit" : "series_fit", "--scan 7 " + inputs);
      AnalysisFile a(out + ".root");
      ASSERT_TRUE(a.Ok());
      EXPECT_EQ(a.maps[0]->GetNbinsX(), 11);
      EXPECT_EQ(a.maps[0]->GetNbinsY(), 9);
      EXPECT_NEAR(a.At(kMu, 2, 3), PeakCentre(25, 9 - 3, 1) + 0.5, 0.05);
      const std::vector<double> shown = PromptSession(out, 7, (positions.back() - positions.front()) / 24, 10, 2);
      ASSERT_EQ(shown.size(), 25u);
      for (int b = 0; b < 25; ++b)
         EXPECT_EQ(shown[b], s.value(b, 9 - 2, 9)) << "step " << b;
   }
}

// The same output whatever the number of threads, the height of the blocks,
// and whether the file stores frames whole or in bands of rows.
TEST_F(RcfitTest, SameOutputWhateverTheThreadsBlocksAndChunks)
{
   NexusSpec s;
   s.points = 30;
   s.rows = 23;
   s.columns = 10;
   s.value = [](int p, int r, int c) { return std::round(Peaks(30)(p, r, c) + 7 * std::sin(p * 1.3 + r * 0.7 + c)); };
   s.chunkRows = 0;
   WriteNexus(Path("whole.h5"), s);
   s.chunkRows = 4;
   WriteNexus(Path("bands.h5"), s);
   const std::string one = Fit("one", "--threads 1 " + Path("whole.h5"));
   const std::string many = Fit("many", "--threads 4 --block-rows 3 " + Path("bands.h5"));
   const std::string odd = Fit("odd", "--threads 3 --block-rows 5 " + Path("whole.h5"));
   EXPECT_EQ(Differences(one + ".root", many + ".root"), 0);
   EXPECT_EQ(Differences(one + ".root", odd + ".root"), 0);
   EXPECT_NE(fLastOut.find("the file stores whole frames: each is unpacked once into a scratch file beside the "
                           "output (0 MB, gone at the end), laid out by rows, from which blocks of 5 rows are read"),
             std::string::npos)
      << fLastOut;
}

// A region of the image and a dark frame: the curves are the dark-subtracted
// counts of the region's pixels, map row 1 being its bottom row.
TEST_F(RcfitTest, RegionAndDarkFrame)
{
   NexusSpec s;
   s.points = 25;
   s.rows = 12;
   s.columns = 10;
   s.chunkRows = 5;
   s.value = [](int p, int r, int c) { return Peaks(25)(p, r, c) + 40 + c; };
   const std::string path = Path("scan.h5");
   WriteNexus(path, s);
   TiffSpec d;
   d.points = 3;
   d.rows = 12;
   d.columns = 10;
   d.multipage = true;
   d.value = [](int p, int, int c) { return 39 + c + p; }; // mean 40 + c
   const std::string dark = WriteTiff(Path("dark"), d)[0];

   const std::string out = Fit("roi", "--roi 2 6 1 8 --dark " + dark + " " + path);
   EXPECT_NE(fLastOut.find("region x 2 .. 6, y 1 .. 8: 5 x 8 pixels"), std::string::npos) << fLastOut;
   EXPECT_NE(fLastOut.find("rcfit: dark " + dark + ", 3 frames averaged, taken off every frame"), std::string::npos);
   AnalysisFile a(out + ".root");
   ASSERT_TRUE(a.Ok());
   ASSERT_EQ(a.maps[0]->GetNbinsX(), 5);
   ASSERT_EQ(a.maps[0]->GetNbinsY(), 8);
   for (int iy = 1; iy <= 8; ++iy)
      for (int ix = 1; ix <= 5; ++ix) {
         const int row = 8 - (iy - 1), column = 2 + ix - 1;
         const std::vector<double> curve = a.Curve(ix, iy);
         for (int b = 0; b < 25; ++b)
            ASSERT_EQ(curve[b], Peaks(25)(b, row, column)) << ix << ", " << iy << " step " << b;
         EXPECT_NEAR(a.At(kMu, ix, iy), PeakCentre(25, row, column) + 0.5, 0.05);
         EXPECT_NEAR(a.At(kBase, ix, iy), 10, 0.5);
      }
}

// Every kind of bad input: one line naming the file and what is wrong, exit
// status 1, and no output at all.
TEST_F(RcfitTest, BadInputLeavesNoOutput)
{
   auto nexus = [&](const std::string &name, const std::function<void(NexusSpec &)> &craft) {
      NexusSpec s;
      craft(s);
      WriteNexus(Path(name), s);
      return Path(name);
   };
   const std::string good = nexus("good.h5", [](NexusSpec &) {});
   const std::string flat = nexus("flat.h5", [](NexusSpec &s) { s.rank = 2; });
   const std::string few = nexus("few.h5", [](NexusSpec &s) { s.positions = UnevenPositions(10, 10, 0.001); });
   const std::string nan = nexus("nan.h5", [](NexusSpec &s) {
      s.positions = UnevenPositions(12, 10, 0.001);
      s.positions[3] = NAN;
   });
   const std::string back = nexus("back.h5", [](NexusSpec &s) {
      s.positions = UnevenPositions(12, 10, 0.001);
      std::swap(s.positions[5], s.positions[6]);
   });
   const std::string narrow = nexus("narrow.h5", [](NexusSpec &s) { s.columns = 6; });
   const std::string empty = nexus("empty.h5", [](NexusSpec &s) {
      s.points = 0;
      s.positions = {};
   });
   // Truncated: the end of the file, where HDF5 keeps the last chunks, is cut off.
   const std::string cut = Path("cut.h5");
   {
      const std::string whole = nexus("whole.h5", [](NexusSpec &s) { s.rows = 64; s.columns = 64; s.compression = "none"; });
      const std::string bytes = Slurp(whole);
      std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
   }
   // Corrupt: chunks of compressed noise overwritten in the middle of the
   // file, in bands of rows and in whole frames (read while regrouping).
   auto corrupted = [&](const std::string &name, int chunkRows) {
      const std::string whole = nexus("noise.h5", [&](NexusSpec &s) {
         s.rows = 64;
         s.columns = 64;
         s.chunkRows = chunkRows;
         s.value = [](int p, int r, int c) { return double((p * 7919 + r * 104729 + c * 1299709) % 4001); };
      });
      std::string bytes = Slurp(whole);
      for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i)
         bytes[i] = static_cast<char>(i * 131);
      std::ofstream(Path(name), std::ios::binary) << bytes;
      return Path(name);
   };
   const std::string corrupt = corrupted("corrupt.h5", 8), corruptFrames = corrupted("corrupt_frames.h5", 0);
   TiffSpec t;
   t.points = 4;
   const std::vector<std::string> frames = WriteTiff(Path("f"), t);
   TiffSpec other = t;
   other.columns = 9;
   const std::string wide = WriteTiff(Path("w"), other)[0];
   const std::string spec = WriteSpecFile(Path("f.spec"), 3, "ascan th 1 1.3 3 1", "th", UnevenPositions(4, 1, 0.1), false);
   const std::string cutTiff = Path("cut_0001.tif");
   {
      TiffSpec big = t;
      big.rows = 100;
      big.columns = 100;
      big.points = 1;
      big.rowsPerStrip = 100;
      const std::string bytes = Slurp(WriteTiff(Path("big"), big)[0]);
      std::ofstream(cutTiff, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
   }
   const std::string tiffs = frames[0] + " " + frames[1] + " " + frames[2] + " " + frames[3];
   TiffSpec one = t;
   one.points = 1;
   const std::string fifth = WriteTiff(Path("g"), one)[0];
   WriteText(Path("notes.txt"), "nothing to see\n");

   struct Case {
      std::string what, args, file, error;
      bool prefix = false; // the error goes on with the library's own words
   } cases[] = {
      {"missing file", Path("nothere.h5"), Path("nothere.h5"), "no such file"},
      {"glob without a match", "'" + Path("none_*.tif") + "' " + spec, Path("none_*.tif"), "no file matches"},
      {"missing dataset", "--frames instrument/det/image " + good, good, "no dataset /1.1/instrument/det/image"},
      {"missing scan", "--scan 4 " + good, good, "no scan entry /4.1 (entries: /1.1)"},
      {"frames not 3-D", flat, flat,
       "no 3-D frames dataset (points x rows x columns) under /1.1/measurement or /1.1/instrument/<detector>; "
       "/1.1/measurement/det is 2-D"},
      {"frames of different sizes", frames[0] + " " + wide + " " + frames[2] + " " + frames[3] + " " + spec, wide,
       "frames of different sizes: 9 x 10 here, 8 x 10 in the first frame"},
      {"fewer positions than frames", few, few, "fewer recorded positions of mu (10) than frames (12)"},
      {"fewer SPEC points than frames", tiffs + " " + fifth + " " + spec, spec,
       "fewer recorded positions of th (4) than frames (5)"},
      {"a position that is not a number", nan, nan, "recorded position 4 of mu is not a number (nan)"},
      {"positions that turn back", back, back, "the recorded positions of mu do not run one way: ", true},
      {"truncated HDF5", cut, cut, "cannot be opened as HDF5 (truncated or corrupt: ", true},
      {"corrupt HDF5 data", corrupt, corrupt, "cannot read rows ", true},
      {"corrupt HDF5 frames", "--block-rows 8 " + corruptFrames, corruptFrames, "cannot read frames ", true},
      {"truncated TIFF", tiffs + " " + cutTiff + " " + spec, cutTiff, "", true},
      {"region outside the frame", "--roi 0 8 0 3 " + good, good,
       "the region x 0 .. 8, y 0 .. 3 lies outside the frames (x 0 .. 7, y 0 .. 9)"},
      {"empty scan", empty, empty, "the scan holds no frames"},
      {"no SPEC file", tiffs, frames[0], "TIFF frames need the SPEC data file of their scan among the inputs"},
      {"no frames", spec, spec, "a SPEC data file holds positions, not frames; give the TIFF frames too"},
      {"unknown kind", Path("notes.txt"), Path("notes.txt"), "neither an HDF5 file, a TIFF file nor a SPEC data file"},
      {"dark of another size", "--dark " + frames[0] + " " + narrow, frames[0],
       "dark frames of 8 x 10 pixels, the scan's frames 6 x 10 (columns x rows)"},
      {"dark missing", "--dark " + Path("nodark.tif") + " " + good, Path("nodark.tif"), "no such file"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string out = Path("out");
      const ProgramRun r = Rcfit("--out " + out + " " + c.args);
      EXPECT_EQ(r.status, 1);
      const std::vector<std::string> lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      const std::string expected = "rcfit error - " + c.file + ": " + c.error;
      if (c.prefix) {
         EXPECT_EQ(lines[0].rfind(expected, 0), 0u) << lines[0];
         if (c.what == "truncated TIFF") {
            EXPECT_NE(lines[0].find("truncated or corrupt"), std::string::npos) << lines[0];
         }
      } else {
         EXPECT_EQ(lines[0], expected);
      }
      EXPECT_TRUE(NoOutput(out));
   }

   // A filter that this HDF5 cannot load.
   const std::string packed = nexus("packed.h5", [](NexusSpec &s) { s.compression = "bitshuffle"; });
   gSystem->mkdir(Path("no_plugins").c_str(), true);
   const ProgramRun r = Rcfit("--out " + Path("out") + " " + packed, "HDF5_PLUGIN_PATH=" + Path("no_plugins"));
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "rcfit error - " + packed +
                       ": /1.1/measurement/det is compressed with HDF5 filter 32008, bitshuffle (Debian package "
                       "bitshuffle), which this HDF5 cannot load\n");
   EXPECT_TRUE(NoOutput(Path("out")));
}

// A run that a signal ends while it fits removes its temporary files, and
// ends as that signal ends a program.
TEST_F(RcfitTest, SignalLeavesNothingBehind)
{
   const std::string scan = Path("long.h5");
   WriteNexus(scan, LongScan());
   for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(strsignal(sig));
      const std::string out = Path("killed");
      const int pid = StartProgram("rcfit", {"--threads", "1", "--out", out, scan}, fDir);
      ASSERT_GT(pid, 0);
      // Once the temporary file is there, the run is under way; one thread
      // takes seconds over these 240,000 pixels.
      EXPECT_TRUE(Appears(out + ".root." + std::to_string(pid) + ".part"));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(pid, sig);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status << ", output "
                                                                   << Slurp(fDir + "/rcfit.out");
      EXPECT_TRUE(NoOutput(out));
   }
}

// An output that exists is kept unless --force; the input is only read.
TEST_F(RcfitTest, ExistingOutputAndReadOnlyInput)
{
   NexusSpec s;
   s.value = Peaks(12);
   const std::string path = Path("scan.h5");
   WriteNexus(path, s);
   ASSERT_EQ(gSystem->Chmod(path.c_str(), 0444), 0);
   const std::string out = Fit("kept", path);
   const std::string before = Slurp(out + ".log");
   WriteText(out + ".log", "a log of my own\n");
   const ProgramRun again = Rcfit("--out " + out + " " + path);
   EXPECT_EQ(again.status, 1);
   EXPECT_EQ(again.err, "rcfit error - " + out + ".root: exists already (--force replaces it)\n");
   EXPECT_EQ(Slurp(out + ".log"), "a log of my own\n");
   const ProgramRun forced = Rcfit("--force --out " + out + " " + path);
   EXPECT_EQ(forced.status, 0) << forced.err;
   EXPECT_EQ(Slurp(out + ".log"), before);
}

TEST_F(RcfitTest, CommandLine)
{
   const std::string out = Path("bad"), in = Path("in.h5");
   WriteNexus(in, NexusSpec());
   const struct {
      std::string args, message;
   } cases[] = {
      {in, "option --out STEM is required"},
      {"--out " + out, "no input: give an HDF5 scan, or TIFF frames and the SPEC data file of their scan"},
      {"--out " + out + " " + in + " --scan", "option --scan needs a value"},
      {"--out " + out + " --roi 1 2 3 " + in, "option --roi needs four whole numbers of at least 0, not \"" + in + "\""},
      {"--out " + out + " --roi 1 2 3", "option --roi needs four values"},
      {"--out " + out + " --roi 5 2 0 3 " + in, "option --roi needs X0 <= X1 and Y0 <= Y1, not 5 2 0 3"},
      {"--out " + out + " --threads 0 " + in, "option --threads needs a whole number of at least 1, not \"0\""},
      {"--out " + out + " --block-rows x " + in, "option --block-rows needs a whole number of at least 1, not \"x\""},
      {"--out " + out + " --speed 3 " + in, "unknown option --speed"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.args);
      const ProgramRun r = Rcfit(c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      const std::vector<std::string> lines = Lines(r.err);
      ASSERT_GE(lines.size(), 2u) << r.err;
      EXPECT_EQ(lines[0], "rcfit error - " + c.message);
      EXPECT_EQ(lines[1].rfind("usage: rcfit --out STEM", 0), 0u);
      EXPECT_TRUE(NoOutput(out));
   }
   const ProgramRun help = Rcfit("--help");
   EXPECT_EQ(help.status, 0);
   EXPECT_EQ(help.out.rfind("usage: rcfit --out STEM", 0), 0u);
   EXPECT_NE(help.out.find("--roi X0 X1 Y0 Y1"), std::string::npos);
}
