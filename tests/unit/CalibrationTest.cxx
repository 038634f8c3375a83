// Microradians per rocking step from real scan logs and ".info" companions.
#include "Fixtures.h"

#include "mirovan.h"

#include "TSystem.h"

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
   double value;     // expected result; 0 when the scan is not calibrated
   const char *out;  // expected standard output
};

void PrintTo(const LogCase &c, std::ostream *os)
{
   *os << c.name;
}

class ScanLogCase : public CalibrationTest, public testing::WithParamInterface<LogCase> {};

const std::string kNotFound12 = "looked for but did not find line with pattern /#S 12/\n";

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
   {"Reversed", 12, SpecFile("#S 12 ascan th 11 10 50 1\n"), Urad(-1.0 / 50), ""},
   {"ScanOneIsNotScanNineteen", 1, ScanOneAmongOthers(), Urad(1.0 / 10), ""},
   {"LastHeaderWins", 12, SpecFile("#S 12 ascan th 10 11 50 1\n") + SpecFile("#S 12 ascan th 10 12 50 1\n"),
    Urad(2.0 / 50), ""},
   {"LeadingBlanksAndEmptyLines", 12, "\n\n   \t#S 12 ascan th 10 11 50 1\n", Urad(1.0 / 50), ""},
   {"SeveralSpacesBetweenFields", 12, "#S 12   ascan  th 10    11 50 1\n", Urad(1.0 / 50), ""},
   {"LastLineWithoutTerminator", 12, "#C start\n#S 12 ascan th 10 11 50 1", Urad(1.0 / 50), ""},
   {"NegativeScanNumber", -3, "#S -3 ascan th 10 11 50 1\n#S -31 ascan th 0 9 1 1\n", Urad(1.0 / 50),
    ""},
   {"DoubleSpaceAfterHash", 12, "#S  12 ascan th 10 11 50 1\n", 0, kNotFound12.c_str()},
   {"LowerCase", 12, "#s 12 ascan th 10 11 50 1\n", 0, kNotFound12.c_str()},
   {"NotAtLineStart", 12, "#C see #S 12 ascan th 10 11 50 1\n", 0, kNotFound12.c_str()},
   {"OnlyLongerScanNumbers", 12, "#S 120 ascan th 10 11 50 1\n#S 12.5 ascan th 10 11 50 1\n", 0,
    kNotFound12.c_str()},
   {"TabAfterNumber", 12, "#S 12\tascan\tth\t10\t11\t50\t1\n", 0, kNotFound12.c_str()},
   // The short line is passed over: neither read past its fields nor taken as the last word.
   {"TabsBetweenFields", 12, "#S 12 ascan\tth\t10\t11\t50\t1\n", 0,
    "line with pattern /#S 12/ has only 3 fields (7 needed): passed over\n"
    "looked for but did not find line with pattern /#S 12/\n"},
   {"ShortLineAfterGoodOne", 12, SpecFile("#S 12 ascan th 10 11 50 1\n") + "#S 12\n", Urad(1.0 / 50),
    "line with pattern /#S 12/ has only 2 fields (7 needed): passed over\n"},
   {"EqualAngles", 12, SpecFile("#S 12 ascan th 10 10 50 1\n"), 0, kNotFound12.c_str()},
   {"LaterZeroOverridesGood", 12, SpecFile("#S 12 ascan th 10 11 50 1\n#S 12 ascan th 3 3 50 1\n"), 0,
    kNotFound12.c_str()},
   {"ZeroSteps", 12, SpecFile("#S 12 ascan th 10 11 0 1\n"), 0,
    "line with pattern /#S 12/ gives a step of inf urad, which is not a calibration\n"},
   {"ZeroStepsEqualAngles", 12, SpecFile("#S 12 ascan th 10 10 0 1\n"), 0, nullptr},
   {"NoHeaderForScan", 12, SpecFile("#S 11 ascan th 10 11 50 1\n"), 0, kNotFound12.c_str()},
};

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
   if (c.out)
      EXPECT_EQ(r.out, c.out);
   else
      EXPECT_NE(r.out.find("/#S 12/ gives a step of "), std::string::npos) << r.out;
   EXPECT_EQ(mirovan::fAngleScaleFactor, c.value);

   if (c.value == 0.0) {
      // Nothing was cached: the next call reads the scan log again.
      WriteText(log, SpecFile("#S " + std::to_string(c.scan) + " ascan th 10 12 50 1\n"));
      EXPECT_EQ(Calibrate(*m).value, Urad(2.0 / 50));
   }
}

INSTANTIATE_TEST_SUITE_P(Calibration, ScanLogCase, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase> &info) { return std::string(info.param.name); });

TEST_F(CalibrationTest, CompanionFile)
{
   struct Case {
      int scan;
      std::string text;
      double value;
      std::string out;
   } cases[] = {
      {12, "# step file\nscan 11 a b c d e f g h i j 0.004 x\nscan 12 a b c d e f g h i j 0.002 x\n",
       Urad(0.002), ""},
      {1, "scan 1 a b c d e f g h i j 0.001 x\nscan 12 a b c d e f g h i j 0.002 x\nscan 100 a b c d e f g h i j 0.003\n",
       Urad(0.001), ""},
      {12, "scan 12 a b c d e f g h i j -0.002 x\nscan 12 a b c d e f g h i j 0.003 x\n", Urad(0.003), ""},
      {12, "  scan 12 a b c d e f g h i j 0.002", Urad(0.002), ""},
      {12, "Scan 12 a b c d e f g h i j 0.002 x\nscan  12 a b c d e f g h i j 0.002 x\n", 0,
       "looked for but did not find line with pattern /scan 12/\n"},
      {12, "scan 12 a b c d e f g h i j 0 x\n", 0, "looked for but did not find line with pattern /scan 12/\n"},
      {12, "scan 12 a b c d e f g h i j\n", 0,
       "line with pattern /scan 12/ has only 12 fields (13 needed): passed over\n"
       "looked for but did not find line with pattern /scan 12/\n"},
      {12, "scan 12 a b c d e f g h i j inf\n", 0,
       "line with pattern /scan 12/ gives a step of inf urad, which is not a calibration\n"},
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
      EXPECT_EQ(r.err, "steptomicrorad error - cannot open file " + Path("absent.log") + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(mirovan::fAngleScaleFactor, 0.0);
   }
}

} // namespace
