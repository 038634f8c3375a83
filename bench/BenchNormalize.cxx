// Normalize against a bare read of every entry of the same tree, on the
// calling thread alone (implicit multithreading off, the default) and shared
// by 1, 2, 4 and 8 readers (ROOT::EnableImplicitMT(n) before the call).
//
// First on a matrix of trees written the way others write them (a plain ROOT
// macro with TH1::AddDirectory on and ROOT's default settings: as is, with
// Sumw2, with ZSTD, LZ4 or no compression, with the fit of every curve stored
// beside it) and on rcsim's own: 8 readers should take at most 0.25 of the
// single-thread bare read of the same file and 4 at most 0.4, and the picker's
// compact copy the same. For the tree with stored functions the baseline is
// also the bare read of the same curves without them: one thread at most 1.2
// of it, 8 readers at most 0.3. Then rcsim's tree on a larger camera.
//
// Alone it is one sequential pass whose only extra work per pixel is one
// multiply-add per bin and the map conversion: at most 10 % more than the
// bare read.
#include "Bench.h"

#include "Internal.h"
#include "TCurveStore.h"
#include "mirovan.h"

#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TROOT.h"
#include "TSystem.h"
#include "TTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The maps Normalize converts: the eight, and hfwhm and hsum where the file has them.
const char *const kMaps[] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak", "hfwhm", "hsum"};

// Fresh maps in pixel units, read again from the file, so that every timed
// call is a first, converting one.
void ReloadMaps()
{
   for (const char *name : kMaps) {
      delete mirovan::fFile->FindObject(name);
      if (mirovan::fFile->GetKey(name))
         mirovan::fFile->Get(name);
   }
}

void BareRead()
{
   const Long64_t n = mirovan::fTree->GetEntries();
   for (Long64_t k = 0; k < n; ++k)
      mirovan::fTree->GetEntry(k);
}

// The bare read of another file: a plain TH1D, as a user's loop reads it.
void BareReadOf(const std::string &path)
{
   TDirectory::TContext keep; // the analysis file stays the current directory
   std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
   auto *tree = file->Get<TTree>("rctree");
   TH1D *h = nullptr;
   tree->SetBranchAddress("rchist", &h);
   for (Long64_t k = 0; k < tree->GetEntries(); ++k)
      tree->GetEntry(k);
   tree->ResetBranchAddresses();
   delete h;
}

// A file of the matrix, written on first use by the macro of the tests with
// the same curves in every layout, and kept with the samples.
std::string Foreign(const BenchSample &s, const char *layout)
{
   const TString path =
      TString::Format("%s/foreign_%s_%dx%dx%d.root", BenchFolder().Data(), layout, s.nx, s.ny, s.steps);
   if (gSystem->AccessPathName(path)) {
      const TString part = path + ".part";
      const TString cmd = TString::Format("%s/root -b -l -n -q '%s/tests/macros/foreign.C(\"%s\", %d, %d, %d, "
                                          "\"%s\")' >/dev/null && mv %s %s",
                                          TROOT::GetBinDir().Data(), MIROVAN_SOURCE_DIR, part.Data(), s.nx, s.ny,
                                          s.steps, layout, part.Data(), path.Data());
      std::printf("sample: %s tree by a plain macro\n", layout);
      std::fflush(stdout);
      if (gSystem->Exec(cmd) != 0) {
         std::fprintf(stderr, "mirovan_bench: writing %s failed\n", path.Data());
         return "";
      }
   }
   return path.Data();
}

struct Cell {
   Cell(const char *w, int r, bool c, double goal) : what(w), readers(r), copy(c), target(goal) {}
   const char *what;
   int readers; // 0: implicit multithreading off
   bool copy;   // the picker's compact copy instead of Normalize
   double target;
   std::vector<double> ratio, plainRatio; // per round: against the file's bare read, the plain file's
   double fraction = 0;                    // the copy's bytes over the unpacked curves
};

void PrintCell(const char *layout, const Cell &c, bool plainToo)
{
   const auto lo = std::min_element(c.ratio.begin(), c.ratio.end());
   const auto hi = std::max_element(c.ratio.begin(), c.ratio.end());
   const double median = MedianOf(c.ratio);
   std::printf("  %-6s %-22s %.3f (%.3f-%.3f)", layout, c.what, median, *lo, *hi);
   double shown = median;
   if (plainToo) {
      shown = MedianOf(c.plainRatio);
      std::printf("   without functions: %.3f (%.3f-%.3f)", shown,
                  *std::min_element(c.plainRatio.begin(), c.plainRatio.end()),
                  *std::max_element(c.plainRatio.begin(), c.plainRatio.end()));
   }
   if (c.copy)
      std::printf("   copy %.3f of the curves", c.fraction);
   if (c.target > 0)
      std::printf("   target <= %.2f%s", c.target, shown <= c.target ? "" : "   ABOVE TARGET");
   std::printf("\n");
   std::fflush(stdout);
}

// Every layout: the rounds take turns between a bare read, each cell, and a
// bare read again; ratios are to the mean of the two bare reads.
void BenchMatrix(const BenchSample &s)
{
   std::printf("\n== Normalize and the compact copy on trees written by others: %d x %d pixels, %d steps\n"
               "   ratio to the single-thread bare read of the same file, median (lowest-highest) of %d rounds\n",
               s.nx, s.ny, s.steps, 3);
   const char *layouts[] = {"plain", "sumw2", "zstd", "lz4", "none", "fit", "rcsim"};
   std::string plain;
   for (const char *layout : layouts) {
      const bool own = std::string(layout) == "rcsim";
      const std::string path = own ? s.root : Foreign(s, layout);
      if (path.empty())
         continue;
      if (std::string(layout) == "plain")
         plain = path;
      const bool fit = std::string(layout) == "fit";
      auto ana = std::make_unique<mirovan>("bench", s.scan, path.c_str(), s.log.c_str());
      if (!mirovan::fTree)
         continue;
      std::vector<Cell> cells = {
         {"Normalize alone", 0, false, fit ? 1.2 : 0},
         {"Normalize, 1 reader", 1, false, 0},
         {"Normalize, 2 readers", 2, false, 0},
         {"Normalize, 4 readers", 4, false, fit ? 0 : 0.4},
         {"Normalize, 8 readers", 8, false, fit ? 0.3 : 0.25},
         {"copy, 4 readers", 4, true, fit ? 0 : 0.4},
         {"copy, 8 readers", 8, true, fit ? 0.3 : 0.25},
      };
      BareRead(); // the file into the page cache
      for (int r = 0; r < 3; ++r) {
         const double b0 = Time(BareRead).real;
         const double p0 = fit ? Time([&] { BareReadOf(plain); }).real : 0;
         std::vector<double> t;
         for (Cell &c : cells) {
            ReloadMaps();
            if (c.readers > 0)
               ROOT::EnableImplicitMT(c.readers);
            if (c.copy) {
               TString why;
               std::unique_ptr<TCurveStore> store;
               t.push_back(Time([&] {
                              store = TCurveStore::Build(path.c_str(), mirovan::fTree->GetEntries(),
                                                         mirovan_internal::ReaderCount(mirovan::fTree->GetEntries()),
                                                         why);
                           }).real);
               if (store)
                  c.fraction = static_cast<double>(store->Bytes()) / store->UnpackedBytes();
            } else {
               t.push_back(Time([&] { ana->Normalize(); }).real);
            }
            if (c.readers > 0)
               ROOT::DisableImplicitMT();
         }
         const double b1 = Time(BareRead).real;
         const double p1 = fit ? Time([&] { BareReadOf(plain); }).real : 0;
         for (size_t k = 0; k < cells.size(); ++k) {
            cells[k].ratio.push_back(t[k] / (0.5 * (b0 + b1)));
            if (fit)
               cells[k].plainRatio.push_back(t[k] / (0.5 * (p0 + p1)));
         }
         if (r == 0) {
            double load[3] = {-1, -1, -1}; // the machine is shared: what else ran
            getloadavg(load, 3);
            std::printf("  %-6s bare read %.3f s%s; load average %.1f %.1f %.1f\n", layout, 0.5 * (b0 + b1),
                        fit ? TString::Format(", of the same curves without functions %.3f s", 0.5 * (p0 + p1)).Data()
                            : "",
                        load[0], load[1], load[2]);
         }
      }
      for (const Cell &c : cells)
         PrintCell(layout, c, fit);
   }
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
   BenchMatrix(given);
   BenchNormalizeOn(given);
   if (given.nx * given.ny < 1000 * 1000)
      BenchNormalizeOn(SampleOf(1000, 1000, given.steps));
}
