// Normalize against a bare read of every entry of the same tree, on the
// calling thread alone (implicit multithreading off, the default) and shared
// by 1, 2, 4 and 8 readers (ROOT::EnableImplicitMT(n) before the call), on two
// camera sizes. Alone it is one sequential pass whose only extra work per pixel
// is one multiply-add per bin and the map conversion: at most 10 % more than
// the bare read. Shared, the readers each open the file themselves: 8 of them
// should take at most 0.3 of the bare read and 4 at most 0.5.
#include "Bench.h"

#include "mirovan.h"

#include "TFile.h"
#include "TROOT.h"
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

struct Series {
   Series(const char *w, int r, double goal, bool later = false) : what(w), readers(r), target(goal), again(later) {}
   const char *what;
   int readers; // 0: implicit multithreading off
   double target;
   bool again; // a later call, on converted maps
   std::vector<Timing> t;
   double growth = 0; // peak resident growth, MB
};

void BenchNormalizeOn(const BenchSample &s)
{
   std::unique_ptr<mirovan> ana = OpenSample("Normalize", s);
   if (!ana)
      return;
   mirovan &m = *ana;
   BareRead(); // every side then finds the file in the page cache

   std::vector<Series> series = {
      {"Normalize alone, first call (converts the maps)", 0, 1.10},
      {"Normalize alone, later call (curve only)", 0, 1.10, true},
      {"Normalize, 1 reader", 1, 0},
      {"Normalize, 2 readers", 2, 0},
      {"Normalize, 4 readers", 4, 0.5},
      {"Normalize, 8 readers", 8, 0.3},
   };
   // Each round times every series between two bare reads, and each ratio is
   // taken against their mean: a neighbour's load on the shared machine then
   // hits both sides of a ratio alike.
   const int rounds = s.nx * s.ny > 400000 ? 3 : 5;
   std::vector<Timing> bare;
   double bareGrowth = 0;
   for (int r = 0; r < rounds; ++r) {
      double before = ResidentMB();
      ResetPeakMemory();
      const Timing b0 = Time(BareRead);
      bareGrowth = std::max(bareGrowth, PeakResidentMB() - before);
      for (Series &x : series) {
         if (!x.again)
            ReloadMaps();
         if (x.readers > 0)
            ROOT::EnableImplicitMT(x.readers);
         before = ResidentMB();
         ResetPeakMemory();
         x.t.push_back(Time([&] { m.Normalize(); }));
         x.growth = std::max(x.growth, PeakResidentMB() - before);
         if (x.readers > 0)
            ROOT::DisableImplicitMT();
      }
      const Timing b1 = Time(BareRead);
      bare.push_back({0.5 * (b0.real + b1.real), 0.5 * (b0.cpu + b1.cpu)});
   }

   std::printf("\n");
   for (const Series &x : series)
      PrintRatio(x.what, x.t, "single-thread bare read", bare, x.target);
   const double perPixel = 8.0 * s.nx * s.ny / (1024.0 * 1024.0);
   std::printf("memory, peak resident growth: bare read %.1f MB", bareGrowth);
   for (const Series &x : series)
      if (!x.again)
         std::printf("; %s %.1f MB",
                     x.readers ? TString::Format("%d reader%s", x.readers, x.readers > 1 ? "s" : "").Data() : "alone",
                     x.growth);
   std::printf(" (one double per pixel would be %.1f MB)\n", perPixel);
   std::fflush(stdout);
}

} // namespace

void BenchNormalize()
{
   const BenchSample &given = Sample();
   BenchNormalizeOn(given);
   if (given.nx * given.ny < 1000 * 1000)
      BenchNormalizeOn(SampleOf(1000, 1000, given.steps));
}
