// The frame readers on files written by the HDF5 library and libtiff
// themselves, laid out as beamline writers lay them out.
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TCurveReader.h"
#include "THdf5Scan.h"
#include "TScanAxis.h"
#include "TScanTitle.h"
#include "TSpecScan.h"
#include "TTiffStack.h"

#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class FramesTest : public MirovanTest {};

// Widens sample i of the raw buffer to double, going by the type the stack reports. The index
// counts samples, not bytes. Integers up to 32 bits and floats fit a double exactly, so callers
// may compare the result with ==.
double Sample(const TFrameStack &f, const std::vector<char> &buffer, std::size_t i)
{
   const char *at = &buffer[i * f.GetSampleSize()];
   switch (f.GetSample()) {
   case TFrameStack::kUInt8: return *reinterpret_cast<const std::uint8_t *>(at);
   case TFrameStack::kUInt16: return *reinterpret_cast<const std::uint16_t *>(at);
   case TFrameStack::kUInt32: return *reinterpret_cast<const std::uint32_t *>(at);
   case TFrameStack::kInt8: return *reinterpret_cast<const std::int8_t *>(at);
   case TFrameStack::kInt16: return *reinterpret_cast<const std::int16_t *>(at);
   case TFrameStack::kInt32: return *reinterpret_cast<const std::int32_t *>(at);
   case TFrameStack::kFloat: return *reinterpret_cast<const float *>(at);
   case TFrameStack::kDouble: return *reinterpret_cast<const double *>(at);
   }
   // NAN equals nothing, itself included, so a sample type without a case above makes ReadsBack
   // report a mismatch instead of passing.
   return NAN;
}

// Reads a band that cuts through chunks, strips and tiles, and compares every value.
testing::AssertionResult ReadsBack(TFrameStack &f, const FrameSpec &s, int row0, int nrows, int col0, int ncols)
{
   // The cast on the first factor makes the whole product std::size_t, so a large stack does not
   // overflow int.
   std::vector<char> buffer(std::size_t(f.GetFrames()) * nrows * ncols * f.GetSampleSize());
   // Read takes a first index and a count for rows and for columns, not a first and a last. A
   // refusal comes back with the stack's own error text.
   if (!f.Read(row0, nrows, col0, ncols, buffer.data()))
      return testing::AssertionFailure() << f.GetError();
   for (int p = 0; p < f.GetFrames(); ++p)
      for (int r = 0; r < nrows; ++r)
         for (int c = 0; c < ncols; ++c) {
            // Samples lie frame by frame, then row by row, with the column running fastest. For a
            // band of 4 rows by 5 columns, frame 1, row 2, column 3 is sample (1 * 4 + 2) * 5 + 3
            // = 33.
            const double got = Sample(f, buffer, (std::size_t(p) * nrows + r) * ncols + c);
            // The buffer is indexed within the band while the written value is asked for in
            // whole-frame coordinates, hence row0 and col0 here. The comparison is exact, so a
            // spec's value function must give numbers its sample type can hold.
            if (got != s.value(p, row0 + r, col0 + c))
               return testing::AssertionFailure() << "frame " << p << " row " << row0 + r << " column " << col0 + c
                                                  << ": " << got << ", written " << s.value(p, row0 + r, col0 + c);
         }
   return testing::AssertionSuccess();
}

} // namespace

// Six hand-picked mixes of type, compression, chunking, links and place of the positions stand in
// for the full product of these choices. A new value for one of them needs a row of its own.
TEST_F(FramesTest, NexusLayoutsTypesAndCompression)
{
   // A positive chunkRows is the number of rows in a chunk, 0 gives chunks as high as the frame,
   // and -1 a dataset for which the reader reports no band at all.
   struct Case {
      const char *type, *compression;
      int chunkRows;
      const char *frames, *link, *positionsAt, *title;
      bool scalarPositioner;
      TFrameStack::ESample sample;
   } cases[] = {
      {"uint16", "gzip", 4, "instrument", "hard", "positioners", "fscan mu 10.0 0.001 12 0.1", false, TFrameStack::kUInt16},
      {"uint32", "bitshuffle", 0, "instrument", "soft", "measurement", "ascan mu 10 10.011 11 0.1", false, TFrameStack::kUInt32},
      {"float", "lz4", 3, "measurement", "none", "both", "fscan  mu  10.0 0.001 12 0.1", false, TFrameStack::kFloat},
      {"uint8", "none", -1, "instrument", "none", "measurement", "ascan mu 10 10.011 11 0.1", true, TFrameStack::kUInt8},
      {"double", "gzip", 1, "instrument", "hard", "positioners", "fscan mu 10.0 0.001 12 0.1", false, TFrameStack::kDouble},
      {"int16", "bitshuffle", 5, "instrument", "soft", "positioners", "a2scan mu 10 10.011 nu 1 2 11 0.1", false, TFrameStack::kInt16},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.type) + " " + c.compression + " " + c.frames + " " + c.link + " " + c.positionsAt);
      NexusSpec s;
      s.type = c.type;
      s.compression = c.compression;
      s.chunkRows = c.chunkRows;
      s.frames = c.frames;
      s.link = c.link;
      s.positionsAt = c.positionsAt;
      s.title = c.title;
      s.scalarPositioner = c.scalarPositioner;
      // Keeps the values within a byte: with 12 points, 10 rows and 8 columns the largest is 1 +
      // 11 + 7 * 7 + 20 * 9 = 241. Larger frames or steeper factors would wrap past 255 and fail
      // the comparison.
      if (s.type == "uint8")
         s.value = [](int p, int r, int c) { return 1 + p + 7.0 * c + 20.0 * r; };
      // The type appears once in the table, so it is enough to give every case its own file.
      const std::string path = Path(std::string("scan_") + c.type + ".h5");
      WriteNexus(path, s);

      THdf5Scan scan;
      // Scan -1 and two empty strings leave entry, camera and motor for Open to find; the motor
      // then comes from the title, which for a2scan means the first of the two.
      ASSERT_TRUE(scan.Open(path, -1, "", "")) << scan.GetError();
      EXPECT_EQ(scan.GetEntry(), "/1.1");
      EXPECT_EQ(scan.GetTitle(), c.title);
      EXPECT_EQ(scan.GetMotor(), "mu");
      // Two names of one dataset count once; measurement/ is looked at first.
      const bool listed = std::string(c.frames) == "measurement" || std::string(c.link) != "none";
      // The uint8 case, with frames under instrument and no link, is found at its own path; the
      // uint16 case has the same place but a hard link, so the measurement name wins.
      EXPECT_EQ(scan.GetFramesPath(), listed ? "/1.1/measurement/det" : "/1.1/instrument/det/data");
      EXPECT_EQ(scan.GetSample(), c.sample);
      EXPECT_EQ(scan.GetFrames(), s.points);
      EXPECT_EQ(scan.GetRows(), s.rows);
      EXPECT_EQ(scan.GetColumns(), s.columns);
      // Traced through the table: -1 expects 0, 0 expects the full frame height, and 4 expects 4.
      EXPECT_EQ(scan.GetBandRows(), c.chunkRows < 0 ? 0 : c.chunkRows == 0 ? s.rows : c.chunkRows);
      // The positions must be the recorded ones bit for bit; values worked out from the start and
      // step in the title would not do.
      EXPECT_EQ(scan.GetPositions(), UnevenPositions(s.points, 10, 0.001));
      // Rows 3 to 6 and columns 2 to 6. With chunks of 4 rows the band starts on the last row of
      // one chunk and ends inside the next, so both ends need partial copies. The whole frame
      // follows.
      EXPECT_TRUE(ReadsBack(scan, s, 3, 4, 2, 5));
      EXPECT_TRUE(ReadsBack(scan, s, 0, s.rows, 0, s.columns));
   }
}

// Each case bends one default spec and then either names the paths that must be chosen or gives
// the full error. Where several candidates remain, Open must refuse and list them rather than take
// the first.
TEST_F(FramesTest, NexusChoicesAndWhatIsWrong)
{
   // The two paths at the end matter just for cases that open; error cases leave them empty and
   // they are not looked at.
   struct Case {
      const char *what;
      // Edits a spec that is freshly made for the case, so one case's changes cannot reach the
      // next.
      std::function<void(NexusSpec &)> craft;
      // The number before the dot of an entry name: 2 picks /2.1. With -1 a lone entry is taken,
      // and more than one is an error.
      int scan;
      // Empty means choose by itself. A frames path may be relative to the entry, as
      // instrument/camera2/image is here, and a motor may be a bare name or a full path.
      const char *frames, *motor;
      std::string error; // empty: opens
      const char *framesPath = "", *motorPath = "";
   } cases[] = {
      {"the only entry", [](NexusSpec &) {}, -1, "", "", "", "/1.1/measurement/det", "/1.1/instrument/positioners/mu"},
      {"entry by scan number", [](NexusSpec &s) { s.entry = "2.1"; s.otherEntries = {"1.1", "3.1"}; }, 2, "", "", "",
       "/2.1/measurement/det", "/2.1/instrument/positioners/mu"},
      {"several entries", [](NexusSpec &s) { s.entry = "2.1"; s.otherEntries = {"1.1"}; }, -1, "", "",
       "2 scan entries (/1.1, /2.1): choose one with --scan N or N.k"},
      {"no such entry", [](NexusSpec &s) { s.otherEntries = {"2.1"}; }, 3, "", "", "no scan entry /3.1 (entries: /1.1, /2.1)"},
      {"two frames datasets", [](NexusSpec &s) { s.extraFrames = 1; }, -1, "", "",
       "2 cameras: /1.1/measurement/det (12 x 10 x 8), /1.1/instrument/camera2/image (12 x 10 x 8); choose one with "
       "--frames PATH"},
      {"frames by path", [](NexusSpec &s) { s.extraFrames = 1; }, -1, "instrument/camera2/image", "", "",
       "/1.1/instrument/camera2/image", "/1.1/instrument/positioners/mu"},
      {"no such frames dataset", [](NexusSpec &) {}, -1, "instrument/det/image", "", "no dataset /1.1/instrument/det/image"},
      {"2-D frames", [](NexusSpec &s) { s.rank = 2; }, -1, "", "",
       "no 3-D frames dataset (points x rows x columns) under /1.1/measurement or /1.1/instrument/<detector>; "
       "/1.1/measurement/det is 2-D"},
      {"2-D frames by path", [](NexusSpec &s) { s.rank = 2; }, -1, "measurement/det", "",
       "/1.1/measurement/det is 2-D; the frames must be 3-D (points x rows x columns)"},
      {"motor by name", [](NexusSpec &s) { s.motor = "th"; s.positionsAt = "measurement"; }, -1, "", "th", "",
       "/1.1/measurement/det", "/1.1/measurement/th"},
      {"motor by path", [](NexusSpec &s) { s.motor = "th"; }, -1, "", "/1.1/instrument/positioners/th", "",
       "/1.1/measurement/det", "/1.1/instrument/positioners/th"},
      {"title without a motor, one positioner", [](NexusSpec &s) { s.title = "loopscan 12 0.1"; }, -1, "", "", "",
       "/1.1/measurement/det", "/1.1/instrument/positioners/mu"},
      {"title without a motor, none recorded", [](NexusSpec &s) { s.title = "loopscan 12 0.1"; s.positionsAt = "none"; },
       -1, "", "", "the title \"loopscan 12 0.1\" names no rocking motor; give it with --motor NAME or PATH"},
      {"motor not recorded", [](NexusSpec &s) { s.positionsAt = "none"; }, -1, "", "",
       "no recorded positions of motor mu (looked for /1.1/instrument/positioners/mu, /1.1/measurement/mu, "
       "/1.1/instrument/mu/value, /1.1/instrument/mu/data)"},
      {"only a single position", [](NexusSpec &s) { s.positionsAt = "none"; s.scalarPositioner = true; }, -1, "", "",
       "no recorded positions of motor mu (looked for /1.1/instrument/positioners/mu, /1.1/measurement/mu, "
       "/1.1/instrument/mu/value, /1.1/instrument/mu/data)"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      NexusSpec s;
      c.craft(s);
      // Every case writes to this one name. The scan is local to the loop body, so it is gone
      // before the file is written again.
      const std::string path = Path("choice.h5");
      WriteNexus(path, s);
      THdf5Scan scan;
      // Kept rather than asserted at once, since failing is the right outcome for the cases that
      // carry an error.
      const bool ok = scan.Open(path, c.scan, c.frames, c.motor);
      if (c.error.empty()) {
         ASSERT_TRUE(ok) << scan.GetError();
         EXPECT_EQ(std::string(scan.GetFramesPath()), c.framesPath);
         EXPECT_EQ(std::string(scan.GetMotorPath()), c.motorPath);
         EXPECT_EQ(scan.GetPositions().size(), std::size_t(s.points));
      } else {
         EXPECT_FALSE(ok);
         // The whole message is compared, file name in front, so a change of wording in the reader
         // has to be made in the table too.
         EXPECT_EQ(scan.GetError(), path + ": " + c.error);
      }
   }
}

// Covers both ways to store a series, one file per frame or one page per frame, each with strips
// and with tiles.
TEST_F(FramesTest, TiffSeriesMultipageStripsAndTiles)
{
   // rowsPerStrip has a meaning for strips; the tiled cases leave it at 0.
   struct Case {
      const char *type;
      bool multipage, tiled;
      int compression, rowsPerStrip;
      TFrameStack::ESample sample;
   } cases[] = {
      {"uint16", false, false, COMPRESSION_NONE, 3, TFrameStack::kUInt16},
      {"uint32", false, false, COMPRESSION_LZW, 4, TFrameStack::kUInt32},
      {"float", true, false, COMPRESSION_ADOBE_DEFLATE, 1, TFrameStack::kFloat},
      {"uint8", true, true, COMPRESSION_NONE, 0, TFrameStack::kUInt8},
      {"int16", false, true, COMPRESSION_ADOBE_DEFLATE, 0, TFrameStack::kInt16},
      {"double", true, false, COMPRESSION_NONE, 7, TFrameStack::kDouble},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.type) + (c.multipage ? " multipage" : " series") + (c.tiled ? " tiled" : " strips"));
      TiffSpec s;
      s.type = c.type;
      s.multipage = c.multipage;
      s.tiled = c.tiled;
      s.compression = c.compression;
      s.rowsPerStrip = c.rowsPerStrip;
      // 21 rows cut by strips of 4 leave a last strip of a single row, while strips of 1, 3 and 7
      // divide them evenly.
      s.rows = 21;
      s.columns = 19; // tiles of 16 x 16 leave partial tiles at both edges
      // At the last row and column the value is 1 + 3 * 18 + 5 * 20 = 155 plus the frame number,
      // so a byte is enough for frame numbers up to 100.
      if (s.type == "uint8")
         s.value = [](int p, int r, int c) { return 1 + p + 3.0 * c + 5.0 * r; };
      const std::vector<std::string> written = WriteTiff(Path(std::string("f_") + c.type), s);
      // A multipage stack comes back as one path, a series as one path per point. Open gets the
      // same list either way and must find the frame count itself.
      ASSERT_EQ(written.size(), c.multipage ? 1u : std::size_t(s.points));
      std::vector<TString> files(written.begin(), written.end());
      TTiffStack stack;
      ASSERT_TRUE(stack.Open(files)) << stack.GetError();
      EXPECT_EQ(stack.GetFrames(), s.points);
      EXPECT_EQ(stack.GetRows(), s.rows);
      EXPECT_EQ(stack.GetColumns(), s.columns);
      EXPECT_EQ(stack.GetSample(), c.sample);
      // Rows 5 to 17 and columns 3 to 17 cross the tile border at 16 in both directions; with
      // strips of 7 rows the band starts in the first strip and ends in the third.
      EXPECT_TRUE(ReadsBack(stack, s, 5, 13, 3, 15));
      EXPECT_TRUE(ReadsBack(stack, s, 0, s.rows, 0, s.columns));
   }
}

TEST_F(FramesTest, TiffOrderAndWhatIsWrong)
{
   // Numbers sort by value, so 9 comes before 10. s_02 and s_2 are equal in value, and s_02 must
   // come first although it stands last in the input: the order of a tie does not depend on the
   // order given.
   std::vector<TString> names = {"s_10.tif", "s_9.tif", "s_1.tif", "s_100.tif", "s_2.tif", "s_02.tif"};
   TTiffStack::SortNumbered(names);
   EXPECT_EQ(names, (std::vector<TString>{"s_1.tif", "s_02.tif", "s_2.tif", "s_9.tif", "s_10.tif", "s_100.tif"}));

   TiffSpec s;
   s.points = 3;
   std::vector<std::string> files = WriteTiff(Path("a"), s);
   TiffSpec other = s;
   other.rows = 9;
   const std::string smaller = WriteTiff(Path("small"), other)[0];
   // Starts again from s so that this file differs from the first frame in type alone; keeping the
   // 9 rows would mix two errors.
   other = s;
   other.type = "uint32";
   const std::string wider = WriteTiff(Path("wide"), other)[0];
   WriteText(Path("text.tif"), "II*\0 not really");

   // The first file sets the size and type that later ones must match, and the message names the
   // file that departs from it. Sizes read columns x rows, so 9 rows appear as 8 x 9.
   struct Case {
      std::vector<std::string> files;
      std::string error;
   } cases[] = {
      {{files[0], smaller}, smaller + ": frames of different sizes: 8 x 9 here, 8 x 10 in the first frame"},
      {{files[0], wider}, wider + ": frames of different types: uint32 here, uint16 in the first frame"},
      {{files[0], Path("missing.tif")}, Path("missing.tif") + ": no such file"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.error);
      TTiffStack stack;
      EXPECT_FALSE(stack.Open(std::vector<TString>(c.files.begin(), c.files.end())));
      EXPECT_EQ(stack.GetError(), c.error);
   }
   TTiffStack text;
   EXPECT_FALSE(text.Open({Path("text.tif")}));
   // rfind with position 0 tests for a prefix: the start of the message is fixed, its remaining
   // detail is not.
   EXPECT_EQ(std::string(text.GetError()).rfind(Path("text.tif") + ": cannot be opened as TIFF (truncated or corrupt", 0), 0u)
      << text.GetError();
}

TEST_F(FramesTest, SpecScanColumnsAndChoices)
{
   // Six positions, since an ascan title counts intervals and this one says 5.
   const std::vector<double> positions = UnevenPositions(6, 17.45, 0.0001);
   const std::string file = WriteSpecFile(Path("scan.spec"), 5, "ascan  th 17.45 17.4505  5 0.1", "th", positions);
   {
      TSpecScan spec;
      ASSERT_TRUE(spec.Open(file, 5, "")) << spec.GetError();
      EXPECT_EQ(spec.GetTitle(), "ascan  th 17.45 17.4505  5 0.1");
      EXPECT_EQ(spec.GetMotor(), "th");
      ASSERT_EQ(spec.GetPositions().size(), positions.size());
      // The positions have been through text, so they are compared within a tolerance and not bit
      // for bit.
      for (std::size_t i = 0; i < positions.size(); ++i)
         EXPECT_NEAR(spec.GetPositions()[i], positions[i], 1e-9);
   }
   {
      // A label with a space in it, between labels two spaces apart.
      TSpecScan spec;
      // A motor given by name overrides the one in the header. Monitor comes after "Two Theta", so
      // splitting labels at single spaces would move it one column along and return other values.
      ASSERT_TRUE(spec.Open(file, 5, "Monitor")) << spec.GetError();
      EXPECT_EQ(spec.GetPositions()[0], 100000);
   }
   // Choosing a scan comes before choosing a motor: -1 fails because the file holds three scans,
   // while scan 6 is found and then fails because its header names no motor.
   struct Case {
      int scan;
      const char *motor;
      std::string error;
   } cases[] = {
      {-1, "", "3 scans (4, 5, 6): choose one with --scan N"},
      {7, "", "no scan 7 (scans: 4, 5, 6)"},
      {6, "", "the header of scan 6, \"timescan 1 0\", names no rocking motor; give it with --motor NAME"},
      {5, "phi", "scan 5 has no column phi (columns: th, Two Theta, Monitor, Detector)"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.error);
      TSpecScan spec;
      EXPECT_FALSE(spec.Open(file, c.scan, c.motor));
      EXPECT_EQ(spec.GetError(), file + ": " + c.error);
   }
   TSpecScan only;
   // The final false gives a file with a single scan, which is why -1 is enough to open it and
   // find scan 3.
   const std::string single = WriteSpecFile(Path("one.spec"), 3, "ascan th 1 2 5 1", "th", positions, false);
   ASSERT_TRUE(only.Open(single, -1, "")) << only.GetError();
   EXPECT_EQ(only.GetScanNumber(), 3);
   EXPECT_TRUE(TSpecScan::IsSpec(single));
   EXPECT_FALSE(TSpecScan::IsSpec(WriteText(Path("notes.txt"), "a text\nwith no scan\n")));
}

TEST_F(FramesTest, WhatATitleSays)
{
   // Points are frames, not intervals: ascan over 100 intervals gives 101, whereas fscan states
   // the points themselves, so 200 stays 200. A title that is not understood gives -1 points and
   // an empty motor, though the time may still be read, as for mesh.
   struct Case {
      const char *title, *motor;
      int points;
      double time;
   } cases[] = {
      {"fscan mu 10.0 0.001 200 0.1", "mu", 200, 0.1},
      {"ascan th 10 10.1 100 1", "th", 101, 1},
      {"dscan  th -0.05 0.05  50 0.5", "th", 51, 0.5},
      {"a2scan th 1 2 tth 2 4 20 0.2", "th", 21, 0.2},
      {"ascan th 10 10.1", "", -1, 0},          // too short
      {"ascan th ten 10.1 100 1", "", -1, 0},   // not a number
      {"mesh x 0 1 10 y 0 1 10 1", "", -1, 1},  // two motors: none is the rocking motor by itself
      {"loopscan 100 0.1", "", -1, 0},
      {"", "", -1, 0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.title);
      const TScanTitle t(c.title);
      // Being known and having a point count go together, so the table needs no column of its own
      // for it.
      EXPECT_EQ(t.IsKnown(), c.points >= 0);
      EXPECT_EQ(t.GetMotor(), c.motor);
      EXPECT_EQ(t.GetPoints(), c.points);
      EXPECT_EQ(t.GetTime(), c.time);
   }
}

TEST_F(FramesTest, RockingAxisFromRecordedPositions)
{
   // The steps are 0.0011, 0.0008, 0.0011 and 0.0010. Their mean, 0.004 / 4 = 0.001, is the step
   // of the axis; the smallest and largest are reported beside it.
   const std::vector<double> up = {10.0, 10.0011, 10.0019, 10.0030, 10.0040};
   TScanAxis axis;
   ASSERT_TRUE(axis.Set(up, 5, "mu")) << axis.GetError();
   EXPECT_FALSE(axis.IsReversed());
   EXPECT_EQ(axis.GetIntervals(), 4);
   EXPECT_EQ(axis.GetStart(), 10.0);
   EXPECT_EQ(axis.GetEnd(), 10.0040);
   EXPECT_NEAR(axis.GetStep(), 0.001, 1e-12);
   EXPECT_NEAR(axis.GetMinStep(), 0.0008, 1e-12);
   EXPECT_NEAR(axis.GetMaxStep(), 0.0011, 1e-12);

   // Start and end stay the low and high positions when the scan runs down; the direction is told
   // by IsReversed alone.
   const std::vector<double> down(up.rbegin(), up.rend());
   ASSERT_TRUE(axis.Set(down, 5, "mu"));
   EXPECT_TRUE(axis.IsReversed());
   EXPECT_EQ(axis.GetStart(), 10.0);
   EXPECT_EQ(axis.GetEnd(), 10.0040);

   ASSERT_TRUE(axis.Set(up, 3, "mu")); // positions beyond the frames are left out
   EXPECT_EQ(axis.GetEnd(), 10.0019);

   // Positions must rise or fall strictly, so a repeated value is refused as well as a turn.
   // Messages count points from 1: the NAN at index 1 is reported as position 2.
   struct Case {
      std::vector<double> positions;
      int frames;
      std::string error;
   } cases[] = {
      {{}, 0, "the scan holds no frames"},
      {{1}, 1, "the scan holds a single frame; a rocking scan needs at least two"},
      {{1, 2}, 3, "fewer recorded positions of mu (2) than frames (3)"},
      {{1, NAN, 3}, 3, "recorded position 2 of mu is not a number (nan)"},
      {{1, 2, INFINITY}, 3, "recorded position 3 of mu is not a number (inf)"},
      {{1, 2, 1.5, 3}, 4, "the recorded positions of mu do not run one way: 1.5 at point 3 follows 2"},
      {{3, 2, 2, 1}, 4, "the recorded positions of mu do not run one way: 2 at point 3 follows 2"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.error);
      // The axis still holds a good scan from the calls above or an earlier error, so each Set
      // must put its own message in place.
      EXPECT_FALSE(axis.Set(c.positions, c.frames, "mu"));
      EXPECT_EQ(axis.GetError(), c.error);
   }
}

// Map row 1 is the region's bottom row, map column 1 its left column; frames
// run backwards when asked; a dark is averaged and taken off, negative values
// kept; blocks that end inside a chunk band read the same as any other, and
// frames stored whole read the same once regrouped, in groups of frames.
TEST_F(FramesTest, CurvesFromFramesInMapOrder)
{
   NexusSpec s;
   s.points = 7;
   s.rows = 11;
   s.columns = 9;
   // Both bounds belong to the region, hence the + 1: 6 columns by 9 rows, with 7 frames.
   const int x0 = 2, x1 = 7, y0 = 1, y1 = 9, nx = x1 - x0 + 1, ny = y1 - y0 + 1, n = s.points;
   for (int chunkRows : {4, 0}) {
      s.chunkRows = chunkRows;
      const std::string path = Path("frames.h5");
      WriteNexus(path, s);
      // The dark copies the scan's size and chunking, so it must be regrouped in the same round as
      // the scan.
      NexusSpec d = s;
      d.points = 2;
      d.value = [](int p, int r, int c) { return p == 0 ? 2.0 * r + c : 2.0 * r + c + 2; }; // mean 2 r + c + 1
      const std::string darkPath = Path("dark.h5");
      WriteNexus(darkPath, d);

      THdf5Scan frames, dark;
      ASSERT_TRUE(frames.Open(path, -1, "", "")) << frames.GetError();
      ASSERT_TRUE(dark.Open(darkPath, -1, "", "", true)) << dark.GetError();
      // Groups of two frames of the region, the last one a single frame.
      frames.SetRegroupMemory(2 * 2 * nx * ny * frames.GetSampleSize());
      for (bool reversed : {false, true}) {
         for (bool withDark : {false, true}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << chunkRows << " rows, "
                                            << (reversed ? "reversed" : "in order") << (withDark ? ", dark" : ""));
            // A new reader per combination, over the same open frames and dark. In the round with
            // whole-frame storage, the later readers therefore meet stacks that an earlier one has
            // already regrouped.
            TCurveReader reader(frames, x0, x1, y0, y1, reversed);
            if (withDark) {
               // Given before Prepare, which is what regroups the dark along with the frames, as
               // checked below.
               ASSERT_TRUE(reader.SetDark(dark)) << reader.GetError();
            }
            ASSERT_EQ(reader.GetNx(), nx);
            ASSERT_EQ(reader.GetNy(), ny);
            ASSERT_TRUE(reader.Prepare(3, fDir.c_str())) << reader.GetError();
            // Bands of four rows can be read as they are; frames stored whole would have to be
            // unpacked in full for every block, and these are the ones regrouped.
            EXPECT_EQ(frames.IsRegrouped(), chunkRows == 0);
            if (withDark) {
               EXPECT_EQ(dark.IsRegrouped(), chunkRows == 0);
            }
            // Blocks of three map rows, in the order the fit reads them.
            for (int row0 = 1; row0 <= ny; row0 += 3) {
               // Nine map rows make blocks 1-3, 4-6 and 7-9; the minimum keeps the last block
               // inside the region should its height stop being a multiple of three. The first
               // block is image rows 9 to 7, which straddles the chunk border at row 8.
               const int rows = std::min(3, ny - row0 + 1);
               std::vector<double> counts(std::size_t(rows) * nx * n), variance(counts.size());
               ASSERT_TRUE(reader.Read(row0, rows, counts.data(), variance.data())) << reader.GetError();
               for (int k = 0; k < rows; ++k)
                  for (int ix = 1; ix <= nx; ++ix)
                     for (int b = 0; b < n; ++b) {
                        // Map rows count up from the bottom while image rows count down from the
                        // top: map row 1 is image row 9 and map row 9 is image row 1. Map column 1
                        // is image column 2.
                        const int iy = row0 + k, image = y1 - (iy - 1), column = x0 + ix - 1;
                        // Curves run along the rising motor, so in a reversed scan step 0 is the
                        // last frame, number 6.
                        const int frame = reversed ? n - 1 - b : b;
                        const double raw = s.value(frame, image, column);
                        // A pixel's curve lies in one piece, with the step running fastest: second
                        // row of the block, second column, step 3 is (1 * 6 + 1) * 7 + 3 = 52.
                        const std::size_t at = (std::size_t(k) * nx + (ix - 1)) * n + b;
                        // The dark's mean is a whole number, for instance 2 * 9 + 2 + 1 = 21 at
                        // the region's bottom left pixel, so the difference can be compared
                        // exactly.
                        ASSERT_EQ(counts[at], withDark ? raw - (2.0 * image + column + 1) : raw)
                           << "map (" << ix << ", " << iy << ") step " << b;
                        if (withDark) {
                           // The variance follows the raw counts, not the difference, and is held
                           // at 1 or more, so an empty pixel does not get zero variance.
                           ASSERT_EQ(variance[at], std::max(raw, 1.0));
                        }
                     }
            }
         }
      }
      // A part of the regrouped region, and rows outside it, which come from the file itself.
      EXPECT_TRUE(ReadsBack(frames, s, 2, 5, 3, 3));
      // Rows 0 and 10 and columns 0, 1 and 8 lie outside the region, so this read has to join
      // regrouped and untouched parts without a seam.
      EXPECT_TRUE(ReadsBack(frames, s, 0, s.rows, 0, s.columns));
   }

   // The loop ended with whole-frame storage; the remaining checks go back to chunks of four rows
   // and write the file anew.
   s.chunkRows = 4;
   const std::string path = Path("frames.h5");
   WriteNexus(path, s);
   THdf5Scan frames;
   ASSERT_TRUE(frames.Open(path, -1, "", "")) << frames.GetError();
   // A dark larger than the dark level gives negative curves, kept as they are.
   NexusSpec bright = s;
   // A single 2-D image. The scan reader refuses this rank for ordinary frames, but accepts it
   // when opened with the last argument true, as below.
   bright.rank = 2;
   bright.value = [](int, int, int) { return 5000.0; };
   const std::string brightPath = Path("bright.h5");
   WriteNexus(brightPath, bright);
   THdf5Scan high;
   ASSERT_TRUE(high.Open(brightPath, -1, "", "", true)) << high.GetError();
   // A region of one pixel, first and last being the same, so one curve of 7 steps. It is read
   // without Prepare.
   TCurveReader reader(frames, 0, 0, 0, 0, false);
   ASSERT_TRUE(reader.SetDark(high));
   std::vector<double> counts(n), variance(n);
   ASSERT_TRUE(reader.Read(1, 1, counts.data(), variance.data()));
   EXPECT_EQ(counts[0], s.value(0, 0, 0) - 5000);
   // The large dark pulls the counts below zero yet leaves the variance at the raw count.
   EXPECT_EQ(variance[0], s.value(0, 0, 0));

   // A dark of another size is refused.
   NexusSpec small = s;
   small.columns = 4;
   WriteNexus(Path("small.h5"), small);
   THdf5Scan other;
   ASSERT_TRUE(other.Open(Path("small.h5"), -1, "", "", true));
   // The region spans the full 9 x 11 frame, while the dark has 4 columns and the same 11 rows, so
   // the width alone must be enough for a refusal.
   TCurveReader refuses(frames, 0, 8, 0, 10, false);
   EXPECT_FALSE(refuses.SetDark(other));
   EXPECT_EQ(refuses.GetError(), "dark frames of 4 x 11 pixels, the scan's frames 9 x 11 (columns x rows)");
}
