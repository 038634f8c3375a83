// Analysis files written by other programs: trees made by a plain ROOT macro
// with TH1::AddDirectory on and ROOT's defaults, in every layout such a macro
// gives (Sumw2, each compression, a fit stored with every curve), read by the
// library's readers as fast as its own and to the same results.
#include "Fixtures.h"

#include "TCurveStore.h"
#include "TReaderCurve.h"
#include "mirovan.h"

#include "TBufferFile.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TROOT.h"
#include "TString.h"
#include "TSystem.h"
#include "TTree.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *const kLayouts[] = {"plain", "sumw2", "zstd", "lz4", "none", "fit"};

std::string Bytes(TH1D *h)
{
   TBufferFile buffer(TBuffer::kWrite);
   h->Streamer(buffer);
   return std::string(buffer.Buffer(), buffer.Length());
}

struct Implicit {
   explicit Implicit(int n)
   {
      if (n > 0)
         ROOT::EnableImplicitMT(n);
   }
   ~Implicit()
   {
      if (ROOT::IsImplicitMTEnabled())
         ROOT::DisableImplicitMT();
   }
};

double PeakResidentMB()
{
   std::ifstream status("/proc/self/status");
   std::string line;
   while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0)
         return std::atof(line.c_str() + 6) / 1024.0;
   return 0;
}

class ForeignTree : public MirovanTest {};

} // namespace

// The reader histogram reads every member of every curve as a TH1D does,
// except the stored functions, whatever the layout: nothing after the skipped
// list goes out of step, and a curve without functions is the same bytes.
TEST_F(ForeignTree, ReaderHistogramReadsAllButTheFunctions)
{
   WriteForeign(fDir, 5, 4, 30, {std::begin(kLayouts), std::end(kLayouts)});
   for (const char *layout : kLayouts) {
      SCOPED_TRACE(layout);
      std::unique_ptr<TFile> file(TFile::Open(Path(std::string(layout) + ".root").c_str()));
      ASSERT_TRUE(file && !file->IsZombie());
      auto *tree = file->Get<TTree>("rctree");
      ASSERT_TRUE(tree);
      TH1D *plain = nullptr, *mine = new TReaderCurve;
      TH1D *const reader = mine;
      tree->SetBranchAddress("rchist", &plain);
      for (Long64_t k = 0; k < tree->GetEntries(); ++k) {
         ASSERT_GT(tree->GetEntry(k), 0);
         // The stored list asks for ROOT's lock: the writer's histograms were made in a directory.
         EXPECT_TRUE(plain->GetListOfFunctions()->IsUsingRWLock());
         EXPECT_EQ(plain->GetListOfFunctions()->GetSize(), std::string(layout) == "fit" ? 1 : 0);
         TH1D expected(*plain);
         expected.GetListOfFunctions()->Delete();
         tree->SetBranchAddress("rchist", &mine, nullptr, TH1D::Class(), kOther_t, true);
         ASSERT_GT(tree->GetEntry(k), 0);
         ASSERT_EQ(mine, reader);
         EXPECT_EQ(mine->GetListOfFunctions()->GetSize(), 0);
         EXPECT_FALSE(mine->GetListOfFunctions()->IsUsingRWLock());
         EXPECT_STREQ(mine->GetName(), plain->GetName());
         EXPECT_STREQ(mine->GetTitle(), plain->GetTitle());
         ASSERT_EQ(mine->GetNcells(), plain->GetNcells());
         EXPECT_EQ(std::memcmp(mine->GetArray(), plain->GetArray(), plain->GetNcells() * sizeof(double)), 0);
         ASSERT_EQ(mine->GetSumw2N(), plain->GetSumw2N());
         if (plain->GetSumw2N() > 0) {
            EXPECT_EQ(std::memcmp(mine->GetSumw2()->GetArray(), plain->GetSumw2()->GetArray(),
                                  plain->GetSumw2N() * sizeof(double)),
                      0);
         }
         double a[4], b[4];
         mine->GetStats(a);
         plain->GetStats(b);
         EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
         EXPECT_EQ(mine->GetEntries(), plain->GetEntries());
         EXPECT_EQ(mine->GetXaxis()->GetXmax(), plain->GetXaxis()->GetXmax());
         // Written again: the curve as stored, less its functions.
         if (std::string(layout) == "fit")
            EXPECT_LT(Bytes(mine).size(), Bytes(plain).size());
         else
            EXPECT_TRUE(Bytes(mine) == Bytes(plain)) << "entry " << k;
         tree->SetBranchAddress("rchist", &plain);
      }
      tree->ResetBranchAddresses();
      delete plain;
      delete reader;
   }
}

// Bins-only reading, straight from the baskets: on every layout a macro
// writes, the bins and the binning of every curve as a TH1D reads them, and
// nothing else (the name stays the one of the last full read, here none).
// A curve that still holds unbinned entries in its buffer is read in full,
// to the same bins.
TEST_F(ForeignTree, BinsOnlyReadingTakesTheBinsFromTheBaskets)
{
   WriteForeign(fDir, 7, 3, 20, {std::begin(kLayouts), std::end(kLayouts)});
   {
      // Variable bins, and a buffer of unbinned entries in every other curve.
      TFile out(Path("buffered.root").c_str(), "RECREATE");
      TTree tree("rctree", "curves");
      TH1D *h = nullptr;
      tree.Branch("rchist", &h);
      const double edges[] = {0, 1, 3, 4, 7};
      for (int k = 0; k < 6; ++k) {
         h = new TH1D(TString::Format("b%d", k), "", 4, edges);
         if (k % 2)
            h->SetBuffer(100);
         for (int i = 0; i <= k; ++i)
            h->Fill(0.5 + i, 1.5 + k);
         tree.Fill();
         delete h;
      }
      tree.Write();
   }
   std::vector<std::string> files;
   for (const char *layout : kLayouts)
      files.push_back(std::string(layout) + ".root");
   files.push_back("buffered.root");
   for (const std::string &name : files) {
      SCOPED_TRACE(name);
      std::unique_ptr<TFile> file(TFile::Open(Path(name).c_str()));
      auto *tree = file->Get<TTree>("rctree");
      ASSERT_TRUE(tree);
      TH1D *plain = nullptr;
      auto *mine = new TReaderCurve;
      mine->SetBinsOnly(true);
      TH1D *bound = mine;
      for (Long64_t k = 0; k < tree->GetEntries(); ++k) {
         tree->SetBranchAddress("rchist", &plain);
         ASSERT_GT(tree->GetEntry(k), 0);
         tree->SetBranchAddress("rchist", &bound, nullptr, TH1D::Class(), kOther_t, true);
         ASSERT_GT(mine->Read(tree, k), 0);
         // A curve read in full sends the rest of its basket the same way.
         if (name != "buffered.root") {
            EXPECT_STREQ(mine->GetName(), "") << "entry " << k;
         }
         ASSERT_EQ(mine->GetNbinsX(), plain->GetNbinsX());
         for (int i = 0; i <= plain->GetNbinsX() + 1; ++i) {
            EXPECT_EQ(mine->GetBinContent(i), plain->GetBinContent(i)) << "entry " << k << ", bin " << i;
            EXPECT_EQ(mine->GetXaxis()->GetBinUpEdge(i), plain->GetXaxis()->GetBinUpEdge(i));
         }
      }
      // Past the end, as GetEntry answers.
      EXPECT_EQ(mine->Read(tree, tree->GetEntries()), 0);
      tree->ResetBranchAddresses();
      delete plain;
      delete mine;
   }
}

// Normalize on every layout: the same bits for any number of readers, within
// 1e-12 of the pass on the calling thread, and the same result on every layout
// of the same curves. The picker's copy holds the curves as the file does.
TEST_F(ForeignTree, EveryLayoutGivesTheSameResults)
{
   WriteForeign(fDir, 6, 9, 24, {std::begin(kLayouts), std::end(kLayouts)});
   const ForeignPass reference = NormalizeForeign(Path("plain.root"), 0);
   ASSERT_EQ(reference.rc, 0);
   ASSERT_EQ(reference.maps.size(), 8u * 8 * 11);
   for (const char *layout : kLayouts) {
      SCOPED_TRACE(layout);
      const std::string path = Path(std::string(layout) + ".root");
      const ForeignPass alone = NormalizeForeign(path, 0);
      EXPECT_EQ(alone.rc, 0);
      EXPECT_EQ(alone.curve, reference.curve);
      EXPECT_EQ(alone.maps, reference.maps);
      const ForeignPass one = NormalizeForeign(path, 1);
      ASSERT_EQ(one.curve.size(), alone.curve.size());
      for (size_t i = 0; i < one.curve.size(); ++i)
         EXPECT_NEAR(one.curve[i], alone.curve[i], 1e-12 * std::fabs(alone.curve[i])) << "bin " << i;
      EXPECT_EQ(one.maps, alone.maps);
      for (int readers : {2, 4}) {
         SCOPED_TRACE(readers);
         const ForeignPass many = NormalizeForeign(path, readers);
         EXPECT_EQ(many.rc, 0);
         ASSERT_EQ(many.curve.size(), one.curve.size());
         EXPECT_EQ(std::memcmp(many.curve.data(), one.curve.data(), one.curve.size() * sizeof(double)), 0);
         EXPECT_EQ(many.maps, one.maps);
      }

      // The compact copy, made by three readers, holds the file's bytes: a
      // curve fetched from it is a plain read of the file, stored fit included.
      Implicit pool(3);
      TString why;
      auto store = TCurveStore::Build(path.c_str(), 54, 3, why);
      ASSERT_TRUE(store) << why;
      std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
      auto *tree = file->Get<TTree>("rctree");
      TH1D *direct = nullptr, *copied = new TH1D;
      tree->SetBranchAddress("rchist", &direct);
      for (Long64_t k = 0; k < 54; ++k) {
         ASSERT_TRUE(store->Read(k, &copied)) << k;
         ASSERT_GT(tree->GetEntry(k), 0);
         EXPECT_TRUE(Bytes(copied) == Bytes(direct)) << "entry " << k;
         EXPECT_EQ(copied->GetListOfFunctions()->GetSize(), direct->GetListOfFunctions()->GetSize());
      }
      tree->ResetBranchAddresses();
      delete direct;
      delete copied;
      store.reset();
   }
}

// A tree whose every curve carries its fit: the formulas are never parsed nor
// kept, so a whole pass leaves memory where it was, and the curves are those
// of the same tree without them.
TEST_F(ForeignTree, StoredFunctionsLeaveMemoryFlat)
{
   WriteForeign(fDir, 60, 50, 40, {"plain", "fit"});
   const ForeignPass plain = NormalizeForeign(Path("plain.root"), 0);
   for (int readers : {0, 2}) {
      SCOPED_TRACE(readers);
      NormalizeForeign(Path("fit.root"), readers); // ROOT's own first-use allocations
      std::ofstream("/proc/self/clear_refs") << "5";
      const double before = PeakResidentMB();
      const ForeignPass fit = NormalizeForeign(Path("fit.root"), readers);
      [[maybe_unused]] const double growth = PeakResidentMB() - before; // not checked under ASan
      EXPECT_EQ(fit.rc, 0);
      if (readers == 0) {
         EXPECT_EQ(fit.curve, plain.curve);
      } else {
         ASSERT_EQ(fit.curve.size(), plain.curve.size());
         for (size_t i = 0; i < fit.curve.size(); ++i)
            EXPECT_NEAR(fit.curve[i], plain.curve[i], 1e-12 * std::fabs(plain.curve[i])) << "bin " << i;
      }
      EXPECT_EQ(fit.maps, plain.maps);
#if !defined(__SANITIZE_ADDRESS__)
      // Kept functions would be some 15 MB over these 3000 curves.
      EXPECT_LT(growth, 4.0) << "peak resident memory grew by " << growth << " MB";
#endif
   }
}
