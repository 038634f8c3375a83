// The analysis file's writer: the curves of a block streamed by several
// threads into memory files and copied into the tree in entry order are the
// curves one thread writes, the maps built on several threads are those of a
// plain Write(), and the file is compressed with ZSTD.
#include "Analysis.h"
#include "Fixtures.h"

#include "TAnalysisFile.h"
#include "TBlockFit.h"

#include "TBufferFile.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TKey.h"
#include "TList.h"
#include "TROOT.h"
#include "TTree.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class Writer : public MirovanTest {
protected:
   // An analysis file of nx x ny pixels of `steps` steps, written in blocks of
   // `rows` rows by `writers` threads; every curve and value tells its pixel.
   // With `helpers`, as many other threads lend themselves to the writing all
   // along, as the fit's workers do; the parts they wrote into `helped`.
   std::string Write(const std::string &name, int writers, int nx, int ny, int steps, int rows,
                     double (*count)(std::size_t pixel, int step) = nullptr, int helpers = 0,
                     int *helped = nullptr)
   {
      TAnalysisFile out(Path(name), nx, ny, steps);
      out.SetWriters(writers);
      EXPECT_TRUE(out.Open(true)) << out.GetError();
      std::atomic<bool> written(false);
      std::atomic<int> parts(0);
      std::vector<std::thread> lent;
      for (int h = 0; h < helpers; ++h)
         lent.emplace_back([&] {
            while (!written) {
               parts += out.Help();
               std::this_thread::yield();
            }
         });
      TBlockFit::TBlock b;
      for (b.fRow0 = 1; b.fRow0 <= ny; b.fRow0 += rows) {
         b.fRows = std::min(rows, ny - b.fRow0 + 1);
         const std::size_t pixels = static_cast<std::size_t>(b.fRows) * nx;
         b.fCounts.resize(pixels * steps);
         b.fValues.resize(pixels * TPixelFit::kNmaps);
         for (std::size_t p = 0; p < pixels; ++p) {
            for (int s = 0; s < steps; ++s)
               b.fCounts[p * steps + s] = count ? count((b.fRow0 - 1) * nx + p, s) : (b.fRow0 - 1) * nx + p + 0.001 * s;
            for (int k = 0; k < TPixelFit::kNmaps; ++k)
               b.fValues[p * TPixelFit::kNmaps + k] = k + 0.5 * ((b.fRow0 - 1) * nx + p);
         }
         EXPECT_TRUE(out.Append(b)) << out.GetError();
      }
      written = true;
      for (std::thread &t : lent)
         t.join();
      if (helped)
         *helped = parts;
      out.SetLog("log\n", "info\n");
      EXPECT_TRUE(out.Commit()) << out.GetError();
      return Path(name) + ".root";
   }
};

} // namespace

TEST_F(Writer, ThreadsWriteTheEntriesOfOne)
{
   ROOT::EnableThreadSafety();
   // Blocks of 2,000 to 6,000 curves: one to four memory files each, and a short last block.
   const std::string one = Write("one", 1, 200, 33, 12, 10);
   for (int writers : {2, 4}) {
      SCOPED_TRACE(writers);
      const std::string many = Write("many" + std::to_string(writers), writers, 200, 33, 12, 30 / writers);
      EXPECT_EQ(Differences(one, many), 0);
      std::unique_ptr<TFile> file(TFile::Open(many.c_str()));
      ASSERT_TRUE(file);
      EXPECT_EQ(file->GetCompressionSettings(), TAnalysisFile::Compression());
      auto *tree = file->Get<TTree>("rctree");
      ASSERT_TRUE(tree);
      EXPECT_EQ(tree->GetEntries(), 200 * 33);
      EXPECT_EQ(tree->GetBranch("rchist")->GetCompressionSettings(), TAnalysisFile::Compression());
   }
   // Threads that help while blocks are appended (and spin before, between
   // and after them) take parts of six blocks of 6,600 curves, and of a short
   // last one: still the entries of one writer.
   int helped = 0;
   const std::string lent = Write("lent", 3, 200, 200, 12, 33, nullptr, 3, &helped);
   EXPECT_GT(helped, 0);
   EXPECT_EQ(Differences(Write("one200", 1, 200, 200, 12, 50), lent), 0);
}

namespace {
// Counts a camera gives and some it should not: zeros, fractions after a dark,
// negative steps, NaN and inf of masked pixels, values whose moments overflow.
double Awkward(std::size_t pixel, int step)
{
   switch (pixel % 6) {
   case 0: return 0;
   case 1: return 1e3 * std::exp(-0.5 * (step - 3.3) * (step - 3.3)) + 0.1 * pixel;
   case 2: return step % 3 == 0 ? -2.5 - step : 7.0 / (step + 1);
   case 3: return step == 4 ? std::numeric_limits<double>::quiet_NaN() : step;
   case 4: return step == 2 ? std::numeric_limits<double>::infinity() : 1e-300 * step;
   default: return 1e160 * (step + 1);
   }
}
} // namespace

// Each entry, read back by plain ROOT, streams to the bytes of a TH1D built
// the plain way (SetBinContent, then ResetStats): the statistics of the
// writer's own sums are ROOT's, bit for bit, whichever path wrote the curve.
TEST_F(Writer, CurvesAreThoseOfPlainRoot)
{
   ROOT::EnableThreadSafety();
   const int nx = 64, ny = 48, steps = 9;
   for (int writers : {1, 4}) {
      SCOPED_TRACE(writers);
      const std::string path = Write("plain" + std::to_string(writers), writers, nx, ny, steps, ny, Awkward);
      std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
      ASSERT_TRUE(file);
      auto *tree = file->Get<TTree>("rctree");
      ASSERT_TRUE(tree);
      ASSERT_EQ(tree->GetEntries(), nx * ny);
      TH1D *curve = nullptr;
      tree->SetBranchAddress("rchist", &curve);
      TH1D plain("rchist", "", steps, 0, steps);
      plain.SetDirectory(nullptr);
      long differ = 0;
      for (int p = 0; p < nx * ny; ++p) {
         tree->GetEntry(p);
         plain.SetTitle(TString::Format("rocking curve of pixel (%d, %d)", p % nx + 1, p / nx + 1));
         for (int s = 0; s < steps; ++s)
            plain.SetBinContent(s + 1, Awkward(p, s));
         plain.ResetStats();
         // kMustCleanup is the session's mark on an object in memory, not the file's.
         curve->SetBit(kMustCleanup, plain.TestBit(kMustCleanup));
         TBufferFile a(TBuffer::kWrite), b(TBuffer::kWrite);
         curve->Streamer(a);
         plain.Streamer(b);
         differ += a.Length() != b.Length() || std::memcmp(a.Buffer(), b.Buffer(), a.Length()) != 0;
      }
      EXPECT_EQ(differ, 0);
      tree->ResetBranchAddresses();
      delete curve;
   }
}

// The maps, built a few at a time on threads of their own and copied into the
// file as keys, are what a plain Write() of each leaves: in their order, one
// cycle each, every map streaming to the bytes of a TH2D filled bin by bin and
// then ResetStats, and the file's records of their classes written.
TEST_F(Writer, MapsAreThoseOfPlainRoot)
{
   ROOT::EnableThreadSafety();
   const int nx = 40, ny = 30, steps = 4;
   // One map at a time, batches of 3, and most at once; built while the last
   // block's curves are written, from the rows before it and its own values
   // (also when it is the only block, and a short one).
   struct Case {
      int writers, rows;
   } cases[] = {{1, 10}, {3, 10}, {8, 10}, {3, 30}, {8, 7}};
   for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.writers) + " writers, blocks of " + std::to_string(c.rows));
      const std::string path = Write("maps" + std::to_string(c.writers) + "_" + std::to_string(c.rows), c.writers,
                                     nx, ny, steps, c.rows);
      std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
      ASSERT_TRUE(file);
      std::string keys, expected;
      for (TObject *o : *file->GetListOfKeys()) {
         const auto *key = static_cast<TKey *>(o);
         if (std::string(key->GetClassName()) == "TH2D")
            keys += std::string(key->GetName()) + ";" + std::to_string(key->GetCycle()) + " ";
      }
      for (int k = 0; k < TPixelFit::kNmaps; ++k)
         expected += std::string(TPixelFit::kMapNames[k]) + ";1 ";
      EXPECT_EQ(keys, expected);
      for (int k = 0; k < TPixelFit::kNmaps; ++k) {
         std::unique_ptr<TH2D> map(file->Get<TH2D>(TPixelFit::kMapNames[k]));
         ASSERT_TRUE(map) << TPixelFit::kMapNames[k];
         map->SetDirectory(nullptr);
         TH2D plain(TPixelFit::kMapNames[k], TPixelFit::kMapTitles[k], nx, 0, nx, ny, 0, ny);
         plain.SetDirectory(nullptr);
         for (int iy = 1; iy <= ny; ++iy)
            for (int ix = 1; ix <= nx; ++ix)
               plain.SetBinContent(ix, iy, k + 0.5 * ((iy - 1) * nx + ix - 1));
         plain.ResetStats();
         map->SetBit(kMustCleanup, plain.TestBit(kMustCleanup));
         TBufferFile a(TBuffer::kWrite), b(TBuffer::kWrite);
         map->Streamer(a);
         plain.Streamer(b);
         EXPECT_TRUE(a.Length() == b.Length() && std::memcmp(a.Buffer(), b.Buffer(), a.Length()) == 0)
            << TPixelFit::kMapNames[k];
      }
      std::unique_ptr<TList> records(file->GetStreamerInfoList());
      ASSERT_TRUE(records);
      for (const char *name : {"TH2D", "TH2", "TH1", "TAxis", "TArrayD"})
         EXPECT_TRUE(records->FindObject(name)) << name;
   }
}
