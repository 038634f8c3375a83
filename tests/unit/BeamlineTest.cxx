// The HDF5 reader and rcfit on scan files as beamline control systems write
// them, written by h5py with its defaults (support/beamline.py): one camera
// stored three times, two cameras, the NeXus default plot, titles in every
// string form, frames in external files and virtual datasets, two-motor and
// zig-zag scans, and files that declare more than they hold.
#include "Beamline.h"
#include "Fixtures.h"
#include "Programs.h"

#include "THdf5Scan.h"
#include "TScanGrid.h"
#include "TScratchFile.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

class BeamlineTest : public MirovanTest {
protected:
   void SetUp() override
   {
      MirovanTest::SetUp();
      const std::string error = WriteBeamlineFiles(fDir);
      ASSERT_EQ(error, "");
   }

   ProgramRun Rcfit(const std::string &args) { return RunProgram("rcfit", "--force --out " + Path("out") + " " + args, fDir); }
};

// Every sample of the whole frames, as doubles, frame by frame.
std::vector<double> ReadAll(THdf5Scan &scan)
{
   std::vector<char> raw(std::size_t(scan.GetFrames()) * scan.GetRows() * scan.GetColumns() * scan.GetSampleSize());
   if (!scan.Read(0, scan.GetRows(), 0, scan.GetColumns(), raw.data()))
      return {};
   std::vector<double> v(raw.size() / scan.GetSampleSize());
   for (std::size_t i = 0; i < v.size(); ++i) {
      const char *at = &raw[i * scan.GetSampleSize()];
      v[i] = scan.GetSample() == TFrameStack::kDouble ? *reinterpret_cast<const double *>(at)
                                                      : *reinterpret_cast<const std::uint16_t *>(at);
   }
   return v;
}

// The frames hold value(frame, row, column) everywhere.
testing::AssertionResult Holds(THdf5Scan &scan, const std::function<double(int, int, int)> &value)
{
   const std::vector<double> v = ReadAll(scan);
   if (v.empty())
      return testing::AssertionFailure() << scan.GetError();
   std::size_t i = 0;
   for (int f = 0; f < scan.GetFrames(); ++f)
      for (int r = 0; r < scan.GetRows(); ++r)
         for (int c = 0; c < scan.GetColumns(); ++c, ++i)
            if (v[i] != value(f, r, c))
               return testing::AssertionFailure() << "frame " << f << " row " << r << " column " << c << ": " << v[i]
                                                  << ", expected " << value(f, r, c);
   return testing::AssertionSuccess();
}

std::string Notices(const THdf5Scan &scan)
{
   std::string all;
   for (const TString &n : scan.GetNotices())
      all += std::string(n.Data()) + "\n";
   return all;
}

bool Has(const std::string &text, const std::string &part)
{
   return text.find(part) != std::string::npos;
}

} // namespace

// Which dataset holds the frames: one camera under several names, as links
// or copies; two cameras asked for; the NeXus default plot; --frames; frames
// in another file and in a virtual dataset of several.
TEST_F(BeamlineTest, OneCameraWhateverItsNamesAndTheFileSaysWhich)
{
   struct Case {
      std::string file, frames, path, group, notice, error = "";
      int columns = 5;
   } cases[] = {
      {"copies.h5", "", "/1.1/measurement/pco", "/1.1/instrument/pco",
       "frames /1.1/measurement/pco; /1.1/instrument/pco/data, /1.1/instrument/pco/image hold copies of the same "
       "shape and type, taken as the same camera"},
      {"links.h5", "", "/1.1/measurement/pco", "/1.1/instrument/pco", "", ""},
      {"cameras.h5", "", "", "", "",
       "2 cameras: /1.1/measurement/pco (12 x 6 x 5), /1.1/instrument/basler/data (12 x 6 x 4); choose one with "
       "--frames PATH"},
      {"cameras.h5", "instrument/basler/data", "/1.1/instrument/basler/data", "/1.1/instrument/basler", "", "", 4},
      {"shapes.h5", "", "/1.1/instrument/pco/data", "/1.1/instrument/pco",
       "frames of the one NXdetector, pco; not read: /1.1/measurement/pco"},
      {"nxdata.h5", "", "/1.1/plotselect/basler", "/1.1/instrument/basler",
       "frames /1.1/plotselect/basler: the @signal of the entry's @default plot", "", 4},
      {"external.h5", "", "/1.1/instrument/pco/data", "/1.1/instrument/pco", "", ""},
      {"external_missing.h5", "", "", "", "",
       "no frames: /1.1/instrument/pco/data is an external link to pco_9999.h5:/entry_0000/data; " + Path("pco_9999.h5") +
          " is missing"},
      {"external_missing.h5", "instrument/pco/data", "", "", "",
       "/1.1/instrument/pco/data is an external link to pco_9999.h5:/entry_0000/data; " + Path("pco_9999.h5") +
          " is missing"},
      {"vds.h5", "", "/1.1/instrument/pco/data", "/1.1/instrument/pco", "", ""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file + " " + c.frames);
      THdf5Scan scan;
      const bool ok = scan.Open(Path(c.file), "", c.frames, "");
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(scan.GetError(), Path(c.file) + ": " + c.error);
         continue;
      }
      ASSERT_TRUE(ok) << scan.GetError();
      EXPECT_EQ(scan.GetFramesPath(), c.path);
      EXPECT_EQ(scan.GetDetectorGroup(), c.group);
      EXPECT_EQ(scan.GetMotor(), "mu"); // also from instrument/mu/value
      EXPECT_EQ(scan.GetColumns(), c.columns);
      if (!c.notice.empty()) {
         EXPECT_TRUE(Has(Notices(scan), c.notice)) << Notices(scan);
      } else {
         EXPECT_FALSE(Has(Notices(scan), "frames")) << Notices(scan);
      }
      EXPECT_TRUE(Holds(scan, BeamlineValue));
   }
   THdf5Scan vds;
   ASSERT_TRUE(vds.Open(Path("vds.h5"), "", "", ""));
   // Stored as its sources are: in chunks of whole frames, regrouped once.
   EXPECT_EQ(vds.GetLayout(), "a virtual dataset of 4 sources in chunks of 1 x 6 x 5, gzip");
   ASSERT_TRUE(vds.Regroups());
   ASSERT_TRUE(vds.Prepare(0, vds.GetRows(), 0, vds.GetColumns(), 2, fDir)) << vds.GetError();
   EXPECT_TRUE(vds.IsRegrouped());
   EXPECT_TRUE(Holds(vds, BeamlineValue));
}

// A title as h5py stores a str (variable-length UTF-8), fixed-length ASCII, a
// 1-element array, variable ASCII, fixed UTF-8; and titles that are no text.
TEST_F(BeamlineTest, TitlesInEveryStringForm)
{
   struct Case {
      int scan;
      std::string title, motor, error;
   } cases[] = {
      {1, "fscan mu 10.0 0.001 12 0.1", "mu", ""},
      {2, "fscan mu 10.0 0.001 12 0.2", "mu", ""},
      {3, "fscan mu 10.0 0.001 12 0.3", "mu", ""},
      {4, "fscan mu 10.0 0.001 12 0.4", "mu", ""},
      {5, "fscan \u03bc 10.0 0.001 12 0.5", "\u03bc", ""},
      {6, "", "", "no rocking motor: the title /6.1/title cannot be read (not a string); choose one with --motor NAME: mu, \u03bc"},
      {7, "", "", "no rocking motor: the title /7.1/title cannot be read (2 strings, not one); choose one with --motor NAME: mu, \u03bc"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.scan);
      THdf5Scan scan;
      const bool ok = scan.Open(Path("titles.h5"), c.scan, "", "");
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(scan.GetError(), Path("titles.h5") + ": " + c.error);
         // Named, the motor is found; the notice says what became of the title.
         THdf5Scan named;
         ASSERT_TRUE(named.Open(Path("titles.h5"), c.scan, "", "mu")) << named.GetError();
         EXPECT_TRUE(Has(Notices(named), TString::Format("the title /%d.1/title cannot be read (", c.scan).Data()));
         EXPECT_TRUE(Has(Notices(named), "): no motor, number of points or count time is taken from it"));
         continue;
      }
      ASSERT_TRUE(ok) << scan.GetError();
      EXPECT_EQ(scan.GetTitle(), c.title);
      EXPECT_EQ(scan.GetMotor(), c.motor);
      EXPECT_EQ(scan.GetNotices().size(), 0u) << Notices(scan);
   }
}

// Entries /N.k: "N.k" reaches it, "N" is /N.1.
TEST_F(BeamlineTest, ScanEntriesNk)
{
   struct Case {
      std::string scan, entry, error;
   } cases[] = {
      {"", "", "2 scan entries (/1.1, /1.2): choose one with --scan N or N.k"},
      {"1.2", "/1.2", ""},
      {"1", "/1.1", ""},
      {"2.1", "", "no scan entry /2.1 (entries: /1.1, /1.2)"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.scan);
      THdf5Scan scan;
      const bool ok = scan.Open(Path("grid.h5"), TString(c.scan), "", "");
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(scan.GetError(), Path("grid.h5") + ": " + c.error);
         continue;
      }
      ASSERT_TRUE(ok) << scan.GetError();
      EXPECT_EQ(scan.GetEntry(), c.entry);
      EXPECT_EQ(scan.GetScanNumber(), 1);
   }
   // Several entries, and the file's @default names one.
   THdf5Scan named;
   ASSERT_TRUE(named.Open(Path("titles.h5"), "", "", "mu")) << named.GetError();
   EXPECT_EQ(named.GetEntry(), "/3.1");
   EXPECT_EQ(named.GetScanNumber(), 3);
   EXPECT_TRUE(Has(Notices(named), "7 scan entries; the file's @default names /3.1, which is read (choose another with "
                                   "--scan N.k)"));
}

// Two-motor scans, in rows and in zig-zag rows: summed over the other motor,
// or held at one of its steps; either motor may rock.
TEST_F(BeamlineTest, TwoMotorScans)
{
   const int kMu = 12, kChi = 4;
   const double sumChi = 3.0 * kChi * (kChi - 1) / 2, sumMu = 1.0 * kMu * (kMu - 1) / 2;
   struct Case {
      std::string file, motor, at;
      double atValue;
      bool writtenOnly;
      std::string rocking, other, motorPath;
      int frames;
      std::function<double(int, int, int)> value;
      std::string notice, error;
   } cases[] = {
      {"grid.h5", "", "", 0, false, "mu", "chi", "/1.1/instrument/mu/value", kMu,
       [&](int j, int r, int c) { return kChi * GridValue(j, 0, r, c) + sumChi; },
       "each point of the rocking curve of mu is the sum over the 4 steps of chi (0.9", ""},
      {"zigzag.h5", "", "", 0, false, "mu", "chi", "/1.1/measurement/mu", kMu,
       [&](int j, int r, int c) { return kChi * GridValue(j, 0, r, c) + sumChi; },
       "two-motor scan of chi and mu in zig-zag rows: mu, the fast motor, is the rocking motor", ""},
      {"grid.h5", "", "chi", 1.2, false, "mu", "chi", "/1.1/instrument/mu/value", kMu,
       [](int j, int r, int c) { return GridValue(j, 2, r, c); }, "chi fixed at its recorded step 3 of 4, 1.2", ""},
      {"zigzag.h5", "", "chi", 1.13, false, "mu", "chi", "/1.1/measurement/mu", kMu,
       [](int j, int r, int c) { return GridValue(j, 1, r, c); }, "chi fixed at its recorded step 2 of 4, 1.09", ""},
      {"grid.h5", "chi", "", 0, false, "chi", "mu", "/1.1/instrument/chi/data", kChi,
       [&](int k, int r, int c) { return kMu * GridValue(0, k, r, c) + sumMu; },
       "each point of the rocking curve of chi is the sum over the 12 steps of mu", ""},
      {"zigzag.h5", "chi", "mu", 10.005, false, "chi", "mu", "/1.1/measurement/chi", kChi,
       [](int k, int r, int c) { return GridValue(5, k, r, c); }, "mu fixed at its recorded step 6 of 12", ""},
      // Stopped in its last line of mu: that step of chi is left out of the sum.
      {"grid_aborted.h5", "", "", 0, true, "mu", "chi", "/1.1/instrument/mu/value", kMu,
       [](int j, int r, int c) { return 3 * GridValue(j, 0, r, c) + 9; },
       "sum over the 3 steps of chi (0.9", ""},
      {"grid_aborted.h5", "", "", 0, false, "", "", "", 0, nullptr, "",
       "frames 43 to 47 of /1.1/measurement/pco were never written (43 of 48 frames are there: analyse them "
       "alone with --written-only)"},
      // A title that cannot be read: the positions show the second motor.
      {"grid_untitled.h5", "mu", "", 0, false, "mu", "chi", "/1.1/instrument/positioners/mu", kMu,
       [&](int j, int r, int c) { return kChi * GridValue(j, 0, r, c) + sumChi; },
       "the recorded positions of mu turn back, and chi moved with them: read as a two-motor scan of mu and chi", ""},
      {"grid_untitled.h5", "", "", 0, false, "", "", "", 0, nullptr, "",
       "no rocking motor: the title /1.1/title cannot be read (not a string); choose one with --motor NAME: chi, mu"},
      {"grid.h5", "th", "", 0, false, "", "", "", 0, nullptr, "", "--motor th: the motors of this two-motor scan are chi and mu"},
      {"grid.h5", "mu", "mu", 10, false, "", "", "", 0, nullptr, "",
       "--at mu=VALUE names the rocking motor; fix the other motor of chi and mu"},
      {"grid.h5", "", "th", 10, false, "", "", "", 0, nullptr, "", "--at th=VALUE: the motors of this two-motor scan are chi and mu"},
      {"grid.h5", "", "chi", 1.5, false, "", "", "", 0, nullptr, "",
       "chi=1.5 lies outside the recorded steps of chi (0.999999656 to 1.30000038)"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file + " --motor " + c.motor + " --at " + c.at);
      THdf5Scan scan;
      if (!c.at.empty())
         scan.SetAt(c.at, c.atValue);
      scan.SetWrittenOnly(c.writtenOnly);
      const bool ok = scan.Open(Path(c.file), "1.1", "", c.motor);
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(scan.GetError(), Path(c.file) + ": " + c.error);
         continue;
      }
      ASSERT_TRUE(ok) << scan.GetError();
      EXPECT_EQ(scan.GetMotor(), c.rocking);
      EXPECT_EQ(scan.GetOtherMotor(), c.other);
      EXPECT_EQ(scan.GetMotorPath(), c.motorPath);
      EXPECT_EQ(scan.GetFrames(), c.frames);
      EXPECT_TRUE(Has(Notices(scan), c.notice)) << Notices(scan);
      EXPECT_TRUE(Holds(scan, c.value));
      // Positions of the rocking motor run up, a step apart.
      const std::vector<double> &p = scan.GetPositions();
      ASSERT_EQ(p.size(), std::size_t(c.frames));
      const double step = c.rocking == "mu" ? 0.001 : 0.1;
      for (int i = 1; i < c.frames; ++i)
         EXPECT_NEAR(p[i] - p[i - 1], step, 0.1 * step);
   }
}

// Frames in chunks of whole frames are regrouped once into a scratch file;
// the sum over the other motor comes out of it the same.
TEST_F(BeamlineTest, TwoMotorScanRegrouped)
{
   THdf5Scan scan;
   ASSERT_TRUE(scan.Open(Path("zigzag_frames.h5"), "1.1", "", "")) << scan.GetError();
   ASSERT_TRUE(scan.Regroups());
   scan.SetRegroupMemory(3 * 6 * 5 * 8); // a few frames at a time
   ASSERT_TRUE(scan.Prepare(0, scan.GetRows(), 0, scan.GetColumns(), 2, fDir)) << scan.GetError();
   EXPECT_TRUE(scan.IsRegrouped());
   EXPECT_TRUE(Holds(scan, [](int j, int r, int c) { return 4 * GridValue(j, 0, r, c) + 18; }));
}

// The grid from the recorded positions alone: a motor that only jitters
// holds one step; a frame taken twice at one pair of steps is no grid; the
// sum leaves out an unfinished line of the other motor.
TEST_F(BeamlineTest, GridFromRecordedPositions)
{
   const TString motors[2] = {"mu", "chi"};
   std::vector<double> p[2];
   for (int i = 0; i < 15; ++i) {
      p[0].push_back(10 + 0.001 * (i % 5) + 1e-6 * std::sin(7.0 * i));
      p[1].push_back(2 + 1e-5 * std::cos(3.0 * i)); // chi only jitters
   }
   TScanGrid grid;
   ASSERT_TRUE(grid.Set(motors, p, 5, {}, 1)) << grid.GetError();
   EXPECT_EQ(grid.GetSteps(0), 5);
   EXPECT_EQ(grid.GetSteps(1), 1);
   // Now chi moves once every 5 frames, and its last line stops after 3.
   for (int i = 0; i < 15; ++i)
      p[1][i] = 2 + 0.5 * (i / 5) + 1e-5 * std::cos(3.0 * i);
   std::vector<int> taken;
   for (int i = 0; i < 13; ++i)
      taken.push_back(i);
   ASSERT_TRUE(grid.Set(motors, p, 15, taken, 1)) << grid.GetError();
   EXPECT_EQ(grid.GetFast(), 0); // mu changes every frame, against the hint
   std::vector<std::vector<int>> groups;
   std::vector<double> positions;
   int dropped = -1;
   ASSERT_TRUE(grid.Sum(0, groups, positions, dropped)) << grid.GetError();
   EXPECT_EQ(dropped, 1);
   ASSERT_EQ(groups.size(), 5u);
   EXPECT_EQ(groups[2], (std::vector<int>{2, 7}));
   // A repeated frame.
   p[0][6] = p[0][5];
   EXPECT_FALSE(grid.Set(motors, p, 15, {}, 1));
   EXPECT_EQ(grid.GetError().Index("the recorded positions of mu and chi form no grid: frames 6 and 7 were both taken at mu 9.99"), 0)
      << grid.GetError();
}

// Frames that the file does not hold: a missing source of a virtual dataset,
// chunks never written (an aborted scan), sizes declared far beyond the
// file; analysed on the written frames only when asked.
TEST_F(BeamlineTest, FramesTheFileDoesNotHold)
{
   struct Case {
      std::string file;
      bool writtenOnly;
      std::string error;
      std::vector<int> frames = {}; // the stored frames read, when it opens
      std::string notice = "";
   } cases[] = {
      {"vds_gone.h5", false,
       "frames 6 to 8 come from " + Path("vds_gone_2.h5") +
          ", which is missing (9 of 12 frames are there: analyse them alone with --written-only)"},
      {"vds_gone.h5", true, "", {0, 1, 2, 3, 4, 5, 9, 10, 11},
       "the 9 frames that are there of 12 are analysed (--written-only): frames 6 to 8 come from " +
          Path("vds_gone_2.h5") + ", which is missing"},
      {"vds_aborted.h5", false,
       "frames 10 to 11 of /1.1/instrument/pco/data were never written (10 of 12 frames are there: analyse them "
       "alone with --written-only)"},
      {"aborted.h5", false,
       "frames 25 to 39 of /1.1/instrument/pco/data were never written (25 of 40 frames are there: analyse them "
       "alone with --written-only)"},
      {"aborted.h5", true, "", {}, "the 25 frames that are there of 40 are analysed (--written-only)"},
      {"declared_frames.h5", true,
       "/1.1/instrument/pco/data declares 1000000 x 100000 x 100000 samples in 1000000000000 chunks and holds 1 of "
       "them: frames were never written"},
      {"declared_wholeframes.h5", true, "frames 0 to 39 of /1.1/instrument/pco/data were never written"},
      {"declared_contiguous.h5", false, "frames 0 to 9999 of /1.1/instrument/pco/data were never written"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file + (c.writtenOnly ? " --written-only" : ""));
      THdf5Scan scan;
      scan.SetWrittenOnly(c.writtenOnly);
      const bool ok = scan.Open(Path(c.file), "", "", "");
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(scan.GetError(), Path(c.file) + ": " + c.error);
         continue;
      }
      ASSERT_TRUE(ok) << scan.GetError();
      EXPECT_TRUE(Has(Notices(scan), c.notice)) << Notices(scan);
      std::vector<int> frames = c.frames;
      if (frames.empty())
         for (int f = 0; f < 25; ++f)
            frames.push_back(f);
      ASSERT_EQ(scan.GetFrames(), int(frames.size()));
      EXPECT_TRUE(Holds(scan, [&](int f, int r, int col) { return BeamlineValue(frames[f], r, col); }));
      ASSERT_EQ(scan.GetPositions().size(), frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i)
         EXPECT_NEAR(scan.GetPositions()[i], 10 + 0.001 * frames[i], 1e-4);
   }
   // 10^12 positions declared: only what the frames need is read.
   THdf5Scan positions;
   ASSERT_TRUE(positions.Open(Path("declared_positions.h5"), "", "", "")) << positions.GetError();
   EXPECT_EQ(positions.GetPositions().size(), 12u);
   EXPECT_EQ(positions.GetRecordedPositions(), 1000000000000LL);

   // The scratch file of the regrouping asks the disk first.
   TScratchFile scratch;
   EXPECT_FALSE(scratch.Open(fDir, std::int64_t(1) << 62));
   EXPECT_TRUE(Has(scratch.GetError().Data(), "does not fit in the")) << scratch.GetError();
   EXPECT_TRUE(scratch.Open(fDir, 1 << 20)) << scratch.GetError();
}

// A read error says why: the error stack is read before it is cleared.
TEST_F(BeamlineTest, ReadErrorsKeepTheirCause)
{
   std::string bytes = Slurp(Path("noise.h5"));
   for (std::size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; ++i)
      bytes[i] = static_cast<char>(i * 131);
   std::ofstream(Path("damaged.h5"), std::ios::binary) << bytes;
   THdf5Scan scan;
   ASSERT_TRUE(scan.Open(Path("damaged.h5"), "", "", "")) << scan.GetError();
   EXPECT_TRUE(ReadAll(scan).empty());
   const std::string error = scan.GetError().Data();
   EXPECT_TRUE(Has(error, "(truncated or corrupt: ")) << error;
   EXPECT_FALSE(Has(error, "(truncated or corrupt: )")) << error;
}

// A dark as a plain HDF5 file: its one dataset, no scan entry needed.
TEST_F(BeamlineTest, PlainHdf5Dark)
{
   THdf5Scan dark;
   ASSERT_TRUE(dark.Open(Path("dark_plain.h5"), -1, "", "", true)) << dark.GetError();
   EXPECT_EQ(dark.GetFramesPath(), "/data");
   EXPECT_EQ(dark.GetFrames(), 1);
   THdf5Scan two;
   EXPECT_FALSE(two.Open(Path("dark_two.h5"), -1, "", "", true));
   EXPECT_EQ(two.GetError(), Path("dark_two.h5") +
                                ": no scan entry, and several 2-D or 3-D datasets (/data, /more): give the dark as a "
                                "file of one frame or stack");
   // As a scan such a file is still refused.
   THdf5Scan scan;
   EXPECT_FALSE(scan.Open(Path("dark_plain.h5"), -1, "", ""));
   EXPECT_EQ(scan.GetError(), Path("dark_plain.h5") + ": no scan entry in the file");

   const ProgramRun r = Rcfit("--dark " + Path("dark_plain.h5") + " " + Path("copies.h5"));
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_TRUE(Has(r.out, "rcfit: dark " + Path("dark_plain.h5") + ", 1 frame averaged")) << r.out;
}

// rcfit on beamline files: no flags, a two-motor scan summed and held, an
// entry N.k, an aborted scan; and what it refuses, in one line.
TEST_F(BeamlineTest, RcfitOnBeamlineFiles)
{
   struct Case {
      std::string args;
      std::vector<std::string> notices;
      std::string header; // the scan log's "#S" line, its first fields
      // Its comment on the other motor of a two-motor scan ("" for one motor);
      // the count time of a summed point is that of all frames summed in it.
      std::string other = "";
   } runs[] = {
      {Path("copies.h5"),
       {"hold copies of the same shape and type, taken as the same camera",
        "entry /1.1 is scan 1 of the scan log: construct the library object with scan number 1"},
       "#S 1  ascan  mu 10.000000000 10.010995530  11 0.1"},
      // The camera's pixel size is read in its own group, found through the default plot.
      {Path("nxdata.h5"), {"pixels of 6.5 x 6.5 um on the sample (x_pixel_size, y_pixel_size of /1.1/instrument/basler in"},
       "#S 1  ascan  mu 10.000000000 10.010995530  11 0.1"},
      {"--scan 1.1 " + Path("grid.h5"),
       {"two-motor scan of chi and mu: mu, the fast motor, is the rocking motor",
        "each point of the rocking curve of mu is the sum over the 4 steps of chi",
        "12 frames of 5 x 6 pixels (double"},
       "#S 1  ascan  mu 10.000000946 10.010995585  11 0.4",
       "#C chi summed over 4 of its 4 recorded steps (0.999999656 to 1.30000038): count time 4 x 0.1 per point\n"},
      {"--scan 1.1 --at chi=1.0 " + Path("zigzag.h5"), {"chi fixed at its recorded step 1 of 4"}, "#S 1  ascan  mu ",
       "#C chi held at its recorded step 1 of 4, "},
      {"--scan 1.1 --motor chi " + Path("grid.h5"), {"sum over the 12 steps of mu"},
       "#S 1  ascan  chi 0.999999656 1.300000384  3 1.2", "#C mu summed over 12 of its 12 recorded steps ("},
      {"--scan 1.1 --written-only " + Path("grid_aborted.h5"), {"sum over the 3 steps of chi"},
       "#S 1  ascan  mu 10.000001167 10.010996264  11 0.3",
       "#C chi summed over 3 of its 4 recorded steps (0.999999656 to 1.29999972): count time 3 x 0.1 per point\n"},
      {"--scan 1.2 " + Path("grid.h5"), {"entry /1.2 is scan 1 of the scan log: construct the library object with scan number 1"},
       "#S 1  ascan  mu 10.000000000 10.010995530  11 0.1"},
      {"--written-only " + Path("aborted.h5"), {"the 25 frames that are there of 40 are analysed (--written-only)"},
       "#S 1  ascan  mu 10.000000000 10.024001"},
   };
   for (const Case &c : runs) {
      SCOPED_TRACE(c.args);
      const ProgramRun r = Rcfit(c.args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      for (const std::string &n : c.notices)
         EXPECT_TRUE(Has(r.out, "rcfit: ") && Has(r.out, n)) << r.out;
      const std::string log = Slurp(Path("out.log"));
      EXPECT_TRUE(Has(log, c.header)) << log;
      if (c.other.empty()) {
         EXPECT_FALSE(Has(log, " summed over ") || Has(log, " held at ")) << log;
      } else {
         // Right after the title, as a comment SPEC readers pass over.
         EXPECT_TRUE(Has(log, "\n" + c.other)) << log;
         const std::size_t title = log.find('\n', log.find('\n', log.find("\n#S ") + 1) + 1);
         EXPECT_EQ(log.compare(title + 1, c.other.size(), c.other), 0) << log;
      }
   }
   struct Refusal {
      std::string args, error;
      int status = 1;
   } refusals[] = {
      {Path("vds_gone.h5"), Path("vds_gone.h5") + ": frames 6 to 8 come from " + Path("vds_gone_2.h5") + ", which is missing"},
      {Path("declared_frames.h5"), Path("declared_frames.h5") + ": /1.1/instrument/pco/data declares "},
      {"--scan 1.1 --at chi " + Path("grid.h5"), "option --at needs MOTOR=VALUE, a motor and a number, not \"chi\"", 2},
      {"--scan 1.x " + Path("grid.h5"), "option --scan needs N or N.k, whole numbers, not \"1.x\"", 2},
   };
   for (const Refusal &c : refusals) {
      SCOPED_TRACE(c.args);
      const ProgramRun r = Rcfit(c.args);
      EXPECT_EQ(r.status, c.status);
      ASSERT_FALSE(Lines(r.err).empty());
      EXPECT_EQ(Lines(r.err)[0].rfind("rcfit error - " + c.error, 0), 0u) << r.err;
      if (c.status == 1) {
         EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
      }
   }
}
