// Reading camera frames: rcfit's reading and regrouping of an HDF5 stack into
// pixel curves, block by block, against a bare H5Dread of the whole dataset
// into memory with the same library (target: at most 1.3 times), for chunks
// of bands of rows and for chunks of whole frames (regrouped through a scratch
// file first); the fit per pixel on 1 and 4 threads; the whole rcfit run per
// pixel on beamline-like frames against a compiled Gauss-Newton fit, and its
// scaling on 1, 2, 4 and 8 threads (section run); and the peak memory of
// the pass for a 256-row and a 2048-row stack of the same width, in both
// layouts, which must not grow with the rows.
//
// The stacks are rcsim's (1024 columns, 150 steps, uint16, gzip), chunked by
// bands of 32 rows and by whole frames, generated once into the sample folder.
#include "Bench.h"

#include "TAnalysisFile.h"
#include "TBlockFit.h"
#include "TCurveReader.h"
#include "THdf5Scan.h"

#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"

#include <hdf5.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>

namespace {

const int kColumns = 1024, kSteps = 150;

// An rcsim stack of frames alone, of rcsim's camera or another (--camera);
// made on first use.
TString Stack(int rows, int chunkRows, const char *camera = nullptr)
{
   const TString stem = TString::Format("%s/frames_%dx%dx%d_%s%s%s", BenchFolder().Data(), kColumns, rows, kSteps,
                                        chunkRows ? TString::Format("bands%d", chunkRows).Data() : "frames",
                                        camera ? "_" : "", camera ? camera : "");
   if (gSystem->AccessPathName(stem + ".h5")) {
      const TString cmd = TString::Format("%s/rcsim --out %s --nx %d --ny %d --steps %d --no-fit --frames hdf5 "
                                          "--compression gzip --chunk-rows %d%s%s",
                                          BenchBin().Data(), stem.Data(), kColumns, rows, kSteps, chunkRows,
                                          camera ? " --camera " : "", camera ? camera : "");
      std::printf("sample: %s\n", cmd.Data());
      std::fflush(stdout);
      if (gSystem->Exec(cmd) != 0) {
         std::fprintf(stderr, "mirovan_bench: rcsim failed\n");
         std::exit(1);
      }
   }
   return stem + ".h5";
}

// The baseline: the whole dataset in one H5Dread, in its own type.
void BareRead(const TString &file, std::vector<unsigned short> &all)
{
   hid_t f = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT);
   hid_t d = H5Dopen2(f, "/12.1/instrument/camera/data", H5P_DEFAULT);
   hid_t space = H5Dget_space(d);
   all.resize(H5Sget_simple_extent_npoints(space));
   H5Dread(d, H5T_NATIVE_UINT16, H5S_ALL, H5S_ALL, H5P_DEFAULT, all.data());
   H5Sclose(space);
   H5Dclose(d);
   H5Fclose(f);
}

// rcfit's reading: every block of the frame, read and regrouped into curves
// (after the frames are regrouped by rows, when the file stores them whole).
// With `regroup` false, only the blocks' reads.
void ReaderPass(const TString &file, int blockRows, bool regroup)
{
   THdf5Scan scan;
   if (!scan.Open(file, -1, "", "")) {
      std::fprintf(stderr, "mirovan_bench: %s\n", scan.GetError().Data());
      std::exit(1);
   }
   const int nx = scan.GetColumns(), ny = scan.GetRows();
   TCurveReader reader(scan, 0, nx - 1, 0, ny - 1, false);
   if (!reader.Prepare(blockRows, BenchFolder())) {
      std::fprintf(stderr, "mirovan_bench: %s\n", reader.GetError().Data());
      std::exit(1);
   }
   std::vector<double> curves(std::size_t(blockRows) * nx * kSteps);
   std::vector<unsigned short> raw(std::size_t(blockRows) * nx * kSteps);
   for (int row0 = 1; row0 <= ny; row0 += blockRows) {
      const int rows = std::min(blockRows, ny - row0 + 1);
      if (regroup)
         reader.Read(row0, rows, curves.data(), nullptr);
      else
         scan.Read(ny - row0 - rows + 1, rows, 0, nx, raw.data());
   }
}

int DefaultBlockRows(const TString &file)
{
   THdf5Scan scan;
   scan.Open(file, -1, "", "");
   return TCurveReader::BlockRows(scan, scan.GetColumns(), scan.GetRows(), false);
}

// Target: 1.3 times the bare read, whatever the chunks.
void ReadingAgainstBare(const char *what, const TString &file, int blockRows)
{
   const int blocks = (kColumns + blockRows - 1) / blockRows;
   const double target = 1.30;
   const double pixels = double(kColumns) * kColumns;
   std::vector<unsigned short> all;
   BareRead(file, all); // both sides then find the file in the page cache
   std::vector<Timing> bare, read, regrouped;
   for (int r = 0; r < 5; ++r) {
      const Timing b0 = Time([&] { BareRead(file, all); });
      all = std::vector<unsigned short>();
      regrouped.push_back(Time([&] { ReaderPass(file, blockRows, true); }));
      read.push_back(Time([&] { ReaderPass(file, blockRows, false); }));
      const Timing b1 = Time([&] { BareRead(file, all); });
      all = std::vector<unsigned short>();
      bare.push_back({0.5 * (b0.real + b1.real), 0.5 * (b0.cpu + b1.cpu)});
   }
   std::printf("\n%s, %d blocks of %d rows:\n", what, blocks, blockRows);
   PrintRatio("reading + regrouping into curves", regrouped, "bare H5Dread of the dataset", bare, target);
   PrintRatio("reading alone (the blocks' H5Dread, or regrouping and the scratch file's reads)", read,
              "bare H5Dread of the dataset", bare, target);
   std::vector<double> t;
   for (const Timing &x : regrouped)
      t.push_back(x.real);
   std::vector<double> b;
   for (const Timing &x : bare)
      b.push_back(x.real);
   std::printf("   per pixel: reading + regrouping %.3f us, bare read %.3f us\n", 1e6 * MedianOf(t) / pixels,
               1e6 * MedianOf(b) / pixels);
}

// The fit per pixel over rows through the middle of the crystal, as rcfit runs it.
void FitPerPixel(const TString &file, int threads, int rows)
{
   THdf5Scan scan;
   scan.Open(file, -1, "", "");
   const int nx = scan.GetColumns(), y0 = scan.GetRows() / 2 - rows / 2;
   TCurveReader reader(scan, 0, nx - 1, y0, y0 + rows - 1, false);
   TBlockFit fit(nx, rows, kSteps, 4, threads, false);
   const Timing t = Time([&] {
      fit.Run([&](TBlockFit::TBlock &b) { return reader.Read(b.fRow0, b.fRows, b.fCounts.data(), nullptr); },
              [](const TBlockFit::TBlock &) { return true; });
   });
   std::printf("fit, %d thread%s, %d pixels: %.1f us per pixel (processor %.1f us); %s\n", threads,
               threads == 1 ? "" : "s", nx * rows, 1e6 * t.real / (nx * rows), 1e6 * t.cpu / (nx * rows),
               fit.Summary().Data());
   std::fflush(stdout);
}

// Peak resident growth of rcfit's pass without the fit: blocks read, regrouped
// and written to an analysis file, whose maps are then built and written.
double PassMemory(const TString &file)
{
   THdf5Scan scan;
   scan.Open(file, -1, "", "");
   const int nx = scan.GetColumns(), ny = scan.GetRows();
   const int blockRows = TCurveReader::BlockRows(scan, nx, ny, false);
   const double before = ResidentMB();
   ResetPeakMemory();
   {
      TCurveReader reader(scan, 0, nx - 1, 0, ny - 1, false);
      TAnalysisFile out(BenchFolder() + "/memory_pass", nx, ny, kSteps);
      out.Open(true);
      reader.Prepare(blockRows, BenchFolder());
      {
         TBlockFit::TBlock ring[3];
         for (TBlockFit::TBlock &b : ring) {
            b.fCounts.resize(std::size_t(blockRows) * nx * kSteps);
            b.fValues.resize(std::size_t(blockRows) * nx * TPixelFit::kNmaps);
            b.fOutcome.resize(std::size_t(blockRows) * nx);
         }
         for (int row0 = 1, k = 0; row0 <= ny; row0 += blockRows, k = (k + 1) % 3) {
            TBlockFit::TBlock &b = ring[k];
            b.fRow0 = row0;
            b.fRows = std::min(blockRows, ny - row0 + 1);
            reader.Read(b.fRow0, b.fRows, b.fCounts.data(), nullptr);
            out.Append(b);
         }
      }
      out.Commit();
   }
   return PeakResidentMB() - before;
}

// Processor seconds (user and system) of the ended children so far.
double ChildrenSeconds()
{
   struct rusage u;
   if (getrusage(RUSAGE_CHILDREN, &u) != 0)
      return 0;
   return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// rcfit itself, as a user runs it, into a new output (an earlier one is
// removed first, outside the time): its seconds by the wall clock, from the
// process start to its end; its processor seconds into `cpu` when given.
double RcfitRun(const TString &file, int threads, const char *roi = "", double *cpu = nullptr)
{
   const TString stem = BenchFolder() + "/whole_run";
   for (const char *ext : {".root", ".log", ".log.info"})
      gSystem->Unlink(stem + ext);
   const TString cmd = TString::Format("%s/rcfit --out %s --threads %d %s %s >/dev/null", BenchBin().Data(),
                                       stem.Data(), threads, roi, file.Data());
   const double before = ChildrenSeconds();
   TStopwatch watch;
   watch.Start();
   if (gSystem->Exec(cmd) != 0) {
      std::fprintf(stderr, "mirovan_bench: %s failed\n", cmd.Data());
      return -1;
   }
   const double wall = watch.RealTime();
   if (cpu)
      *cpu = ChildrenSeconds() - before;
   return wall;
}

// The Gauss-Newton baseline on the same curves as rcfit reads them: the first
// 8 rows of every 32 (a quarter of the pixels, spread over the whole map), one
// core; seconds per curve, the reading left out.
double BaselinePerCurve(const TString &file)
{
   THdf5Scan scan;
   scan.Open(file, -1, "", "");
   const int nx = scan.GetColumns(), ny = scan.GetRows(), band = 32;
   TCurveReader reader(scan, 0, nx - 1, 0, ny - 1, false);
   reader.Prepare(band, BenchFolder());
   std::vector<double> curves(std::size_t(band) * nx * kSteps);
   double seconds = 0;
   long count = 0;
   for (int row0 = 1; row0 <= ny; row0 += band) {
      const int rows = std::min(band, ny - row0 + 1), fitted = std::min(8, rows) * nx;
      reader.Read(row0, rows, curves.data(), nullptr);
      seconds += GaussNewtonSeconds(kSteps, fitted, curves.data());
      count += fitted;
   }
   return seconds / count;
}

// The machine's own scaling of pure computation: the Gauss-Newton baseline on
// the same curves, split over `threads` threads that share nothing but the
// curves; wall seconds. What it loses from 1 to 8 threads (cores slowing each
// other down) the whole run loses too.
double BareFitSeconds(const std::vector<double> &curves, int count, int threads)
{
   std::vector<std::thread> workers;
   const auto t0 = std::chrono::steady_clock::now();
   for (int k = 0; k < threads; ++k) {
      const int begin = count * k / threads, end = count * (k + 1) / threads;
      workers.emplace_back([&curves, begin, end] {
         GaussNewtonSeconds(kSteps, end - begin, curves.data() + std::size_t(begin) * kSteps);
      });
   }
   for (std::thread &w : workers)
      w.join();
   return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Curves for BareFitSeconds: `rows` rows through the middle of the crystal,
// as rcfit reads them.
std::vector<double> MiddleCurves(const TString &file, int rows)
{
   THdf5Scan scan;
   scan.Open(file, -1, "", "");
   const int nx = scan.GetColumns(), y0 = scan.GetRows() / 2;
   TCurveReader reader(scan, 0, nx - 1, y0, y0 + rows - 1, false);
   reader.Prepare(rows, BenchFolder());
   std::vector<double> curves(std::size_t(rows) * nx * kSteps);
   reader.Read(1, rows, curves.data(), nullptr);
   return curves;
}

// rcfit on one thread held to the core this program runs on (the child
// inherits the affinity): what the reading and writing beside the fit, on
// cores of their own, save a free one-thread run.
double RcfitOnOneCore(const TString &file)
{
   cpu_set_t all, one;
   if (sched_getaffinity(0, sizeof(all), &all) != 0)
      return -1;
   CPU_ZERO(&one);
   const int cpu = sched_getcpu();
   CPU_SET(cpu >= 0 ? cpu : 0, &one);
   if (sched_setaffinity(0, sizeof(one), &one) != 0)
      return -1;
   const double seconds = RcfitRun(file, 1);
   sched_setaffinity(0, sizeof(all), &all);
   return seconds;
}

double LoadAverage()
{
   double load[1] = {0};
   return getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

// The whole run on beamline-like frames: on one thread, its cost per pixel
// (the time less that of a run on one row, which is the fixed start: the
// process, ROOT, the input opened, the noise sampled, the output set up and
// put in place) against the compiled Gauss-Newton fit of the same curves on
// one core, target at most half; and its time on 1, 2, 4 and 8 threads, 8 at
// least 5 times faster than 1. Rounds take turns over all of them, so that a
// neighbour's load falls on each alike; medians of the rounds. The same on a
// scan of 512 rows, on 1 and 8 threads.
void BenchWholeRun()
{
   const int rows = 256, rounds = 5;
   // rcsim's beamline camera (sCMOS: counts in ADU on a pedestal, read noise,
   // spikes, stray light around the crystal, broad curves towards its edge).
   const TString file = Stack(rows, 32, "scmos");
   const double pixels = double(kColumns) * rows;
   const int threads[] = {1, 2, 4, 8};
   std::vector<double> t[4], cpu[4], one, base, oneCore, bare1, bare8;
   const double loadBefore = LoadAverage();
   RcfitRun(file, 8); // the stack into the page cache
   const int bareRows = 32;
   const std::vector<double> bareCurves = MiddleCurves(file, bareRows);
   for (int r = 0; r < rounds; ++r) {
      one.push_back(RcfitRun(file, 1, "--roi 0 1023 100 100"));
      double seconds = 0;
      t[0].push_back(RcfitRun(file, 1, "", &seconds));
      cpu[0].push_back(seconds);
      base.push_back(BaselinePerCurve(file)); // next to the one-thread run, which it is set against
      for (int k = 1; k < 4; ++k) {
         t[k].push_back(RcfitRun(file, threads[k], "", &seconds));
         cpu[k].push_back(seconds);
      }
      oneCore.push_back(RcfitOnOneCore(file));
      bare1.push_back(BareFitSeconds(bareCurves, bareRows * kColumns, 1));
      bare8.push_back(BareFitSeconds(bareCurves, bareRows * kColumns, 8));
   }
   const double start = MedianOf(one), gn = MedianOf(base);
   std::printf("\n== The whole rcfit run on beamline-like frames: %d x %d pixels, %d steps (rcsim --camera scmos, "
               "HDF5 bands of 32 rows, gzip), medians of %d rounds; load average %.1f before, %.1f after\n",
               kColumns, rows, kSteps, rounds, loadBefore, LoadAverage());
   std::printf("   a run on one row (the fixed start): %.3f s\n", start);
   // The ratios of each round, whose median is the figure to go by.
   std::vector<double> faster[4], against;
   for (int r = 0; r < rounds; ++r) {
      for (int k = 0; k < 4; ++k)
         faster[k].push_back(t[0][r] / t[k][r]);
      against.push_back((t[0][r] - one[r]) / pixels / base[r]);
   }
   for (int k = 0; k < 4; ++k) {
      const double tk = MedianOf(t[k]), x = MedianOf(faster[k]);
      // Processor time over wall time: the cores the run kept busy on the average
      // (the reading, the fit and the writing overlap, on one thread too).
      std::vector<double> busy;
      for (int r = 0; r < rounds; ++r)
         busy.push_back(cpu[k][r] / t[k][r]);
      std::printf("   %d thread%s: %.3f s (%.3f-%.3f), processor %.2f s (%.1f cores busy), %.2f us per pixel beyond the "
                  "start, %.2fx faster than 1 (rounds %.2f-%.2f)%s\n",
                  threads[k], threads[k] == 1 ? " " : "s", tk, *std::min_element(t[k].begin(), t[k].end()),
                  *std::max_element(t[k].begin(), t[k].end()), MedianOf(cpu[k]), MedianOf(busy),
                  1e6 * (tk - start) / pixels, x,
                  *std::min_element(faster[k].begin(), faster[k].end()),
                  *std::max_element(faster[k].begin(), faster[k].end()),
                  threads[k] == 8 ? (x >= 5 ? "; target >= 5" : "; target >= 5   BELOW TARGET") : "");
   }
   // What bounds the 8-thread figure, round by round: the one-thread run's
   // own overlap, what 8 threads of bare computation give on this machine,
   // and the figure were all beyond the fixed start to scale as that does.
   std::vector<double> eightVsCore, bareFaster, reach;
   for (int r = 0; r < rounds; ++r) {
      eightVsCore.push_back(oneCore[r] / t[3][r]);
      bareFaster.push_back(bare1[r] / bare8[r]);
      reach.push_back(t[0][r] / (one[r] + (t[0][r] - one[r]) / bareFaster[r]));
   }
   if (*std::min_element(oneCore.begin(), oneCore.end()) > 0)
      std::printf("   1 thread held to one core: %.3f s, so the free one-thread run is %.2fx faster than one core; "
                  "8 threads against it: %.2fx (rounds %.2f-%.2f)\n",
                  MedianOf(oneCore), MedianOf(oneCore) / MedianOf(t[0]), MedianOf(eightVsCore),
                  *std::min_element(eightVsCore.begin(), eightVsCore.end()),
                  *std::max_element(eightVsCore.begin(), eightVsCore.end()));
   std::printf("   the bare Gauss-Newton fit of %d curves, split over 8 threads that share nothing: %.2fx faster than on "
               "1 (rounds %.2f-%.2f; 1 thread %.3f-%.3f s, 8 threads %.3f-%.3f s), what 8 threads of pure computation "
               "give on this machine\n",
               bareRows * kColumns, MedianOf(bareFaster), *std::min_element(bareFaster.begin(), bareFaster.end()),
               *std::max_element(bareFaster.begin(), bareFaster.end()), *std::min_element(bare1.begin(), bare1.end()),
               *std::max_element(bare1.begin(), bare1.end()), *std::min_element(bare8.begin(), bare8.end()),
               *std::max_element(bare8.begin(), bare8.end()));
   std::printf("   the same start with all beyond it scaling as the bare fit: 8 threads %.2fx faster than 1 (rounds "
               "%.2f-%.2f), against %.2fx measured\n",
               MedianOf(reach), *std::min_element(reach.begin(), reach.end()),
               *std::max_element(reach.begin(), reach.end()), MedianOf(faster[3]));
   const double ratio = MedianOf(against);
   std::printf("   one thread: %.2f us per pixel for the whole run, compiled Gauss-Newton fit of the same curves "
               "%.2f us (%.2f-%.2f), ratio %.3f (rounds %.3f-%.3f; target <= 0.50)%s\n",
               1e6 * (MedianOf(t[0]) - start) / pixels, 1e6 * gn, 1e6 * *std::min_element(base.begin(), base.end()),
               1e6 * *std::max_element(base.begin(), base.end()), ratio,
               *std::min_element(against.begin(), against.end()), *std::max_element(against.begin(), against.end()),
               ratio <= 0.5 ? "" : " ABOVE");
   // A taller scan of the same camera, where the fixed start and end weigh
   // half as much: 1 and 8 threads in turn.
   const int tallRows = 512, tallRounds = 3;
   const TString tall = Stack(tallRows, 32, "scmos");
   RcfitRun(tall, 8); // into the page cache
   std::vector<double> tall1, tall8, tallFaster;
   for (int r = 0; r < tallRounds; ++r) {
      tall1.push_back(RcfitRun(tall, 1));
      tall8.push_back(RcfitRun(tall, 8));
      tallFaster.push_back(tall1.back() / tall8.back());
   }
   std::printf("   %d x %d pixels, medians of %d rounds: 1 thread %.3f s (%.3f-%.3f), 8 threads %.3f s (%.3f-%.3f), "
               "%.2fx faster (rounds %.2f-%.2f); load average %.1f\n",
               kColumns, tallRows, tallRounds, MedianOf(tall1), *std::min_element(tall1.begin(), tall1.end()),
               *std::max_element(tall1.begin(), tall1.end()), MedianOf(tall8),
               *std::min_element(tall8.begin(), tall8.end()), *std::max_element(tall8.begin(), tall8.end()),
               MedianOf(tallFaster), *std::min_element(tallFaster.begin(), tallFaster.end()),
               *std::max_element(tallFaster.begin(), tallFaster.end()), LoadAverage());
   const TString init = TString::Format("%s/rcfit --help >/dev/null", BenchBin().Data());
   std::vector<double> help;
   for (int r = 0; r < 5; ++r) {
      TStopwatch watch;
      watch.Start();
      gSystem->Exec(init);
      help.push_back(watch.RealTime());
   }
   std::printf("   the process start alone (rcfit --help, before any ROOT object): %.3f s\n", MedianOf(help));
   std::fflush(stdout);
}

void BenchFrames()
{
   std::printf("\n== Reading frames: %d x %d pixels, %d steps, uint16, gzip\n", kColumns, kColumns, kSteps);
   const TString bands = Stack(kColumns, 32), whole = Stack(kColumns, 0);
   ReadingAgainstBare("chunks of 1 x 32 x 1024 (rcsim)", bands, DefaultBlockRows(bands));
   ReadingAgainstBare("chunks of whole frames, regrouped", whole, DefaultBlockRows(whole));

   std::printf("\n");
   FitPerPixel(bands, 1, 8);
   FitPerPixel(bands, 4, 32);

   std::printf("\n");
   for (int chunkRows : {32, 0}) {
      for (int rows : {256, 2048}) {
         const double growth = PassMemory(Stack(rows, chunkRows));
         std::printf("memory, %d x %d x %d stack, %s: peak resident growth %.0f MB (the stack itself is %.0f MB, "
                     "its eight maps %.0f MB)\n",
                     kColumns, rows, kSteps, chunkRows ? "chunks of 32 rows" : "chunks of whole frames", growth,
                     2.0 * kColumns * rows * kSteps / (1024.0 * 1024.0), 8.0 * 8 * kColumns * rows / (1024.0 * 1024.0));
         std::fflush(stdout);
      }
   }
}
