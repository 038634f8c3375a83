/*
 * Holds the settings of the timing program and the tools its sections share. BenchSetup fills
 * gOptions from the command line, and the sample, folder and section lookups read it, so it must
 * run before them. A sample request is answered from memory, then from files of an earlier run,
 * and only then by running rcsim; OpenSample wraps the result in a mirovan object. Timings are
 * taken by Time and compared round by round in PrintRatio, while the memory functions read the
 * figures of the process itself.
 */
#include "Bench.h"

#include "mirovan.h"

#include "TApplication.h"
#include "TROOT.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"
#include "TVirtualX.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <tuple>

namespace {

struct Options {
   int nx = 500, ny = 400, steps = 200;
   TString dir; // where samples are kept between runs
   TString bin; // the directory of this program, where rcsim is built too
   TString only; // the one section to run; empty for all
} gOptions;

bool Exists(const TString &path)
{
   return !gSystem->AccessPathName(path); // AccessPathName is true when the path is missing
}

} // namespace

void BenchSetup(int argc, char **argv)
{
   Options &o = gOptions;
   o.bin = gSystem->GetDirName(argv[0]);
   o.dir = o.bin + "/../bench-sample";
   bool window = false;
   for (int i = 1; i < argc; ++i) {
      const TString key = argv[i];
      // False for the last argument, so a trailing "--nx" without its number falls through to the
      // usage message and exit code 2.
      const bool valued = i + 1 < argc;
      if (key == "--window")
         window = true;
      else if (key == "--nx" && valued)
         o.nx = std::atoi(argv[++i]);
      else if (key == "--ny" && valued)
         o.ny = std::atoi(argv[++i]);
      else if (key == "--steps" && valued)
         o.steps = std::atoi(argv[++i]);
      else if (key == "--dir" && valued)
         o.dir = argv[++i];
      else if (key == "--only" && valued)
         o.only = argv[++i];
      else {
         std::fprintf(stderr, "usage: mirovan_bench [--nx N] [--ny N] [--steps N] [--dir DIR] "
                              "[--only normalize|picker|frames|run|fit|beamline] [--window]\n");
         std::exit(2);
      }
   }
   // --window: the canvases are real windows on $DISPLAY (X11), as at the
   // prompt; else everything is drawn in batch.
   if (window) {
      if (!gSystem->Getenv("DISPLAY")) {
         std::fprintf(stderr, "mirovan_bench: --window needs a display ($DISPLAY is not set)\n");
         std::exit(2);
      }
      new TApplication("mirovan_bench", nullptr, nullptr); // loads ROOT's X11 graphics
      // ROOT falls back to batch mode by itself when the display cannot be opened, so the flag is
      // how that failure shows here.
      if (gROOT->IsBatch()) {
         std::fprintf(stderr, "mirovan_bench: ROOT could not open the display %s\n", gSystem->Getenv("DISPLAY"));
         std::exit(2);
      }
   } else {
      gROOT->SetBatch(true);
   }
   gSystem->mkdir(o.dir, true);
}

void BenchSync()
{
   if (!gROOT->IsBatch())
      gVirtualX->Update(1);
}

bool BenchWanted(const char *section)
{
   return gOptions.only.IsNull() || gOptions.only == section;
}

TString BenchFolder()
{
   return gOptions.dir;
}

TString BenchBin()
{
   return gOptions.bin;
}

const BenchSample &Sample()
{
   return SampleOf(gOptions.nx, gOptions.ny, gOptions.steps);
}

const BenchSample &SampleOf(int nx, int ny, int steps)
{
   // Callers keep references into this map across later calls; std::map never moves its elements,
   // which a vector would do on growing.
   static std::map<std::tuple<int, int, int>, BenchSample> samples;
   auto found = samples.find({nx, ny, steps});
   if (found != samples.end())
      return found->second;
   const Options &o = gOptions;
   BenchSample s;
   s.nx = nx;
   s.ny = ny;
   s.steps = steps;
   // The name carries only the size, e.g. rcsim_500x400x200. After a change of the seed, the scan
   // number or rcsim itself, delete the old files or they will be reused.
   const TString stem = TString::Format("%s/rcsim_%dx%dx%d", o.dir.Data(), s.nx, s.ny, s.steps);
   s.root = (stem + ".root").Data();
   s.log = (stem + ".log").Data();
   if (Exists(s.root.c_str()) && Exists(s.log.c_str())) {
      std::printf("sample: reusing %s\n", s.root.c_str());
   } else {
      const TString cmd =
         TString::Format("%s/rcsim --out %s --nx %d --ny %d --steps %d --seed 1 --scan %d --threads %u", o.bin.Data(),
                         stem.Data(), s.nx, s.ny, s.steps, s.scan, std::max(1u, std::thread::hardware_concurrency()));
      std::printf("sample: %s\n", cmd.Data());
      // Flushed so that the command appears before the output of the child process.
      std::fflush(stdout);
      if (gSystem->Exec(cmd) != 0) {
         std::fprintf(stderr, "mirovan_bench: rcsim failed\n");
         std::exit(1);
      }
   }
   return samples[{nx, ny, steps}] = s;
}

std::unique_ptr<mirovan> OpenSample(const char *section)
{
   return OpenSample(section, Sample());
}

std::unique_ptr<mirovan> OpenSample(const char *section, const BenchSample &s)
{
   std::printf("\n== %s: %d x %d pixels, %d steps\n", section, s.nx, s.ny, s.steps);
   auto m = std::make_unique<mirovan>("bench", s.scan, s.root.c_str(), s.log.c_str());
   // fTree is a static member, so it is tested after the constructor has run; a null tree means
   // the sample did not open.
   if (!mirovan::fTree)
      m.reset();
   return m;
}

Timing Time(const std::function<void()> &f)
{
   TStopwatch watch;
   watch.Start();
   f();
   watch.Stop();
   // The processor time adds up all threads of the process, so it can exceed the wall time.
   return {watch.RealTime(), watch.CpuTime()};
}

// Sorts its own copy, so the caller's rounds keep their order. Needs at least one value. An even
// count averages the middle two: {3, 1, 2, 10} gives 0.5 * (2 + 3) = 2.5.
double MedianOf(std::vector<double> v)
{
   std::sort(v.begin(), v.end());
   const size_t n = v.size();
   return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void PrintRatio(const char *what, const std::vector<Timing> &t, const char *base, const std::vector<Timing> &b,
                double target)
{
   std::vector<double> tr, br, wall, cpu;
   // Rounds without a partner are dropped, and at least one pair is needed. The ratio is not that
   // of the medians: 1, 4, 3 s against 2, 2, 3 s gives 0.5, 2, 1, so a median of 1, though the
   // medians are 3 and 2.
   for (size_t r = 0; r < t.size() && r < b.size(); ++r) {
      tr.push_back(t[r].real);
      br.push_back(b[r].real);
      wall.push_back(t[r].real / b[r].real);
      cpu.push_back(t[r].cpu / b[r].cpu);
   }
   const double ratio = MedianOf(wall);
   const double fastT = *std::min_element(tr.begin(), tr.end()), fastB = *std::min_element(br.begin(), br.end());
   const TString goal =
      target > 0 ? TString::Format("; target <= %.2f%s", target, ratio <= target ? "" : "   ABOVE TARGET") : TString();
   std::printf("%s against %s, %zu rounds:\n"
               "   median %.3f s / %.3f s, ratio %.3f (processor time %.3f); fastest %.3f s / %.3f s = %.3f%s\n",
               what, base, tr.size(), MedianOf(tr), MedianOf(br), ratio, MedianOf(cpu), fastT, fastB, fastT / fastB,
               goal.Data());
   std::fflush(stdout);
}

void PrintRatioMs(const char *what, double seconds, const char *base, double baseSeconds, double target)
{
   const double ratio = seconds / baseSeconds;
   std::printf("%s: %.2f ms   %s: %.2f ms   ratio %.2f (target <= %.2f)%s\n", what, 1e3 * seconds, base,
               1e3 * baseSeconds, ratio, target, ratio <= target ? "" : "   ABOVE TARGET");
   std::fflush(stdout);
}

double ResidentMB()
{
   ProcInfo_t info;
   gSystem->GetProcInfo(&info);
   return info.fMemResident / 1024.0;
}

double PeakResidentMB()
{
   std::ifstream status("/proc/self/status");
   TString line;
   // The kernel gives the peak in kB after a six-character label: 204800 kB becomes 200 MB.
   // Without that line the current resident size stands in.
   while (line.ReadLine(status))
      if (line.BeginsWith("VmHWM:"))
         return TString(line(6, line.Length())).Atof() / 1024.0;
   return ResidentMB();
}

void ResetPeakMemory()
{
   // Writing 5 makes Linux lower the recorded peak to the current resident size; if the file
   // cannot be opened, the old peak stays and no error is reported.
   std::ofstream("/proc/self/clear_refs") << "5";
}
