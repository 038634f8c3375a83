// Normalize against a bare read of every entry of the same tree. Normalize is
// one sequential pass: its only extra work per pixel is one multiply-add per
// bin and the map conversion, so it should cost at most 10 % more.
#include "Bench.h"

#include "mirovan.h"

#include "TFile.h"
#include "TTree.h"

#include <algorithm>
#include <vector>

namespace {

const char *const kMaps[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};

// Fresh maps in pixel units, read again from the file, so that every timed
// call is a first, converting one.
void ReloadMaps()
{
   for (const char *name : kMaps) {
      delete mirovan::fFile->FindObject(name);
      mirovan::fFile->Get(name);
   }
}

void BareRead()
{
   const Long64_t n = mirovan::fTree->GetEntries();
   for (Long64_t k = 0; k < n; ++k)
      mirovan::fTree->GetEntry(k);
}

} // namespace

void BenchNormalize()
{
   std::unique_ptr<mirovan> ana = OpenSample("Normalize");
   if (!ana)
      return;
   mirovan &m = *ana;
   BareRead(); // both sides then find the file in the page cache

   // Every call of Normalize sits between two bare reads, and its ratio is
   // taken against their mean: a neighbour's load on the shared machine then
   // hits both sides of each ratio alike.
   const int rounds = 5;
   std::vector<Timing> bare, first, again;
   double bareGrowth = 0, normGrowth = 0;
   for (int r = 0; r < rounds; ++r) {
      ReloadMaps();
      double before = ResidentMB();
      ResetPeakMemory();
      const Timing b0 = Time(BareRead);
      bareGrowth = std::max(bareGrowth, PeakResidentMB() - before);

      before = ResidentMB();
      ResetPeakMemory();
      first.push_back(Time([&] { m.Normalize(); }));
      normGrowth = std::max(normGrowth, PeakResidentMB() - before);
      again.push_back(Time([&] { m.Normalize(); }));
      const Timing b1 = Time(BareRead);
      bare.push_back({0.5 * (b0.real + b1.real), 0.5 * (b0.cpu + b1.cpu)});
   }

   std::printf("\n");
   PrintRatio("Normalize, first call (converts the maps)", first, "bare read", bare, 1.10);
   PrintRatio("Normalize, later call (curve only)", again, "bare read", bare, 1.10);
   const double perPixel = 8.0 * Sample().nx * Sample().ny / (1024.0 * 1024.0);
   std::printf("memory: peak resident growth during Normalize %.1f MB, during the bare read %.1f MB "
               "(one double per pixel would be %.1f MB)\n",
               normGrowth, bareGrowth, perPixel);
}
