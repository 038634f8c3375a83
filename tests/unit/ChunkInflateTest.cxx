// Frames in deflate chunks, inflated on threads, against the same frames read
// by HDF5's own H5Dread: files of h5py (its defaults, chunks of every shape,
// the pipelines left to HDF5, chunks damaged or written raw) and of the HDF5
// C library as our writer and beamline writers make them.
#include "Beamline.h"
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TCurveReader.h"
#include "THdf5Scan.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class ChunkInflateTest : public MirovanTest {
protected:
   void SetUp() override
   {
      MirovanTest::SetUp();
      const std::string log = Path("chunks.err");
      const std::string command = std::string(MIROVAN_PYTHON_EXE) + " " + MIROVAN_SOURCE_DIR +
                                  "/tests/support/chunks.py " + fDir + " 2>" + log;
      ASSERT_EQ(std::system(command.c_str()), 0) << Slurp(log);
   }
};

// Reads in the order rcfit makes them, and around it: the whole frames, a
// window inside, runs of rows inside a band (whose chunks are kept), the
// blocks after them, a corner.
struct Window {
   int row0, nrows, col0, ncols;
};
const std::vector<Window> kWindows = {{0, 21, 0, 19}, {3, 5, 2, 11}, {5, 3, 0, 19}, {18, 2, 0, 19}, {0, 8, 0, 19},
                                      {8, 8, 0, 19},  {16, 5, 0, 19}, {20, 1, 18, 1}, {9, 12, 7, 12}};

// The bytes of one read, or the error that stopped it.
std::string Bytes(THdf5Scan &scan, const Window &w)
{
   std::vector<char> out(std::size_t(scan.GetFrames()) * w.nrows * w.ncols * scan.GetSampleSize(), 0);
   if (!scan.Read(w.row0, w.nrows, w.col0, w.ncols, out.data()))
      return "error: " + std::string(scan.GetError().Data());
   return std::string(out.begin(), out.end());
}

// How a test opens a file: as a scan (written frames only, another motor held)
// or as a dark.
struct Opening {
   const char *scan = "";
   bool writtenOnly = false, dark = false;
   const char *at = nullptr;
   double atValue = 0;
};

// Both paths, read for read; whether the threads inflated anything.
void ExpectSameReads(const std::string &file, bool inflates, const Opening &how = {})
{
   SCOPED_TRACE(file);
   THdf5Scan fast, hdf5;
   for (THdf5Scan *scan : {&fast, &hdf5}) {
      scan->SetWrittenOnly(how.writtenOnly);
      if (how.at)
         scan->SetAt(how.at, how.atValue);
   }
   hdf5.SetChunkInflation(false);
   fast.SetThreads(3); // whole reads of the larger files in several batches of chunks
   ASSERT_TRUE(fast.Open(file, how.scan, "", "", how.dark)) << fast.GetError();
   ASSERT_TRUE(hdf5.Open(file, how.scan, "", "", how.dark)) << hdf5.GetError();
   EXPECT_EQ(fast.InflatesChunks(), inflates);
   for (Window w : kWindows) {
      // Inside smaller frames.
      w.row0 = std::min(w.row0, fast.GetRows() - 1);
      w.nrows = std::min(w.nrows, fast.GetRows() - w.row0);
      w.col0 = std::min(w.col0, fast.GetColumns() - 1);
      w.ncols = std::min(w.ncols, fast.GetColumns() - w.col0);
      SCOPED_TRACE(testing::Message() << "rows " << w.row0 << "+" << w.nrows << ", columns " << w.col0 << "+" << w.ncols);
      const std::string a = Bytes(fast, w), b = Bytes(hdf5, w);
      EXPECT_EQ(a.rfind("error: ", 0), std::string::npos) << a;
      EXPECT_TRUE(a == b);
   }
   EXPECT_EQ(fast.GetInflatedChunks() > 0, inflates);
   EXPECT_EQ(hdf5.GetInflatedChunks(), 0);
   // The curves of blocks that end inside bands, bottom row first, taken last to first.
   if (fast.GetRows() < 21 || fast.GetColumns() < 18)
      return;
   TCurveReader a(fast, 1, 17, 2, 20, true), b(hdf5, 1, 17, 2, 20, true);
   const int points = fast.GetFrames(), nx = a.GetNx();
   std::vector<double> ca(std::size_t(5) * nx * points), cb(ca.size());
   for (int row0 = 1; row0 <= a.GetNy(); row0 += 5) {
      const int rows = std::min(5, a.GetNy() - row0 + 1);
      ASSERT_TRUE(a.Read(row0, rows, ca.data(), nullptr)) << a.GetError();
      ASSERT_TRUE(b.Read(row0, rows, cb.data(), nullptr)) << b.GetError();
      EXPECT_EQ(ca, cb) << "block at map row " << row0;
   }
}

} // namespace

TEST_F(ChunkInflateTest, H5pyFilesReadAsHdf5ReadsThem)
{
   struct Case {
      const char *file;
      bool inflates;
   } cases[] = {{"gzip_edges", true},     {"gzip_bands", true},     {"gzip_guessed", true},
                {"gzip_float", true},     {"shuffle_gzip", false},  {"fletcher_gzip", false},
                {"big_endian", false},    {"unfiltered", false},    {"contiguous", false},
                {"skipped_filter", true}};
   for (const Case &c : cases)
      ExpectSameReads(Path(std::string(c.file) + ".h5"), c.inflates);
   // Frames never written, left out: the written ones read alike; a dark of one 2-D frame.
   ExpectSameReads(Path("unwritten.h5"), true, {"", true});
   ExpectSameReads(Path("dark_2d.h5"), true, {"", false, true});
}

// Two-motor scans: frames summed over the other motor (as doubles, from the
// stored uint16), or taken at one of its steps; the beamline files.
TEST_F(ChunkInflateTest, TwoMotorScansReadAsHdf5ReadsThem)
{
   ASSERT_EQ(WriteBeamlineFiles(fDir), "");
   Opening entry;
   entry.scan = "1.1";
   ExpectSameReads(Path("grid.h5"), true, entry);
   ExpectSameReads(Path("zigzag.h5"), true, entry);
   Opening at = entry;
   at.at = "chi";
   at.atValue = 1.2;
   ExpectSameReads(Path("grid.h5"), true, at);
}

TEST_F(ChunkInflateTest, OurWritersFilesReadAsHdf5ReadsThem)
{
   struct Case {
      const char *compression, *type;
      int chunkRows;
      bool inflates;
   } cases[] = {{"gzip", "uint16", 4, true},  {"gzip", "double", 0, true}, {"gzip", "int16", 3, true},
                {"lz4", "uint16", 4, false},  {"bitshuffle", "uint32", 4, false}};
   for (const Case &c : cases) {
      NexusSpec s;
      s.points = 9;
      s.rows = 21;
      s.columns = 19;
      s.type = c.type;
      s.compression = c.compression;
      s.chunkRows = c.chunkRows;
      const std::string file = Path(std::string(c.compression) + "_" + c.type + ".h5");
      WriteNexus(file, s);
      ExpectSameReads(file, c.inflates);
   }
}

// A band read in part keeps its chunks for the read of the rest (the noise
// sample, then the block through it): each chunk inflated once, until a read
// takes it whole.
TEST_F(ChunkInflateTest, ChunksReadInPartAreInflatedOnce)
{
   THdf5Scan fast, hdf5;
   hdf5.SetChunkInflation(false);
   ASSERT_TRUE(fast.Open(Path("gzip_bands.h5"), "", "", "")) << fast.GetError(); // 13 frames, bands of 8 rows
   ASSERT_TRUE(hdf5.Open(Path("gzip_bands.h5"), "", "", "")) << hdf5.GetError();
   struct Step {
      Window w;
      long inflated; // chunks inflated so far
   } steps[] = {{{5, 3, 0, 19}, 13},  {{0, 8, 0, 19}, 13},  {{2, 2, 3, 4}, 26},
                {{6, 4, 0, 19}, 39},  {{8, 13, 0, 19}, 52}, {{0, 21, 0, 19}, 78}};
   for (const Step &s : steps) {
      SCOPED_TRACE(testing::Message() << "rows " << s.w.row0 << "+" << s.w.nrows);
      EXPECT_TRUE(Bytes(fast, s.w) == Bytes(hdf5, s.w));
      EXPECT_EQ(fast.GetInflatedChunks(), s.inflated);
   }
}

// A chunk whose compressed bytes are damaged, and one that inflates to less
// than a chunk: the read fails with HDF5's own account of it, the same line as
// without the threads, and the reads after it are whole.
TEST_F(ChunkInflateTest, DamagedChunksGiveTheSameError)
{
   struct Case {
      const char *file;
      int badRow, goodRow; // bands of 8 rows with and without the damaged chunk
   } cases[] = {{"damaged.h5", 8, 0}, {"short_chunk.h5", 0, 8}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.file);
      const std::string file = Path(c.file);
      THdf5Scan fast, hdf5;
      hdf5.SetChunkInflation(false);
      ASSERT_TRUE(fast.Open(file, "", "", "")) << fast.GetError();
      ASSERT_TRUE(hdf5.Open(file, "", "", "")) << hdf5.GetError();
      ASSERT_TRUE(fast.InflatesChunks());
      const Window all{0, 21, 0, 19}, bad{c.badRow, 8, 0, 19}, good{c.goodRow, 8, 0, 19};
      const std::string a = Bytes(fast, all);
      EXPECT_EQ(a, Bytes(hdf5, all));
      EXPECT_EQ(a.rfind("error: " + file + ": cannot read rows 0 to 20 of /1.1/instrument/pco/data (truncated or "
                                           "corrupt: ",
                        0),
                0u)
         << a;
      EXPECT_EQ(Bytes(fast, bad), Bytes(hdf5, bad));
      const std::string clean = Bytes(fast, good);
      EXPECT_EQ(clean.rfind("error: ", 0), std::string::npos) << clean;
      EXPECT_EQ(clean, Bytes(hdf5, good));

      // rcfit says it in one line.
      const ProgramRun run = RunProgram("rcfit", "--force --out " + Path("out") + " " + file, fDir);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err.rfind("rcfit error - " + file + ": cannot read rows", 0), 0u) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
   }
}
