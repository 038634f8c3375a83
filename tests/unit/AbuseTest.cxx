// rcfit under abuse: damaged and unusual inputs, outputs that would replace
// inputs or each other, full and read-only disks, signals and limits in the
// middle of a run. No silent wrong data, no abort, no output that mixes runs.
#include "Analysis.h"
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TAnalysisFile.h"
#include "TSpecScan.h"

#include "TSystem.h"

#include <hdf5.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

class AbuseTest : public MirovanTest {
protected:
   ProgramRun Rcfit(const std::string &args, const std::string &before = "")
   {
      return RunProgram("rcfit", args, fDir, ".", before);
   }

   // A scan of 240,000 pixels, which one thread takes seconds over.
   std::string LongScanFile()
   {
      const std::string scan = Path("long.h5");
      if (!Exists(scan))
         WriteNexus(scan, LongScan());
      return scan;
   }

   std::string SmallScan(const std::string &name)
   {
      NexusSpec s;
      s.value = Peaks(12);
      WriteNexus(Path(name), s);
      return Path(name);
   }

   // Waits until the run `pid` has its temporary ROOT file: it is under way.
   bool UnderWay(int pid, const std::string &stem) { return Appears(stem + ".root." + std::to_string(pid) + ".part"); }

   // Nothing of an output STEM is there: no output, no temporary file, no lock.
   testing::AssertionResult NoOutput(const std::string &stem)
   {
      for (const char *ext : {".root", ".log", ".log.info", ".lock"})
         if (Exists(stem + ext))
            return testing::AssertionFailure() << stem + ext << " is there";
      const std::string dir = TAnalysisFile::Directory(stem.c_str()).Data();
      const std::string base = gSystem->BaseName(stem.c_str());
      std::error_code error;
      for (const auto &e : std::filesystem::directory_iterator(dir, error)) {
         const std::string name = e.path().filename().string();
         if (name.rfind(base + ".", 0) == 0 && (name.find(".part") != std::string::npos ||
                                                name.find(".old") != std::string::npos))
            return testing::AssertionFailure() << name << " was left behind";
      }
      return testing::AssertionSuccess();
   }

   void Clear(const std::string &path)
   {
      std::error_code error;
      std::filesystem::remove_all(path, error);
   }
};

#ifndef __SANITIZE_ADDRESS__
// A scan whose motor declares 10^12 recorded positions, chunked and never
// written: a file of a few kB that asks for 8 TB.
std::string WriteHugePositioner(const std::string &path)
{
   NexusSpec s;
   s.positionsAt = "none";
   WriteNexus(path, s);
   hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
   hsize_t n = 1000000000000ULL, chunk = 1000;
   hid_t space = H5Screate_simple(1, &n, nullptr), dcpl = H5Pcreate(H5P_DATASET_CREATE);
   H5Pset_chunk(dcpl, 1, &chunk);
   hid_t d = H5Dcreate2(file, "/1.1/instrument/positioners/mu", H5T_IEEE_F64LE, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
   H5Dclose(d);
   H5Pclose(dcpl);
   H5Sclose(space);
   H5Fclose(file);
   return path;
}
#endif

// One line of text that begins so and gives the reason.
bool OneLine(const std::string &text, const std::string &begin, const std::string &reason)
{
   const std::vector<std::string> lines = Lines(text);
   return lines.size() == 1 && lines[0].rfind(begin, 0) == 0 && lines[0].find(reason) != std::string::npos;
}

std::string Program(const char *name)
{
   const char *bin = gSystem->Getenv("MIROVAN_BIN");
   return std::string(bin ? bin : ".") + "/" + name;
}

} // namespace

// TIFF frames and the SPEC points pair one to one. A file given twice (by any
// name), a multi-page file cut short, a series with a file missing in the
// middle or at the end: the run
// stops and names the truncation or the gap, never fits a shorter scan or
// pairs a frame with another frame's angle. HDF5 positions beyond a complete
// frames dataset stay a notice.
TEST_F(AbuseTest, TiffFramesMatchTheScanPointForPoint)
{
   TiffSpec t;
   t.points = 12;
   t.rows = 40;
   t.columns = 40;
   t.rowsPerStrip = 40;
   t.value = Peaks(12);
   const std::vector<double> positions = UnevenPositions(12, 1, 0.01);
   const std::string spec = WriteSpecFile(Path("scan.spec"), 3, "ascan th 1 1.11 11 1", "th", positions, false);

   t.multipage = true;
   const std::string pages = WriteTiff(Path("pages"), t)[0];
   const std::string bytes = Slurp(pages);
   auto cut = [&](const std::string &name, double part) {
      std::ofstream(Path(name), std::ios::binary) << bytes.substr(0, static_cast<std::size_t>(bytes.size() * part));
      return Path(name);
   };
   const std::string half = cut("half.tif", 0.5), early = cut("early.tif", 0.15);
   t.multipage = false;
   const std::vector<std::string> series = WriteTiff(Path("f"), t);
   std::string gap, lastMissing;
   for (int i = 0; i < 12; ++i) {
      if (i != 4)
         gap += " " + series[i];
      if (i != 11)
         lastMissing += " " + series[i];
   }

   // One file under two names: given twice, through a symbolic link, a hard link.
   std::string all;
   for (const std::string &f : series)
      all += " " + f;
   const std::string soft = Path("l_0004.tif"), hard = Path("m_0004.tif");
   symlink(gSystem->BaseName(series[3].c_str()), soft.c_str());
   link(series[3].c_str(), hard.c_str());
   const std::string paired = ": its frames would be paired with the angles of two points of the scan";

   const struct {
      std::string what, args, start;
   } cases[] = {
      {"a file given twice", all + " " + series[3] + " " + spec,
       "rcfit error - " + series[3] + ": is given twice among the TIFF frames" + paired},
      {"a multi-page file given twice", pages + " " + pages + " " + spec,
       "rcfit error - " + pages + ": is given twice among the TIFF frames" + paired},
      {"a symbolic link to a frame", all + " " + soft + " " + spec,
       "rcfit error - " + soft + ": is the same file as " + series[3] + ", given too" + paired},
      {"a hard link to a frame", all + " " + hard + " " + spec,
       "rcfit error - " + hard + ": is the same file as " + series[3] + ", given too" + paired},
      {"multi-page cut in half", half + " " + spec, "rcfit error - " + half + ": truncated or corrupt"},
      {"multi-page cut after its first page", early + " " + spec, "rcfit error - " + early + ": truncated or corrupt"},
      {"a file missing in the series", gap + " " + spec,
       "rcfit error - " + series[5] + ": the series has a gap before this file: f_0005.tif is missing (after "
       "f_0004.tif)"},
      {"the last file missing", lastMissing + " " + spec,
       "rcfit error - " + series[10] + ": the TIFF frames end with this file at frame 11, but scan 3 of " + spec +
          " recorded 12 points: frames are missing or the file is truncated"},
   };
   const std::string out = Path("out");
   for (const char *ext : {".root", ".log", ".log.info"})
      Clear(out + ext);
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const ProgramRun r = Rcfit("--out " + out + " " + c.args);
      EXPECT_EQ(r.status, 1);
      const std::vector<std::string> lines = Lines(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].rfind(c.start, 0), 0u) << lines[0];
      EXPECT_TRUE(NoOutput(out));
   }

   // The whole series, one numbered every other frame, and the whole
   // multi-page file go through.
   std::string everyOther;
   for (std::size_t i = 0; i < series.size(); ++i) {
      const std::string other = Path("g_" + std::to_string(100 + 2 * i) + ".tif");
      std::filesystem::copy_file(series[i], other, std::filesystem::copy_options::overwrite_existing);
      everyOther += " " + other;
   }
   for (const std::string &inputs : {all, everyOther, " " + pages}) {
      const ProgramRun r = Rcfit("--force --out " + out + inputs + " " + spec);
      EXPECT_EQ(r.status, 0) << r.err;
   }

   // An HDF5 positioner longer than its complete frames dataset: a notice.
   NexusSpec h;
   h.positions = UnevenPositions(14, 10, 0.001);
   WriteNexus(Path("longer.h5"), h);
   const ProgramRun r = Rcfit("--force --out " + out + " " + Path("longer.h5"));
   EXPECT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.out.find("rcfit: 14 recorded positions of mu for 12 frames; the first 12 are used"), std::string::npos)
      << r.out;
}

// An output path that is one of the inputs, by whatever name (the library's
// convention names a scan log STEM.log; a hard link, a symbolic link), is
// refused with or without --force, and the input stays as it was.
TEST_F(AbuseTest, OutputNeverReplacesAnInput)
{
   TiffSpec t;
   t.points = 12;
   t.value = Peaks(12);
   std::string frames;
   for (const std::string &f : WriteTiff(Path("f"), t))
      frames += " " + f;
   const std::string log = WriteSpecFile(Path("mine.log"), 3, "ascan th 1 1.11 11 1", "th",
                                         UnevenPositions(12, 1, 0.01), false);
   const std::string scan = SmallScan("scan.root");
   Clear(Path("linked.log.info"));
   ASSERT_EQ(link(scan.c_str(), Path("linked.log.info").c_str()), 0);
   const std::string dark = WriteTiff(Path("dark"), TiffSpec{})[0];
   Clear(Path("dark_out.log"));
   ASSERT_EQ(symlink(gSystem->BaseName(dark.c_str()), Path("dark_out.log").c_str()), 0);

   const struct {
      std::string what, stem, inputs, output, input;
   } cases[] = {
      {"SPEC data file named STEM.log", Path("mine"), frames + " " + log, Path("mine.log"), log},
      {"HDF5 scan named STEM.root", Path("scan"), scan, Path("scan.root"), scan},
      {"a hard link of the scan", Path("linked"), scan, Path("linked.log.info"), scan},
      {"the dark through a symbolic link", Path("dark_out"), "--dark " + dark + " " + scan, Path("dark_out.log"),
       dark},
   };
   for (const auto &c : cases) {
      for (const char *ext : {".root", ".log", ".log.info"})
         if (c.stem + ext != c.output)
            Clear(c.stem + ext);
      for (const char *force : {"", "--force "}) {
         SCOPED_TRACE(c.what + (*force ? " with --force" : ""));
         const std::string before = Slurp(c.input);
         const ProgramRun r = Rcfit(force + std::string("--out ") + c.stem + " " + c.inputs);
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(r.err, "rcfit error - " + c.output + ": is an input of this run (" + c.input +
                             "); an output never replaces an input\n");
         EXPECT_EQ(Slurp(c.input), before);
      }
   }
}

// One writer per stem: a second run on the same --out fails at once while
// the first goes on; an output that appears during a run is not replaced
// without --force (checked again at the commit).
TEST_F(AbuseTest, OneRunAtATimeOnAnOutput)
{
   const std::string scan = LongScanFile(), out = Path("busy");
   Clear(out + ".root");
   Clear(out + ".log");
   Clear(out + ".log.info");
   const int pid = StartProgram("rcfit", {"--threads", "1", "--out", out, scan}, fDir);
   ASSERT_GT(pid, 0);
   ASSERT_TRUE(UnderWay(pid, out));
   // A file of the user's own appears where the first run will commit.
   WriteText(out + ".log", "a log of my own\n");

   gSystem->mkdir((fDir + "/second").c_str(), true);
   const auto start = std::chrono::steady_clock::now();
   const ProgramRun second = RunProgram("rcfit", "--force --out " + out + " " + SmallScan("small.h5"),
                                        fDir + "/second");
   const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
   EXPECT_EQ(second.status, 1);
   EXPECT_EQ(second.err, "rcfit error - " + out + ".root: another rcfit is writing " + out + " (process " +
                            std::to_string(pid) + ")\n");
   EXPECT_LT(seconds, 30) << "at once, not after the first run";
   EXPECT_EQ(kill(pid, 0), 0) << "the first run goes on";

   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
   EXPECT_EQ(Slurp(fDir + "/rcfit.err"), "rcfit error - " + out + ".log: exists already (--force replaces it)\n");
   EXPECT_EQ(Slurp(out + ".log"), "a log of my own\n");
   EXPECT_FALSE(Exists(out + ".root"));
   EXPECT_FALSE(Exists(out + ".lock"));
}

// The three files are committed as one: when setting the older set aside or
// renaming the new one in fails half way, the older set is back, whole.
TEST_F(AbuseTest, FailedCommitKeepsTheOlderSet)
{
   const std::string stem = Path("set");
   const char *const exts[3] = {".root", ".log", ".log.info"};
   auto oldSet = [&] {
      for (const char *ext : exts)
         WriteText(stem + ext, std::string("older ") + ext + "\n");
   };
   auto oldSetWhole = [&]() -> testing::AssertionResult {
      for (const char *ext : exts)
         if (Slurp(stem + ext) != std::string("older ") + ext + "\n")
            return testing::AssertionFailure() << stem + ext << " holds \"" << Slurp(stem + ext) << "\"";
      return testing::AssertionSuccess();
   };
   TBlockFit::TBlock b;
   b.fRow0 = 1;
   b.fRows = 2;
   b.fCounts.assign(2 * 2 * 5, 3.0);
   b.fValues.assign(2 * 2 * TPixelFit::kNmaps, 1.0);
   b.fOutcome.assign(4, TPixelFit::kFitted);
   const std::string pid = std::to_string(gSystem->GetPid());

   for (const char *how : {"the third set aside", "the first renamed in"}) {
      SCOPED_TRACE(how);
      oldSet();
      TAnalysisFile out(stem.c_str(), 2, 2, 5);
      ASSERT_TRUE(out.Open(true)) << out.GetError();
      ASSERT_TRUE(out.Append(b)) << out.GetError();
      out.SetLog("#F new\n", "new\n");
      const std::string blocker = stem + ".log.info." + pid + ".old";
      if (std::string(how) == "the third set aside") {
         // A directory with something in it where the third file would go aside.
         gSystem->mkdir((blocker + "/x").c_str(), true);
      } else {
         gSystem->Unlink((stem + ".root." + pid + ".part").c_str());
      }
      EXPECT_FALSE(out.Commit());
      EXPECT_NE(out.GetError().Index("the older output is kept"), kNPOS) << out.GetError();
      EXPECT_TRUE(oldSetWhole());
      Clear(blocker);
   }
   EXPECT_TRUE(oldSetWhole());
   // And with nothing in the way, the new set replaces the older one.
   {
      TAnalysisFile out(stem.c_str(), 2, 2, 5);
      ASSERT_TRUE(out.Open(true));
      ASSERT_TRUE(out.Append(b));
      out.SetLog("#F new\n", "new\n");
      EXPECT_TRUE(out.Commit()) << out.GetError();
   }
   EXPECT_EQ(Slurp(stem + ".log"), "#F new\n");
   EXPECT_TRUE(AnalysisFile(stem + ".root").Ok());
   for (const char *ext : exts)
      EXPECT_FALSE(Exists(stem + ext + "." + pid + ".old"));
}

// A run killed outright (SIGKILL, through strace's fault injection) at any
// rename of its commit, or after them while it removes the older set: the
// next run on the stem finds one whole set, the older one while the renames
// were not all done (or none, when there was none), else the new one, and
// says what it did.
TEST_F(AbuseTest, CommitKilledHalfWayIsSettledByTheNextRun)
{
   if (std::system("strace -qq -o /dev/null true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "strace cannot trace a program here";
   const std::string sim = Program("rcsim"), args = " --out s --nx 6 --ny 5 --threads 1 --steps ";
   // LeakSanitizer cannot run under ptrace: the sanitized build's programs leave it out there.
   auto sh = [&](const std::string &dir, const std::string &command) {
      return std::system(("cd " + dir + " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 " + command +
                          " >/dev/null 2>&1")
                            .c_str());
   };
   // The two sets, made whole once for comparison: older of 10 steps, newer of 12.
   const std::string older = Path("older"), newer = Path("newer");
   for (const std::string &d : {older, newer})
      gSystem->mkdir(d.c_str(), true);
   ASSERT_EQ(sh(older, sim + args + "10"), 0);
   ASSERT_EQ(sh(newer, sim + args + "12"), 0);
   const char *const exts[3] = {".root", ".log", ".log.info"};
   auto which = [&](const std::string &dir) -> std::string {
      int found = 0;
      std::string set;
      for (const std::string &name : {older, newer})
         if (Slurp(dir + "/s.log") == Slurp(name + "/s.log") &&
             Slurp(dir + "/s.log.info") == Slurp(name + "/s.log.info") &&
             Differences(dir + "/s.root", name + "/s.root") == 0)
            set = name == older ? "older" : "newer";
      for (const char *ext : exts)
         found += Exists(dir + "/s" + ext);
      return found == 0 ? "none" : set.empty() ? "mixed" : set;
   };

   // The main thread's unlinks before it removes the first file of the older set.
   const std::string trial = Path("trial");
   gSystem->mkdir(trial.c_str(), true);
   ASSERT_EQ(sh(trial, sim + args + "10"), 0);
   ASSERT_EQ(sh(trial, "strace -qq -o trace -e trace=unlink " + sim + args + "12"), 0);
   int unlinks = 0;
   for (const std::string &line : Lines(Slurp(trial + "/trace"))) {
      if (line.rfind("unlink(", 0) != 0)
         continue;
      ++unlinks;
      if (line.find(".old\"") != std::string::npos)
         break;
   }

   const struct {
      std::string call;
      int when;
      bool older;
      std::string set, notice;
   } cases[] = {
      // The injected SIGKILL ends the program as it enters its call `when`.
      // In the notices @ stands for the directory, * for the killed run's process id.
      {"rename", 2, true, "older", "before all of it was there: the older output is put back whole (@s.root); "
                                   "removed the unfinished new one (@s.root.*.part, @s.log.*.part, @s.log.info.*.part)"},
      {"rename", 4, true, "older", "before all of it was there: the older output is put back whole (@s.root, @s.log, "
                                   "@s.log.info); removed the unfinished new one (@s.root.*.part, @s.log.*.part, "
                                   "@s.log.info.*.part)"},
      {"rename", 5, true, "older", "before all of it was there: the older output is put back whole (@s.root, @s.log, "
                                   "@s.log.info); removed the unfinished new one (@s.log.*.part, @s.log.info.*.part)"},
      {"rename", 6, true, "older", "before all of it was there: the older output is put back whole (@s.root, @s.log, "
                                   "@s.log.info); removed the unfinished new one (@s.log.info.*.part)"},
      {"unlink", unlinks, true, "newer", "after all of it was there: kept it, and removed the older output it had set "
                                         "aside (@s.root.*.old, @s.log.*.old, @s.log.info.*.old)"},
      {"unlink", unlinks + 1, true, "newer", "after all of it was there: kept it, and removed the older output it had "
                                             "set aside (@s.log.*.old, @s.log.info.*.old)"},
      {"rename", 3, false, "none", "before all of it was there: there was no older output; removed the unfinished "
                                   "new one (@s.root, @s.log, @s.log.info.*.part)"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.call + " " + std::to_string(c.when) + (c.older ? "" : " without an older set"));
      const std::string dir = Path("killed");
      Clear(dir);
      gSystem->mkdir(dir.c_str(), true);
      if (c.older)
         for (const char *ext : exts)
            std::filesystem::copy_file(older + "/s" + ext, dir + "/s" + ext);
      sh(dir, "strace -qq -o /dev/null -e trace=" + c.call + " -e inject=" + c.call +
                 ":signal=KILL:when=" + std::to_string(c.when) + " " + sim + args + "12");
      ASSERT_NE(Slurp(dir + "/s.lock").find("renaming"), std::string::npos) << "not killed in its commit";

      // The next run on the stem, without --force: it settles, then finds
      // the set that is there (or none).
      const std::string stem = dir + "/s";
      const std::string pid = Slurp(stem + ".lock").substr(0, Slurp(stem + ".lock").find('\n'));
      std::string expected = "process " + pid + " ended while it put a new output of " + stem + " in place, " + c.notice;
      for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
         expected.replace(at, 1, dir + "/");
      for (std::size_t at; (at = expected.find('*')) != std::string::npos;)
         expected.replace(at, 1, pid);
      {
         TAnalysisFile next(stem.c_str(), 2, 2, 5);
         EXPECT_EQ(next.Open(false), c.set == "none") << next.GetError();
         ASSERT_EQ(next.GetNotices().size(), 1u);
         EXPECT_EQ(next.GetNotices()[0].Index(expected.c_str()), 0) << next.GetNotices()[0] << "\n" << expected;
      }
      EXPECT_EQ(which(dir), c.set);
      // Nothing else of either run is left, and a second look finds nothing to do.
      for (const auto &e : std::filesystem::directory_iterator(dir)) {
         const std::string name = e.path().filename().string();
         EXPECT_TRUE(name == "s.root" || name == "s.log" || name == "s.log.info") << name << " is left";
      }
      TAnalysisFile again(stem.c_str(), 2, 2, 5);
      again.Open(false);
      EXPECT_TRUE(again.GetNotices().empty());
   }
}

// An rcsim run that fails (here its frames outgrow the file size limit)
// removes the frames it wrote, unfinished, and the directories it made, as
// rcfit does; a directory that was there stays.
TEST_F(AbuseTest, FailedRcsimLeavesNothingItMade)
{
   const std::string made = Path("made"), there = Path("there");
   gSystem->mkdir(there.c_str(), true);
   for (const std::string fit : {"", " --no-fit"}) {
      for (const std::string &stem : {made + "/deeper/s", there + "/s"}) {
         SCOPED_TRACE(stem + fit);
         const ProgramRun r = RunProgram("rcsim", "--out " + stem + " --nx 200 --ny 100 --steps 8 --frames tiff" + fit,
                                         fDir, ".", "trap '' XFSZ; ulimit -f 16;");
         EXPECT_EQ(r.status, 1);
         EXPECT_EQ(r.err, "rcsim error - " + stem + "_*.tif: writing the frames failed\n");
         EXPECT_FALSE(Exists(made));
         EXPECT_TRUE(std::filesystem::is_empty(there));
      }
   }
}

// The same with HDF5 frames, whose write fails inside the library: the run
// still ends with its one line and status 1 (a file left half closed by HDF5
// used to crash the library's clean-up at exit), in each layout, the frames of
// the beamline layout in one file or several of their own. (HDF5 does not
// free what a file that failed to close held: leaks are not looked for.)
TEST_F(AbuseTest, FailedRcsimHdf5LeavesNothingItMade)
{
   const std::string made = Path("made"), there = Path("there");
   gSystem->mkdir(there.c_str(), true);
   for (const std::string layout : {"", " --layout beamline", " --layout beamline --frames-per-file 3"}) {
      for (const std::string fit : {"", " --no-fit"}) {
         for (const std::string &stem : {made + "/deeper/s", there + "/s"}) {
            SCOPED_TRACE(stem + layout + fit);
            const ProgramRun r =
               RunProgram("rcsim", "--out " + stem + " --nx 200 --ny 100 --steps 8 --frames hdf5" + layout + fit,
                          fDir, ".", "trap '' XFSZ; ulimit -f 16; ASAN_OPTIONS=detect_leaks=0");
            EXPECT_EQ(r.status, 1);
            // With the fit, the analysis file may outgrow the limit first;
            // the frames are then closed unwritten.
            const std::string frames = "rcsim error - " + stem + ".h5: writing the frames failed\n",
                              curves = "rcsim error - " + stem + ".root: writing the pixel curves failed: File too large\n";
            if (fit.empty())
               EXPECT_TRUE(r.err == frames || r.err == curves) << r.err;
            else
               EXPECT_EQ(r.err, frames);
            EXPECT_FALSE(Exists(made));
            EXPECT_TRUE(std::filesystem::is_empty(there));
         }
      }
   }
}

// SIGHUP, SIGPIPE and SIGXFSZ end a run as SIGINT and SIGTERM do: its
// temporary files, its lock and the directories it made are gone, and it ends
// as the signal ends a program. A signal ignored from the start stays
// ignored (nohup). A run killed outright leaves its temporary file, which the
// next run on the stem mentions and removes.
TEST_F(AbuseTest, SignalsLeaveNothingBehind)
{
   const std::string scan = LongScanFile();
   // SIGXFSZ would dump a core where the machine allows it.
   struct rlimit noCore = {0, 0};
   setrlimit(RLIMIT_CORE, &noCore);
   for (int sig : {SIGHUP, SIGPIPE, SIGXFSZ}) {
      SCOPED_TRACE(strsignal(sig));
      const std::string dir = Path("made"), out = dir + "/deeper/killed";
      Clear(dir);
      const int pid = StartProgram("rcfit", {"--threads", "1", "--out", out, scan}, fDir);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(UnderWay(pid, out));
      kill(pid, sig);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_FALSE(Exists(dir)) << "the directories the run made";
   }

   // A reader that has gone: the first line written raises SIGPIPE.
   {
      const std::string out = Path("piped");
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);
      const std::string program = Program("rcfit");
      std::vector<std::string> args{program, "--force", "--out", out, SmallScan("small.h5")};
      std::vector<char *> argv;
      for (std::string &a : args)
         argv.push_back(&a[0]);
      argv.push_back(nullptr);
      posix_spawn_file_actions_t files;
      posix_spawn_file_actions_init(&files);
      posix_spawn_file_actions_adddup2(&files, ends[1], 1);
      pid_t pid = -1;
      ASSERT_EQ(posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ), 0);
      posix_spawn_file_actions_destroy(&files);
      close(ends[1]);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
      EXPECT_TRUE(NoOutput(out));
   }

   // Started with SIGHUP ignored, as nohup starts it: the run goes on.
   {
      const std::string out = Path("nohup");
      struct sigaction ignore, before;
      std::memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGHUP, &ignore, &before);
      const int pid = StartProgram("rcfit", {"--threads", "1", "--force", "--out", out, scan}, fDir);
      sigaction(SIGHUP, &before, nullptr);
      ASSERT_GT(pid, 0);
      ASSERT_TRUE(UnderWay(pid, out));
      kill(pid, SIGHUP);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(kill(pid, 0), 0) << "SIGHUP ended a run that ignores it";
      kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);

      // Killed outright: its temporary file stays, until the next run.
      const std::string part = out + ".root." + std::to_string(pid) + ".part";
      EXPECT_TRUE(Exists(part));
      const ProgramRun next = Rcfit("--force --out " + out + " " + SmallScan("small.h5"));
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_NE(next.out.find("rcfit: removed " + part + ", left by a run (process " + std::to_string(pid) +
                              ") that no longer runs"),
                std::string::npos)
         << next.out;
      EXPECT_FALSE(Exists(part));
      EXPECT_FALSE(Exists(out + ".lock"));
   }
}

// A full disk and a read-only directory: one line, rcfit's, with the
// system's reason; nothing left behind, not even the directory rcfit made.
TEST_F(AbuseTest, FullDiskAndReadOnlyDirectory)
{
   const std::string scan = LongScanFile();
   // The size limit of a file (setrlimit in the shell that starts rcfit),
   // with SIGXFSZ ignored so that the write fails instead.
   {
      const std::string dir = Path("limited"), out = dir + "/sub/out";
      Clear(dir);
      const ProgramRun r = Rcfit("--out " + out + " " + scan, "ulimit -f 256; trap '' XFSZ;");
      EXPECT_EQ(r.status, 1);
      // The tree or the maps' scratch file beside it, whichever is first.
      EXPECT_TRUE(OneLine(r.err, "rcfit error - " + out + ".root: ", "File too large")) << r.err;
      EXPECT_FALSE(Exists(dir));
   }
   // The same limit with SIGXFSZ as it comes: a write that raises it ends the
   // run as the signal does, and the clean-up writes nothing more.
   {
      const std::string dir = Path("limited"), out = dir + "/sub/out";
      const ProgramRun r = Rcfit("--out " + out + " " + scan, "ulimit -f 256;");
      EXPECT_TRUE(r.status == 1 || r.status == 128 + SIGXFSZ) << r.status << r.err;
      EXPECT_LE(Lines(r.err).size(), 1u) << r.err;
      EXPECT_FALSE(Exists(dir));
   }
   // A real full disk and a read-only file system, where a tmpfs can be mounted.
   const std::string mount = Path("tmpfs"), err = Path("tmpfs.err"), rc = Path("tmpfs.rc");
   const std::string rcfit = Program("rcfit");
   const std::string full = rcfit + " --out " + mount + "/sub/out " + scan + " >/dev/null 2>" + err + "; echo $? >" +
                            rc + "; ls -A " + mount + " >>" + rc;
   // The output's room is checked before anything is written (the file
   // size limits above fail the writes themselves).
   if (InTmpfs(mount, "size=256k", full)) {
      EXPECT_EQ(Slurp(rc), "1\n") << "status, and nothing left on the disk";
      EXPECT_TRUE(OneLine(Slurp(err), "rcfit error - " + mount + "/sub/out.root: no room for the output: it takes at least ",
                          "MB free: No space left on device"))
         << Slurp(err);
   } else {
      std::cout << "no tmpfs can be mounted here: the full disk is the file size limit alone\n";
   }
   const std::string readOnly = rcfit + " --out " + mount + "/out " + scan + " >/dev/null 2>" + err;
   if (InTmpfs(mount, "ro,size=256k", readOnly)) {
      EXPECT_EQ(Slurp(err), "rcfit error - " + mount + "/out.root: cannot be written: Read-only file system\n");
   } else if (geteuid() != 0) {
      const std::string dir = Path("readonly");
      gSystem->mkdir(dir.c_str(), true);
      ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
      const ProgramRun r = Rcfit("--out " + dir + "/out " + scan);
      chmod(dir.c_str(), 0755);
      EXPECT_EQ(r.err, "rcfit error - " + dir + "/out.root: cannot be written: Permission denied\n");
   }
}

// An output stem names a file; the threads follow the cores the process may
// use; a thread that cannot be started is a clean error.
TEST_F(AbuseTest, OutputStemThreadsAndCores)
{
   const std::string scan = SmallScan("scan.h5");
   Clear(Path("dir"));
   for (const std::string &stem : {Path("dir") + "/", std::string("."), Path("dir") + "/.."}) {
      SCOPED_TRACE(stem);
      const ProgramRun r = Rcfit("--out " + stem + " " + scan);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "rcfit error - " + stem + ": an output stem must name a file, not a directory: STEM.root, "
                                                 "STEM.log and STEM.log.info are written (e.g. DIR/NAME)\n");
   }
   EXPECT_FALSE(Exists(Path("dir")));

   // Pinned to one core: one thread, whatever was asked for.
   cpu_set_t set;
   ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);

   int cpu = 0;
   while (!CPU_ISSET(cpu, &set))
      ++cpu;
   const std::string pin = "taskset -c " + std::to_string(cpu);
   const ProgramRun one = Rcfit("--force --out " + Path("pinned") + " " + scan, pin);
   EXPECT_EQ(one.status, 0) << one.err;
   EXPECT_NE(one.out.find("; 1 thread, blocks of "), std::string::npos) << one.out;
   const ProgramRun many = Rcfit("--force --threads 3000 --out " + Path("pinned") + " " + scan, pin);
   EXPECT_EQ(many.status, 0) << many.err;
   EXPECT_NE(many.out.find("rcfit: --threads 3000: this process may use 1 core, and fits with as many threads"),
             std::string::npos)
      << many.out;

   // A control group's CPU quota of 1.5 cores, where one can be made here
   // (root; cgroup v1's cpu controller or v2's cpu.max): two threads.
   const std::string group = "mirovan_test_" + std::to_string(gSystem->GetPid());
   std::string groupDir, groupLimit;
   for (const char *v1 : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
      if (groupDir.empty() && gSystem->mkdir((std::string(v1) + "/" + group).c_str()) == 0) {
         groupDir = std::string(v1) + "/" + group;
         groupLimit = "echo 150000 > " + groupDir + "/cpu.cfs_quota_us && echo 100000 > " + groupDir +
                      "/cpu.cfs_period_us";
      }
   if (groupDir.empty() && Slurp("/sys/fs/cgroup/cgroup.subtree_control").find("cpu") != std::string::npos &&
       gSystem->mkdir(("/sys/fs/cgroup/" + group).c_str()) == 0) {
      groupDir = "/sys/fs/cgroup/" + group;
      groupLimit = "echo '150000 100000' > " + groupDir + "/cpu.max";
   }
   if (!groupDir.empty()) {
      const ProgramRun quota = Rcfit("--force --out " + Path("quota") + " " + scan,
                                     groupLimit + " && echo $$ > " + groupDir + "/cgroup.procs && exec");
      EXPECT_EQ(quota.status, 0) << quota.err;
      const std::string threads = CPU_COUNT(&set) >= 2 ? "; 2 threads, blocks of " : "; 1 thread, blocks of ";
      EXPECT_NE(quota.out.find(threads), std::string::npos) << quota.out;
      rmdir(groupDir.c_str());
   } else {
      std::cout << "no control group can be made here: the CPU quota is not tried\n";
   }

   // What nothing below catches ends the run with one line, not an abort:
   // 10^12 declared positions. (Not under ASan: its operator new reports and
   // ends the program instead of throwing std::bad_alloc.)
#ifndef __SANITIZE_ADDRESS__
   {
      const ProgramRun big = Rcfit("--out " + Path("huge") + " " + WriteHugePositioner(Path("huge.h5")));
      EXPECT_EQ(big.status, 1);
      const std::vector<std::string> bigLines = Lines(big.err);
      ASSERT_EQ(bigLines.size(), 1u) << big.err;
      EXPECT_EQ(bigLines[0].rfind("rcfit error - ", 0), 0u) << bigLines[0];
      EXPECT_TRUE(NoOutput(Path("huge")));
   }
#endif

   // Threads whose stacks cannot be had.
   const ProgramRun refused = Rcfit("--threads 2 --out " + Path("refused") + " " + scan, "ulimit -s 100000000;");
   EXPECT_EQ(refused.status, 1);
   const std::vector<std::string> lines = Lines(refused.err);
   ASSERT_EQ(lines.size(), 1u) << refused.err;
   EXPECT_EQ(lines[0].rfind("rcfit error - cannot start ", 0), 0u) << lines[0];
   EXPECT_NE(lines[0].find("(try fewer with --threads)"), std::string::npos) << lines[0];
   EXPECT_TRUE(NoOutput(Path("refused")));
}

// SPEC files as they come: labels one space apart when that gives as many
// labels as columns, MCA lines among the data, a data line too short for the
// motor's column.
TEST_F(AbuseTest, SpecFilesAsTheyCome)
{
   auto write = [&](const std::string &name, const std::string &labels, const std::string &data) {
      return WriteText(Path(name), "#F x\n\n#S 5  ascan  th 1 1.3  3 1\n#N 3\n#L " + labels + "\n" + data + "\n");
   };
   const std::string rows = "1.0 7 100\n1.1 7 101\n1.2 7 102\n1.3 7 103\n";
   const std::string mca = "1.0 7 100\n@A 1 2 3 4 \\\n 5 6 7 8 \\\n 9 10\n1.1 7 101\n@A 3 3 3\n1.2 7 102\n1.3 7 103\n";
   const struct {
      std::string what, labels, data, motor, error;
   } cases[] = {
      {"two spaces", "th  Two Theta  Detector", rows, "th", ""},
      {"one space", "th Monitor Detector", rows, "th", ""},
      {"one space, a label of two words", "th Two Theta Detector", rows, "Theta",
       "scan 5 has no column Theta (columns: th Two Theta Detector)"},
      {"MCA lines", "th  Monitor  Detector", mca, "th", ""},
      {"a short line", "Monitor  Detector  th", "7 100 1.0\n7 101 1.1\n7 102\n7 103 1.3\n", "th",
       "scan 5, point 3 (line 8): the value of th is missing (the line has 2 values, th is column 3)"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string file = write("s.spec", c.labels, c.data);
      TSpecScan s;
      const bool ok = s.Open(file.c_str(), 5, c.motor.c_str());
      if (!c.error.empty()) {
         EXPECT_FALSE(ok);
         EXPECT_EQ(s.GetError(), file + ": " + c.error);
         continue;
      }
      ASSERT_TRUE(ok) << s.GetError();
      EXPECT_EQ(s.GetPositions(), (std::vector<double>{1.0, 1.1, 1.2, 1.3}));
   }
}

// Float frames with NaN and inf (masked pixels) and a dark with a NaN pixel:
// the curves are kept as recorded, fitted on their finite steps (or judged
// without a peak when too few are left), and the summary counts the pixels.
TEST_F(AbuseTest, StepsThatAreNotFinite)
{
   NexusSpec s;
   s.points = 30;
   s.rows = 6;
   s.columns = 5;
   s.type = "float";
   s.chunkRows = 2;
   s.title = "fscan mu 10.0 0.001 30 0.1";
   // Image (row, column): (0, 0) NaN at two steps, (1, 1) inf at one,
   // (2, 2) NaN throughout.
   s.value = [](int p, int r, int c) {
      if (r == 0 && c == 0 && (p == 3 || p == 20))
         return double(NAN);
      if (r == 1 && c == 1 && p == 25)
         return double(INFINITY);
      if (r == 2 && c == 2)
         return double(NAN);
      return Peaks(30)(p, r, c) + 5;
   };
   WriteNexus(Path("masked.h5"), s);
   TiffSpec d;
   d.points = 1;
   d.rows = 6;
   d.columns = 5;
   d.type = "float";
   d.value = [](int, int r, int c) { return r == 5 && c == 4 ? double(NAN) : 5.0; };
   const std::string dark = WriteTiff(Path("dark"), d)[0];

   const ProgramRun r = Rcfit("--force --dark " + dark + " --out " + Path("masked") + " " + Path("masked.h5"));
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.err, "");
   EXPECT_NE(r.out.find("; 4 with steps that are not finite (NaN or inf), their curves kept as recorded and fitted on "
                        "their finite steps;"),
             std::string::npos)
      << r.out;
   AnalysisFile a(Path("masked.root"));
   ASSERT_TRUE(a.Ok());
   // Map pixel (ix, iy) is image column ix - 1, image row 6 - iy.
   const std::vector<double> two = a.Curve(1, 6);
   EXPECT_TRUE(std::isnan(two[3]) && std::isnan(two[20]));
   EXPECT_EQ(two[4], Peaks(30)(4, 0, 0));
   EXPECT_NEAR(a.At(kMu, 1, 6), PeakCentre(30, 0, 0) + 0.5, 0.05);
   EXPECT_TRUE(std::isinf(a.Curve(2, 5)[25]));
   EXPECT_NEAR(a.At(kMu, 2, 5), PeakCentre(30, 1, 1) + 0.5, 0.05);
   for (int ix : {3, 5}) {
      const int iy = ix == 3 ? 4 : 1; // all NaN; the dark's NaN pixel
      EXPECT_TRUE(std::isnan(a.Curve(ix, iy)[0]));
      EXPECT_EQ(a.At(kBase, ix, iy), 0) << "no peak";
      EXPECT_EQ(a.At(kMu, ix, iy), 0);
   }
}
