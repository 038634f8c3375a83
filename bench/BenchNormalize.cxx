// Normalize against a bare read of every entry of the same tree. Normalize is
// one sequential pass: its only extra work per pixel is one multiply-add per
// bin and the map conversion, so it should cost at most 10 % more.
#include "Bench.h"

#include "mirovan.h"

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

// The timing of median wall-clock time, and separately of median processor time.
Timing Median(std::vector<Timing> v)
{
   Timing m;
   std::sort(v.begin(), v.end(), [](const Timing &a, const Timing &b) { return a.real < b.real; });
   m.real = v[v.size() / 2].real;
   std::sort(v.begin(), v.end(), [](const Timing &a, const Timing &b) { return a.cpu < b.cpu; });
   m.cpu = v[v.size() / 2].cpu;
   return m;
}

} // namespace

void BenchNormalize()
{
   const BenchSample &s = Sample();
   std::printf("\n== Normalize: %d x %d pixels, %d steps (%s sample)\n", s.nx, s.ny, s.steps,
               s.generated ? "rcsim" : "plain");
   mirovan m("bench", s.scan, s.root.c_str(), s.log.c_str());
   if (!mirovan::fTree)
      return;
   BareRead(); // both sides then find the file in the page cache

   // Alternate, so that a neighbour's load on the shared machine hits both.
   const int rounds = 5;
   std::vector<Timing> bare, first, again;
   double bareGrowth = 0, normGrowth = 0;
   for (int r = 0; r < rounds; ++r) {
      ReloadMaps();
      double before = ResidentMB();
      ResetPeakMemory();
      bare.push_back(Time(BareRead));
      bareGrowth = std::max(bareGrowth, PeakResidentMB() - before);

      before = ResidentMB();
      ResetPeakMemory();
      first.push_back(Time([&] { m.Normalize(); }));
      normGrowth = std::max(normGrowth, PeakResidentMB() - before);
      again.push_back(Time([&] { m.Normalize(); }));
   }

   std::printf("\nmedians of %d rounds\n", rounds);
   PrintRatio("Normalize, first call (converts the maps)", Median(first), "bare read", Median(bare), 1.10);
   PrintRatio("Normalize, later call (curve only)", Median(again), "bare read", Median(bare), 1.10);
   const double perPixel = 8.0 * s.nx * s.ny / (1024.0 * 1024.0);
   std::printf("memory: peak resident growth during Normalize %.1f MB, during the bare read %.1f MB "
               "(one double per pixel would be %.1f MB)\n",
               normGrowth, bareGrowth, perPixel);
}
