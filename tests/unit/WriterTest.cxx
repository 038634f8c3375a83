// The analysis file's writer: the curves of a block streamed by several
// threads into memory files and copied into the tree in entry order are the
// curves one thread writes, and the file is compressed with ZSTD.
#include "Analysis.h"
#include "Fixtures.h"

#include "TAnalysisFile.h"
#include "TBlockFit.h"

#include "TFile.h"
#include "TROOT.h"
#include "TTree.h"

#include <memory>
#include <string>

namespace {

class Writer : public MirovanTest {
protected:
   // An analysis file of nx x ny pixels of `steps` steps, written in blocks of
   // `rows` rows by `writers` threads; every curve and value tells its pixel.
   std::string Write(const std::string &name, int writers, int nx, int ny, int steps, int rows)
   {
      TAnalysisFile out(Path(name), nx, ny, steps);
      out.SetWriters(writers);
      EXPECT_TRUE(out.Open(true)) << out.GetError();
      TBlockFit::TBlock b;
      for (b.fRow0 = 1; b.fRow0 <= ny; b.fRow0 += rows) {
         b.fRows = std::min(rows, ny - b.fRow0 + 1);
         const std::size_t pixels = static_cast<std::size_t>(b.fRows) * nx;
         b.fCounts.resize(pixels * steps);
         b.fValues.resize(pixels * TPixelFit::kNmaps);
         for (std::size_t p = 0; p < pixels; ++p) {
            for (int s = 0; s < steps; ++s)
               b.fCounts[p * steps + s] = (b.fRow0 - 1) * nx + p + 0.001 * s;
            for (int k = 0; k < TPixelFit::kNmaps; ++k)
               b.fValues[p * TPixelFit::kNmaps + k] = k + 0.5 * ((b.fRow0 - 1) * nx + p);
         }
         EXPECT_TRUE(out.Append(b)) << out.GetError();
      }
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
}
