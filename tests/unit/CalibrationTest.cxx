// Microradians per rocking step from real scan logs and ".info" companions.
#include "Fixtures.h"

#include "mirovan.h"

#include "TSystem.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Degrees to microradians, multiplied in the order the calibration uses.
double Urad(double degrees)
{
   return degrees * 0.017453292519943295 * 1e6;
}

struct Calibration {
   double value;
   std::string out, err;
};

Calibration Calibrate(mirovan &m)
{
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   const double value = m.GetMicroradPerStep();
   std::string out = testing::internal::GetCapturedStdout();
   return {value, out, testing::internal::GetCapturedStderr()};
}

// The look of a real data file around the scan that matters.
std::string SpecFile(const std::string &headers)
{
   return "#F /data/topo/crystal.spec\n"
          "#E 1766271600\n"
          "#D Sun Dec 20 10:00:00 2026\n"
          "#O0 th  tth  chi  phi\n"
          "\n" +
          headers +
          "#N 3\n"
          "#L th  mon  det\n"
          "10.0 100000 12\n"
          "10.02 100000 15\n";
}

class CalibrationTest : public MirovanTest {
protected:
   // An analysis object on a good sample: its construction empties the cache.
   std::unique_ptr<mirovan> Open(int scan, const std::string &log)
   {
      auto m = std::make_unique<mirovan>("crystal", scan, WriteSample(Path("s.root")).c_str(), log.c_str());
      EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
      return m;
   }
};

TEST_F(CalibrationTest, WorkedExamples)
{
   auto m = Open(12, WriteText(Path("scan.log"), SpecFile("#S 12 ascan th 10 11 50 1\n")));
   Calibration c = Calibrate(*m);
   EXPECT_NEAR(c.value, 349.066, 1e-3);
   EXPECT_EQ(c.value, (11.0 - 10.0) / 50.0 * 0.017453292519943295 * 1e6);
   EXPECT_EQ(mirovan::fAngleScaleFactor, c.value);
   EXPECT_EQ(c.out, "");
   EXPECT_EQ(c.err, "");

   // Scan log missing: the companion gives the step directly in field 12.
   WriteText(Path("other.log.info"), "scan 12 crystal th 0 10 11 50 1 2 3 4 0.002 end\n");
   m.reset();
   m = Open(12, Path("other.log"));
   c = Calibrate(*m);
   EXPECT_NEAR(c.value, 34.907, 1e-3);
   EXPECT_EQ(c.value, 0.002 * 0.017453292519943295 * 1e6);
   EXPECT_EQ(c.out + c.err, "");
}

TEST_F(CalibrationTest, CachedValueIsReturnedWithoutReadingAgain)
{
   const std::string log = WriteText(Path("scan.log"), SpecFile("#S 12 ascan th 10 11 50 1\n"));
   auto m = Open(12, log);
   const double first = Calibrate(*m).value;
   gSystem->Unlink(log.c_str());
   Calibration again = Calibrate(*m);
   EXPECT_EQ(again.value, first);
   EXPECT_EQ(again.out + again.err, "");

   // A value set by hand is a cache too: no file is looked for.
   mirovan::fAngleScaleFactor = -2.5;
   again = Calibrate(*m);
   EXPECT_EQ(again.value, -2.5);
   EXPECT_EQ(again.out + again.err, "");

   // A failed construction leaves the cache; a successful one empties it.
   mirovan broken("crystal", 12, Path("missing.root").c_str(), log.c_str());
   EXPECT_EQ(mirovan::fAngleScaleFactor, -2.5);
   WriteText(log, SpecFile("#S 12 ascan th 10 12 50 1\n"));
   mirovan fresh("crystal", 12, WriteSample(Path("t.root")).c_str(), log.c_str());
   EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
   EXPECT_EQ(Calibrate(fresh).value, Urad(2.0 / 50.0));
}

struct LogCase {
   const char *name;
   int scan;
   std::string text;
   double value;    // expected result; 0 when the scan is not calibrated
   std::string out; // expected standard output; {log} stands for the scan log's path
};

void PrintTo(const LogCase &c, std::ostream *os)
{
   *os << c.name;
}

class ScanLogCase : public CalibrationTest, public testing::WithParamInterface<LogCase> {};

const std::string kNotFound12 = "looked for but did not find line with pattern /#S 12/ in {log}: check the scan "
                                "number (12) and that this is the scan log of the sample\n";

// The notice for a matching line that is no calibration, quoting it.
std::string PassedOver(const std::string &why, const std::string &line)
{
   return "line with pattern /#S 12/ " + why + ": passed over: \"" + line + "\"\n";
}
std::string NoSteps(const std::string &field, const std::string &line)
{
   return PassedOver("has no number of steps in field 6 (\"" + field + "\" is not a whole number from 1 to 2147483647)",
                     line);
}

std::string ScanOneAmongOthers()
{
   std::string text = SpecFile("#S 1 ascan th 0 1 10 1\n");
   for (int scan = 10; scan <= 19; ++scan)
      text += SpecFile("#S " + std::to_string(scan) + " ascan th 0 5 10 1\n");
   for (int scan = 100; scan <= 199; ++scan)
      text += SpecFile("#S " + std::to_string(scan) + " ascan th 0 7 10 1\n");
   return text;
}

const LogCase kLogCases[] = {
   // A descending scan is reported as the header gives it; the conversions refuse it.
   {"Reversed", 12, SpecFile("#S 12 ascan th 11 10 50 1\n"), Urad(-1.0 / 50), ""},
   {"ScanOneIsNotScanNineteen", 1, ScanOneAmongOthers(), Urad(1.0 / 10), ""},
   {"LastHeaderWins", 12, SpecFile("#S 12 ascan th 10 11 50 1\n") + SpecFile("#S 12 ascan th 10 12 50 1\n"),
    Urad(2.0 / 50), ""},
   {"LeadingBlanksAndEmptyLines", 12, "\n\n   \t#S 12 ascan th 10 11 50 1\n", Urad(1.0 / 50), ""},
   {"SeveralSpacesBetweenFields", 12, "#S 12   ascan  th 10    11 50 1\n", Urad(1.0 / 50), ""},
   {"LastLineWithoutTerminator", 12, "#C start\n#S 12 ascan th 10 11 50 1", Urad(1.0 / 50), ""},
   {"WindowsLineEnds", 12, "#C start\r\n#S 12 ascan th 10 11 50\r\n#N 3\r\n", Urad(1.0 / 50), ""},
   {"NegativeScanNumber", -3, "#S -3 ascan th 10 11 50 1\n#S -31 ascan th 0 9 1 1\n", Urad(1.0 / 50), ""},
   {"DoubleSpaceAfterHash", 12, "#S  12 ascan th 10 11 50 1\n", 0, kNotFound12},
   {"LowerCase", 12, "#s 12 ascan th 10 11 50 1\n", 0, kNotFound12},
   {"NotAtLineStart", 12, "#C see #S 12 ascan th 10 11 50 1\n", 0, kNotFound12},
   {"OnlyLongerScanNumbers", 12, "#S 120 ascan th 10 11 50 1\n#S 12.5 ascan th 10 11 50 1\n", 0, kNotFound12},
   {"TabAfterNumber", 12, "#S 12\tascan\tth\t10\t11\t50\t1\n", 0, kNotFound12},
   // The short line is passed over: neither read past its fields nor taken as the last word.
   {"TabsBetweenFields", 12, "#S 12 ascan\tth\t10\t11\t50\t1\n", 0,
    "line with pattern /#S 12/ has only 3 fields (7 needed): passed over: \"#S 12 ascan\tth\t10\t11\t50\t1\"\n" +
       kNotFound12},
   {"ShortLineAfterGoodOne", 12, SpecFile("#S 12 ascan th 10 11 50 1\n") + "#S 12\n", Urad(1.0 / 50),
    "line with pattern /#S 12/ has only 2 fields (7 needed): passed over: \"#S 12\"\n"},
   // Each field must be a whole number of its kind, or the line is no calibration.
   {"StartAngleIsAWord", 12, "#S 12 ascan th abc 11 50 1\n", 0,
    PassedOver("has no start angle in field 4 (\"abc\" is not a finite number)", "#S 12 ascan th abc 11 50 1") +
       kNotFound12},
   {"EndAngleWithTrailingText", 12, "#S 12 ascan th 10 11deg 50 1\n", 0,
    PassedOver("has no end angle in field 5 (\"11deg\" is not a finite number)", "#S 12 ascan th 10 11deg 50 1") +
       kNotFound12},
   {"StepsAFraction", 12, "#S 12 ascan th 10 11 2.5 1\n", 0,
    NoSteps("2.5", "#S 12 ascan th 10 11 2.5 1") + kNotFound12},
   {"StepsInExponentForm", 12, "#S 12 ascan th 10 11 1e3 1\n", 0,
    NoSteps("1e3", "#S 12 ascan th 10 11 1e3 1") + kNotFound12},
   {"StepsBeyondAnInt", 12, "#S 12 ascan th 10 11 99999999999 1\n", 0,
    NoSteps("99999999999", "#S 12 ascan th 10 11 99999999999 1") + kNotFound12},
   {"StepsNegative", 12, "#S 12 ascan th 10 11 -5 1\n", 0, NoSteps("-5", "#S 12 ascan th 10 11 -5 1") + kNotFound12},
   {"StepsZero", 12, SpecFile("#S 12 ascan th 10 11 0 1\n"), 0, NoSteps("0", "#S 12 ascan th 10 11 0 1") + kNotFound12},
   {"StepsAWord", 12, "#S 12 ascan th 10 11 abc 1\n", 0, NoSteps("abc", "#S 12 ascan th 10 11 abc 1") + kNotFound12},
   // The last usable line decides: one that is no calibration does not blank an earlier one.
   {"LaterBadLineIsPassedOver", 12, SpecFile("#S 12 ascan th 10 11 50 1\n") + "#S 12 ascan th 10 11 2.5 1\n",
    Urad(1.0 / 50), NoSteps("2.5", "#S 12 ascan th 10 11 2.5 1")},
   {"EqualAngles", 12, SpecFile("#S 12 ascan th 10 10 50 1\n"), 0,
    "line with pattern /#S 12/ gives a step of 0 urad, which is not a calibration: \"#S 12 ascan th 10 10 50 1\"\n" +
       kNotFound12},
   {"LaterZeroIsPassedOver", 12, SpecFile("#S 12 ascan th 10 11 50 1\n#S 12 ascan th 3 3 50 1\n"), Urad(1.0 / 50),
    "line with pattern /#S 12/ gives a step of 0 urad, which is not a calibration: \"#S 12 ascan th 3 3 50 1\"\n"},
   {"InfiniteStep", 12, "#S 12 ascan th -1e308 1e308 1 1\n", 0,
    "line with pattern /#S 12/ gives a step of inf urad, which is not a calibration: \"#S 12 ascan th -1e308 1e308 1 "
    "1\"\n" +
       kNotFound12},
   {"NoHeaderForScan", 12, SpecFile("#S 11 ascan th 10 11 50 1\n"), 0, kNotFound12},
};

std::string WithPath(std::string text, const std::string &path)
{
   for (size_t at; (at = text.find("{log}")) != std::string::npos;)
      text.replace(at, 5, path);
   return text;
}

TEST_P(ScanLogCase, Value)
{
   const LogCase &c = GetParam();
   const std::string log = WriteText(Path("scan.log"), c.text);
   // A companion that would give another value: it must never be consulted.
   WriteText(log + ".info", "scan " + std::to_string(c.scan) + " a b c d e f g h i j 0.5 end\n");
   auto m = Open(c.scan, log);
   Calibration r = Calibrate(*m);
   EXPECT_EQ(r.value, c.value);
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(r.out, WithPath(c.out, log));
   EXPECT_EQ(mirovan::fAngleScaleFactor, c.value);

   if (c.value == 0.0) {
      // Nothing was cached: the next call reads the scan log again.
      WriteText(log, SpecFile("#S " + std::to_string(c.scan) + " ascan th 10 12 50 1\n"));
      EXPECT_EQ(Calibrate(*m).value, Urad(2.0 / 50));
   }
}

INSTANTIATE_TEST_SUITE_P(Calibration, ScanLogCase, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase> &info) { return std::string(info.param.name); });

// Lines are read up to 64 KiB; a longer one is passed over unread, whatever it
// holds, so a huge header line costs no memory.
TEST_F(CalibrationTest, OverlongLinesArePassedOver)
{
   const std::string header = "#S 12 ascan th 10 11 50 1";
   auto padded = [&](size_t length) { return header + " " + std::string(length - header.size() - 1, 'x'); };
   const std::string skipped = "a line of more than 65536 characters in {log} is passed over unread\n";
   struct Case {
      const char *what;
      std::string text;
      double value;
      std::string out;
   } cases[] = {
      {"junk before the header", std::string(1 << 20, 'z') + "\n" + header + "\n", Urad(1.0 / 50), skipped},
      {"header of 65536 characters", padded(65536) + "\n", Urad(1.0 / 50), ""},
      {"header of 65537 characters", padded(65537) + "\n", 0, skipped + kNotFound12},
      {"overlong last line without terminator", header + "\n" + std::string(70000, '#'), Urad(1.0 / 50), skipped},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string log = WriteText(Path("long.log"), c.text);
      auto m = Open(12, log);
      Calibration r = Calibrate(*m);
      EXPECT_EQ(r.value, c.value);
      EXPECT_EQ(r.out, WithPath(c.out, log));
      EXPECT_EQ(r.err, "");
   }
}

// Only regular files are read: a FIFO would block the session and a device
// such as /dev/zero never ends. Such a scan log counts as one that cannot be
// opened, so the companion is tried, under the same rule.
TEST_F(CalibrationTest, OnlyRegularFilesAreRead)
{
   const std::string fifo = Path("scan.fifo"), fifoInfo = Path("gone.log.info");
   for (const std::string &path : {fifo, fifoInfo}) {
      gSystem->Unlink(path.c_str()); // from an earlier run
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
   }
   gSystem->mkdir(Path("scan.dir").c_str());
   WriteText(Path("scan.dir.info"), "scan 12 a b c d e f g h i j 0.002 x\n");
   struct Case {
      std::string log;
      double value;
      std::string err;
   } cases[] = {
      {fifo, 0,
       "steptomicrorad error - cannot open file " + fifo + " (not a regular file), nor " + fifo +
          ".info (No such file or directory): check the scan-log name\n"},
      {"/dev/zero", 0,
       "steptomicrorad error - cannot open file /dev/zero (not a regular file), nor /dev/zero.info (No such file or "
       "directory): check the scan-log name\n"},
      {Path("scan.dir"), Urad(0.002), ""},
      {Path("gone.log"), 0,
       "steptomicrorad error - cannot open file " + Path("gone.log") + " (No such file or directory), nor " +
          Path("gone.log.info") + " (not a regular file): check the scan-log name\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.log);
      auto m = Open(12, c.log);
      Calibration r = Calibrate(*m);
      EXPECT_EQ(r.value, c.value);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
   }
}

TEST_F(CalibrationTest, CompanionFile)
{
   const std::string notFound = "looked for but did not find line with pattern /scan 12/ in " + Path("gone.log.info") +
                                ": check the scan number (12) and that this is the scan log "
                                "of the sample\n";
   struct Case {
      int scan;
      std::string text;
      double value;
      std::string out;
   } cases[] = {
      {12, "# step file\nscan 11 a b c d e f g h i j 0.004 x\nscan 12 a b c d e f g h i j 0.002 x\n", Urad(0.002), ""},
      {1,
       "scan 1 a b c d e f g h i j 0.001 x\nscan 12 a b c d e f g h i j 0.002 x\nscan 100 a b c d e f g h i j 0.003\n",
       Urad(0.001), ""},
      {12, "scan 12 a b c d e f g h i j -0.002 x\nscan 12 a b c d e f g h i j 0.003 x\n", Urad(0.003), ""},
      {12, "  scan 12 a b c d e f g h i j 0.002", Urad(0.002), ""},
      {12, "Scan 12 a b c d e f g h i j 0.002 x\nscan  12 a b c d e f g h i j 0.002 x\n", 0, notFound},
      {12, "scan 12 a b c d e f g h i j 0 x\n", 0,
       "line with pattern /scan 12/ gives a step of 0 urad, which is not a calibration: \"scan 12 a b c d e f g h i j "
       "0 x\"\n" +
          notFound},
      {12, "scan 12 a b c d e f g h i j\n", 0,
       "line with pattern /scan 12/ has only 12 fields (13 needed): passed over: \"scan 12 a b c d e f g h i j\"\n" +
          notFound},
      {12, "scan 12 a b c d e f g h i j inf\n", 0,
       "line with pattern /scan 12/ has no step angle in field 12 (\"inf\" is not a finite number): passed over: "
       "\"scan 12 a b c d e f g h i j inf\"\n" +
          notFound},
      {12, "scan 12 a b c d e f g h i j 0.002 x\nscan 12 a b c d e f g h i j abc x\n", Urad(0.002),
       "line with pattern /scan 12/ has no step angle in field 12 (\"abc\" is not a finite number): passed over: "
       "\"scan 12 a b c d e f g h i j abc x\"\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      WriteText(Path("gone.log.info"), c.text);
      auto m = Open(c.scan, Path("gone.log"));
      Calibration r = Calibrate(*m);
      EXPECT_EQ(r.value, c.value);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(mirovan::fAngleScaleFactor, c.value);
   }
}

TEST_F(CalibrationTest, NeitherFileNamesTheScanLog)
{
   auto m = Open(12, Path("absent.log"));
   for (int call = 0; call < 2; ++call) {
      Calibration r = Calibrate(*m);
      EXPECT_EQ(r.value, 0.0);
      EXPECT_EQ(r.err, "steptomicrorad error - cannot open file " + Path("absent.log") +
                          " (No such file or directory), nor " + Path("absent.log.info") +
                          " (No such file or directory): check the scan-log name\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
   }
}

// The active object keeps its calibration in the static; any other object
// reads its own scan log, keeps it for itself, and leaves the static alone.
TEST_F(CalibrationTest, EachObjectKeepsItsOwnCalibration)
{
   const std::string logA = WriteText(Path("a.log"), "#S 12 ascan th 10 11 50 1\n");
   const std::string logB = WriteText(Path("b.log"), "#S 12 ascan th 10 12 50 1\n");
   const std::string logC = WriteText(Path("c.log"), "#S 12 ascan th 10 13 50 1\n");
   auto a = std::make_unique<mirovan>("a", 12, WriteSample(Path("a.root")).c_str(), logA.c_str());
   EXPECT_EQ(Calibrate(*a).value, Urad(1.0 / 50));
   auto c = std::make_unique<mirovan>("c", 12, WriteSample(Path("c.root")).c_str(), logC.c_str());
   auto b = std::make_unique<mirovan>("b", 12, WriteSample(Path("b.root")).c_str(), logB.c_str());
   EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
   EXPECT_EQ(Calibrate(*b).value, Urad(2.0 / 50));
   EXPECT_EQ(mirovan::fAngleScaleFactor, Urad(2.0 / 50));

   // a kept what it had when b took over, without reading again; c, superseded
   // before its first call, reads its own log.
   gSystem->Unlink(logA.c_str());
   Calibration r = Calibrate(*a);
   EXPECT_EQ(r.value, Urad(1.0 / 50));
   EXPECT_EQ(r.out + r.err, "");
   EXPECT_EQ(Calibrate(*c).value, Urad(3.0 / 50));
   gSystem->Unlink(logC.c_str());
   EXPECT_EQ(Calibrate(*c).value, Urad(3.0 / 50));
   EXPECT_EQ(mirovan::fAngleScaleFactor, Urad(2.0 / 50));

   // A failed construction likewise.
   const std::string logF = WriteText(Path("f.log"), "#S 12 ascan th 10 14 50 1\n");
   testing::internal::CaptureStderr();
   mirovan failed("f", 12, Path("missing.root").c_str(), logF.c_str());
   testing::internal::GetCapturedStderr();
   EXPECT_EQ(Calibrate(failed).value, Urad(4.0 / 50));
   EXPECT_EQ(mirovan::fAngleScaleFactor, Urad(2.0 / 50));
   mirovan::fAngleScaleFactor = 7.0; // set by hand for b
   EXPECT_EQ(Calibrate(failed).value, Urad(4.0 / 50));
   EXPECT_EQ(Calibrate(*b).value, 7.0);
}

} // namespace
