// Shared pieces of the timing program: the sample every section works on,
// timers, resident memory, and the lines that report a ratio to a baseline.
#ifndef MIROVAN_BENCH_H
#define MIROVAN_BENCH_H

#include "TString.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class mirovan;

struct BenchSample {
   std::string root; // STEM.root: tree rctree and the eight maps in pixel units
   std::string log;  // STEM.log: the scan log
   int scan = 12;
   int nx = 500, ny = 400, steps = 200;
};

// Reads the command line once, before any section:
//   mirovan_bench [--nx 500] [--ny 400] [--steps 200] [--dir DIR] [--only SECTION] [--window]
// DIR (default: bench-sample beside the program's bin/ directory) keeps the
// samples between runs; SECTION is normalize, picker, frames, run (the whole
// rcfit run), fit or beamline (the fit alone on beamline-like curves).
void BenchSetup(int argc, char **argv);
bool BenchWanted(const char *section);
// With --window, waits until the X server has drawn what was sent to it, so
// that a timing takes the drawing in; nothing in batch.
void BenchSync();

// Where samples are kept, and where the programs (rcsim) are.
TString BenchFolder();
TString BenchBin();

// The sample, generated with rcsim (built beside this program) on first use
// and reused by later runs.
const BenchSample &Sample();
// The same for a sample of another size.
const BenchSample &SampleOf(int nx, int ny, int steps);

// Prints the section's heading and opens an analysis object on the sample
// (by default the one of the command line); null when that fails.
std::unique_ptr<mirovan> OpenSample(const char *section);
std::unique_ptr<mirovan> OpenSample(const char *section, const BenchSample &s);

// Seconds taken by f: wall clock, and processor time of this process (less
// disturbed by other work on a shared machine).
struct Timing {
   double real = 0, cpu = 0;
};
Timing Time(const std::function<void()> &f);

double MedianOf(std::vector<double> v);

// The compiled baseline of the fit (BenchFit.cxx): a plain Gauss-Newton fit of
// a Gaussian on a linear background, 7 iterations, on `count` curves of n
// steps one after the other, on one core; its seconds.
double GaussNewtonSeconds(int n, int count, const double *curves);

// How an operation compares with its baseline over rounds: t[r] and b[r] were
// measured next to each other, so a neighbour's load hits both alike and the
// median of the per-round ratios is the figure to go by. A target of 0: none.
void PrintRatio(const char *what, const std::vector<Timing> &t, const char *base, const std::vector<Timing> &b,
                double target);
// The same for single medians of a few milliseconds.
void PrintRatioMs(const char *what, double seconds, const char *base, double baseSeconds, double target);

// Resident memory of this process in MB, and its peak since ResetPeakMemory() (Linux).
double ResidentMB();
double PeakResidentMB();
void ResetPeakMemory();

#endif
