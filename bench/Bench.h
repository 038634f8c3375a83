// Shared pieces of the timing program: the sample every section works on, a
// wall-clock timer, resident memory, and the line that reports a ratio.
#ifndef MIROVAN_BENCH_H
#define MIROVAN_BENCH_H

#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TMath.h"
#include "TRandom3.h"
#include "TROOT.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"
#include "TTree.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct BenchSample {
   std::string root; // STEM.root: tree rctree and the eight maps in pixel units
   std::string log;  // STEM.log: the scan log
   int scan = 12;
   int nx = 500, ny = 400, steps = 200;
   bool generated = false; // made by rcsim, else the plain stand-in written here
};

namespace bench_detail {

struct Options {
   int nx = 500, ny = 400, steps = 200;
   TString dir;     // where samples are kept between runs
   TString bin;     // the directory of this program, where rcsim is built too
};

inline Options &Opts()
{
   static Options options;
   return options;
}

inline bool Exists(const TString &path)
{
   return !gSystem->AccessPathName(path); // AccessPathName is true when the path is missing
}

// A sample of the layout the library expects when rcsim is not there: a
// Gaussian peak per pixel on a Poisson baseline with a row tilt, and maps
// holding the true parameters, angles in rocking steps.
inline void WritePlain(const BenchSample &s)
{
   TDirectory::TContext keep;
   std::unique_ptr<TFile> file(TFile::Open(s.root.c_str(), "RECREATE"));
   TTree *tree = new TTree("rctree", "pixel rocking curves");
   auto *curve = new TH1D("rc", "pixel rocking curve", s.steps, 0, s.steps);
   curve->SetDirectory(nullptr);
   tree->Branch("rchist", &curve);
   const char *names[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
   TH2D *maps[8];
   for (int m = 0; m < 8; ++m)
      maps[m] = new TH2D(names[m], names[m], s.nx, 0, s.nx, s.ny, 0, s.ny);
   TRandom3 rnd(1);
   const double u = 0.5, rowMM = 0.009 * 1.06;
   for (int iy = 1; iy <= s.ny; ++iy) {
      const double tilt = -20.5 * (iy - (s.ny >> 1)) * rowMM / u; // removed by the row shift
      for (int ix = 1; ix <= s.nx; ++ix) {
         const double mu = 0.5 * s.steps + 0.02 * (ix - s.nx / 2) + tilt, sigma = 3.0, amp = 400, base = 20;
         for (int b = 1; b <= s.steps; ++b) {
            const double x = b - 0.5;
            curve->SetBinContent(b, rnd.Poisson(base + amp * TMath::Gaus(x, mu, sigma)));
         }
         curve->ResetStats();
         tree->Fill();
         const double v[8] = {base,           amp, mu, sigma, curve->GetMean(), curve->GetStdDev(),
                              curve->GetMaximum(), curve->GetBinCenter(curve->GetMaximumBin())};
         for (int m = 0; m < 8; ++m)
            maps[m]->SetBinContent(ix, iy, v[m]);
      }
   }
   tree->Write();
   for (TH2D *map : maps)
      map->Write();
   file->Close();
   delete curve;
   // 0.5 urad per step over the scan.
   const double degrees = s.steps * u * 1e-6 / TMath::DegToRad();
   std::ofstream(s.log) << "#F plain bench sample\n\n#S " << s.scan << " ascan th 10 " << TString::Format("%.9f", 10 + degrees)
                        << " " << s.steps << " 1\n#N 1\n#L th det\n";
}

} // namespace bench_detail

// Reads the command line once, before any section:
//   mirovan_bench [--nx 500] [--ny 400] [--steps 200] [--dir DIR]
// DIR (default: bench-sample beside the program's bin/ directory) keeps the
// samples between runs.
inline void BenchSetup(int argc, char **argv)
{
   gROOT->SetBatch(true);
   auto &o = bench_detail::Opts();
   o.bin = gSystem->GetDirName(argv[0]);
   o.dir = o.bin + "/../bench-sample";
   for (int i = 1; i + 1 < argc; i += 2) {
      const TString key = argv[i];
      if (key == "--nx")
         o.nx = std::atoi(argv[i + 1]);
      else if (key == "--ny")
         o.ny = std::atoi(argv[i + 1]);
      else if (key == "--steps")
         o.steps = std::atoi(argv[i + 1]);
      else if (key == "--dir")
         o.dir = argv[i + 1];
      else {
         std::fprintf(stderr, "usage: mirovan_bench [--nx N] [--ny N] [--steps N] [--dir DIR]\n");
         std::exit(2);
      }
   }
   gSystem->mkdir(o.dir, true);
}

// The sample, generated with rcsim on first use (or a plain one written here
// when rcsim is not built) and reused by later runs.
inline const BenchSample &Sample()
{
   static BenchSample s;
   static bool ready = false;
   if (ready)
      return s;
   const auto &o = bench_detail::Opts();
   s.nx = o.nx;
   s.ny = o.ny;
   s.steps = o.steps;
   const TString rcsim = o.bin + "/rcsim";
   s.generated = bench_detail::Exists(rcsim);
   const TString stem =
      TString::Format("%s/%s_%dx%dx%d", o.dir.Data(), s.generated ? "rcsim" : "plain", s.nx, s.ny, s.steps);
   s.root = (stem + ".root").Data();
   s.log = (stem + ".log").Data();
   if (bench_detail::Exists(s.root.c_str()) && bench_detail::Exists(s.log.c_str())) {
      std::printf("sample: reusing %s\n", s.root.c_str());
   } else if (s.generated) {
      const TString cmd = TString::Format("%s --out %s --nx %d --ny %d --steps %d --seed 1 --scan %d", rcsim.Data(),
                                          stem.Data(), s.nx, s.ny, s.steps, s.scan);
      std::printf("sample: %s\n", cmd.Data());
      std::fflush(stdout);
      if (gSystem->Exec(cmd) != 0) {
         std::fprintf(stderr, "mirovan_bench: rcsim failed\n");
         std::exit(1);
      }
   } else {
      std::printf("sample: rcsim is not built; writing a plain sample %s\n", s.root.c_str());
      std::fflush(stdout);
      bench_detail::WritePlain(s);
   }
   ready = true;
   return s;
}

// Wall-clock seconds taken by f.
inline double Seconds(const std::function<void()> &f)
{
   TStopwatch watch;
   watch.Start();
   f();
   watch.Stop();
   return watch.RealTime();
}

// Seconds taken by f: wall clock, and processor time of this process (less
// disturbed by other work on a shared machine).
struct Timing {
   double real = 0, cpu = 0;
};

inline Timing Time(const std::function<void()> &f)
{
   TStopwatch watch;
   watch.Start();
   f();
   watch.Stop();
   return {watch.RealTime(), watch.CpuTime()};
}

namespace bench_detail {

inline double MedianOf(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   const size_t n = v.size();
   return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace bench_detail

// Prints how an operation compares with its baseline over rounds: t[r] and
// b[r] were measured next to each other, so a neighbour's load on the shared
// machine hits both alike and the median of the per-round ratios is the
// figure to go by (wall clock, then processor time); the ratio of the fastest
// rounds is the one least disturbed.
inline void PrintRatio(const char *what, const std::vector<Timing> &t, const char *base, const std::vector<Timing> &b,
                       double target)
{
   using bench_detail::MedianOf;
   std::vector<double> tr, br, wall, cpu;
   for (size_t r = 0; r < t.size() && r < b.size(); ++r) {
      tr.push_back(t[r].real);
      br.push_back(b[r].real);
      wall.push_back(t[r].real / b[r].real);
      cpu.push_back(t[r].cpu / b[r].cpu);
   }
   const double ratio = MedianOf(wall);
   const double fastT = *std::min_element(tr.begin(), tr.end()), fastB = *std::min_element(br.begin(), br.end());
   std::printf("%s against %s, %zu rounds:\n"
               "   median %.3f s / %.3f s, ratio %.3f (processor time %.3f); fastest %.3f s / %.3f s = %.3f; "
               "target <= %.2f%s\n",
               what, base, tr.size(), MedianOf(tr), MedianOf(br), ratio, MedianOf(cpu), fastT, fastB, fastT / fastB,
               target, ratio <= target ? "" : "   ABOVE TARGET");
   std::fflush(stdout);
}

// Resident memory of this process in MB.
inline double ResidentMB()
{
   ProcInfo_t info;
   gSystem->GetProcInfo(&info);
   return info.fMemResident / 1024.0;
}

// Peak resident memory in MB since the last ResetPeakMemory() (Linux).
inline double PeakResidentMB()
{
   std::ifstream status("/proc/self/status");
   TString line;
   while (line.ReadLine(status))
      if (line.BeginsWith("VmHWM:"))
         return TString(line(6, line.Length())).Atof() / 1024.0;
   return ResidentMB();
}

inline void ResetPeakMemory()
{
   std::ofstream("/proc/self/clear_refs") << "5";
}

#endif
