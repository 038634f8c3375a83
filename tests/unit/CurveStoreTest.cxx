// The picker's compact copy keeps integer bins narrow: whatever the values,
// a curve fetched from it is the file's curve byte for byte.
#include "Fixtures.h"

#include "TCurveStore.h"

#include "TBufferFile.h"
#include "TFile.h"
#include "TH1D.h"
#include "TROOT.h"
#include "TTree.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Streamed(TH1D *h)
{
   TBufferFile buffer(TBuffer::kWrite);
   h->Streamer(buffer);
   return std::string(buffer.Buffer(), buffer.Length());
}

// Writes rctree with one curve per entry of `curves` (bins 1..n), as a plain
// ROOT program would; every fourth curve has Sumw2, every fourth variable bins.
void WriteCurves(const std::string &path, const std::vector<std::vector<double>> &curves)
{
   std::unique_ptr<TFile> out(TFile::Open(path.c_str(), "RECREATE"));
   auto *tree = new TTree("rctree", "pixel curves");
   TH1D *h = nullptr;
   tree->Branch("rchist", &h);
   for (size_t k = 0; k < curves.size(); ++k) {
      const int n = static_cast<int>(curves[k].size());
      std::vector<double> edges(n + 1);
      for (int i = 0; i <= n; ++i)
         edges[i] = i * i;
      h = k % 4 == 3 ? new TH1D(Form("h%zu", k), "curve", n, edges.data()) : new TH1D(Form("h%zu", k), "curve", n, 0, n);
      if (k % 4 == 2)
         h->Sumw2();
      for (int i = 0; i < n; ++i)
         h->SetBinContent(i + 1, curves[k][i]);
      tree->Fill();
      delete h;
   }
   out->Write();
}

struct Copy {
   Long64_t bytes = 0;
   int wrong = 0; // entries that came back unlike the file's
};

// The copy of the file made by `readers`, fetched entry by entry against a plain read.
Copy CopyOf(const std::string &path, Long64_t entries, int readers)
{
   ROOT::EnableImplicitMT(readers);
   TString why;
   auto store = TCurveStore::Build(path.c_str(), entries, readers, why);
   ROOT::DisableImplicitMT();
   EXPECT_TRUE(store) << why;
   Copy c;
   if (!store)
      return c;
   c.bytes = store->Bytes();
   std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
   auto *tree = file->Get<TTree>("rctree");
   TH1D *direct = nullptr, *copied = new TH1D;
   tree->SetBranchAddress("rchist", &direct);
   for (Long64_t k = 0; k < entries; ++k) {
      EXPECT_TRUE(store->Read(k, &copied)) << k;
      EXPECT_GT(tree->GetEntry(k), 0);
      if (Streamed(copied) != Streamed(direct)) {
         ADD_FAILURE() << "entry " << k;
         ++c.wrong;
      }
   }
   tree->ResetBranchAddresses();
   delete direct;
   delete copied;
   return c;
}

class CurveStore : public MirovanTest {};

} // namespace

// Every kind of bin value, each in curves of its own and among counts: the
// edges of the 16- and 32-bit ranges, -0, NaN, infinities, fractions, huge
// values, counts in steps at the edges of 8 bits; with Sumw2 and with
// variable bins. The first half of the tree is
// counts, the second doubles, so that the two readers choose their codecs
// differently.
TEST_F(CurveStore, FetchGivesTheFileCurvesWhateverTheirValues)
{
   const double inf = std::numeric_limits<double>::infinity();
   const std::vector<double> odd = {-32768, 32767, 32768, -32769, 2147483647, -2147483648.0, 2147483648.0,
                                    -2147483649.0, -0.0, std::nan(""), inf, -inf, 0.5, 1e300, 4.9e-324};
   std::vector<std::vector<double>> curves;
   for (int k = 0; k < 40; ++k) { // counts, some with one odd value
      std::vector<double> c(30 + k % 3);
      for (size_t i = 0; i < c.size(); ++i)
         c[i] = (k * 37 + i * 11) % 900;
      if (k % 2 && k / 2 < static_cast<int>(odd.size()))
         c[k % c.size()] = odd[k / 2];
      curves.push_back(c);
   }
   for (double v : odd) // each odd value alone, and doubles
      curves.push_back(std::vector<double>(24, v));
   // Counts in small steps, kept as 8-bit differences: steps at the edges of
   // that range and just past them, a high background, and the ends of the
   // 32-bit range (a step from one to the other does not fit 32 bits either).
   for (double step : {1.0, 127.0, -127.0, -128.0, 128.0, -129.0}) {
      std::vector<double> c(30);
      for (size_t i = 0; i < c.size(); ++i)
         c[i] = 300 + (i % 3 == 1 ? step : 0);
      curves.push_back(c);
   }
   for (double high : {1e5, 2147483647.0, -2147483648.0}) {
      std::vector<double> c(30);
      for (size_t i = 0; i < c.size(); ++i)
         c[i] = high - (i % 4) * (high > 0 ? 1 : -1);
      c[15] = high > 0 ? -2147483648.0 : 2147483647.0;
      curves.push_back(c);
   }
   for (int k = 0; k < 40; ++k) {
      std::vector<double> c(30);
      for (size_t i = 0; i < c.size(); ++i)
         c[i] = 100 * std::sin(0.1 * (k + i)) + 1e-3 * k;
      curves.push_back(c);
   }
   const std::string path = Path("odd.root");
   WriteCurves(path, curves);
   for (int readers : {1, 2, 3}) {
      SCOPED_TRACE(readers);
      EXPECT_EQ(CopyOf(path, curves.size(), readers).wrong, 0);
   }
}

// Counts are kept narrow: the copy of counts is far smaller than that of the
// same values made fractions, which no integer holds, and counts in small
// steps (8-bit differences) smaller again than counts of the same range in
// steps of any size (16-bit integers).
TEST_F(CurveStore, CountsAreKeptNarrow)
{
   std::vector<std::vector<double>> counts, halves, steps;
   for (int k = 0; k < 5000; ++k) {
      std::vector<double> c(200), h(200), s(200);
      for (int i = 0; i < 200; ++i) {
         c[i] = (k * 7919 + i * 104729) % 30011;
         h[i] = c[i] + 0.5;
         s[i] = i == 0 ? c[0] : s[i - 1] + (k * 31 + i * 97) % 201 - 100; // steps of -100 to 100
      }
      counts.push_back(c);
      halves.push_back(h);
      steps.push_back(s);
   }
   WriteCurves(Path("counts.root"), counts);
   WriteCurves(Path("halves.root"), halves);
   WriteCurves(Path("steps.root"), steps);
   const Copy narrow = CopyOf(Path("counts.root"), counts.size(), 1);
   const Copy wide = CopyOf(Path("halves.root"), halves.size(), 1);
   const Copy small = CopyOf(Path("steps.root"), steps.size(), 1);
   EXPECT_EQ(narrow.wrong + wide.wrong + small.wrong, 0);
   EXPECT_LT(narrow.bytes, 0.5 * wide.bytes) << narrow.bytes << " against " << wide.bytes;
   EXPECT_LT(small.bytes, 0.6 * narrow.bytes) << small.bytes << " against " << narrow.bytes;
}
