// rcsim: a realistic rocking-curve topography sample, as the earlier fitting
// stage leaves it for mirovan.
//
//    rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12] [--threads 2]
//
// writes STEM.root (tree "rctree", branch "rchist": one TH1D of `steps` bins from
// 0 to `steps` per pixel, entry k = column k % nx + 1, row k / nx + 1; the maps
// hbase hamp hmu hsigma hmean hrms hmax hpeak, nx x ny bins over 0..nx, 0..ny,
// angles in rocking steps), STEM.log (a scan log in the SPEC convention) and
// STEM.log.info (its one-line-per-scan companion).
//
// The simulated camera has 9 um pixels and rows 9 x 1.06 um high; one rocking
// step is 0.0000286 degrees (0.499 urad). With u = column and v = row as
// fractions of the frame, (u, v) = ((ix - 0.5) / nx, (iy - 0.5) / ny):
// - slit shadow: the first nx / 25 columns (at least one) record nothing;
// - crystal: a rounded plate, |(u - 0.52) / 0.42|^4 + |(v - 0.5) / 0.44|^4 <= 1;
//   outside it, and outside the shadow, pixels see a flat dark level of 4 counts;
// - inside, a Gaussian rocking curve of 3 urad r.m.s. on a baseline of 20 counts,
//   its height 400 counts at the centre of the beam and less towards the top and
//   bottom of the frame;
// - peak position: lattice bending 40 (u - 0.5)^2 urad, plus 6 urad beyond a
//   low-angle boundary running from u = 0.62 at the bottom (v = 0) to u = 0.70 at
//   the top, minus the dispersion tilt 20.5 urad/mm x (yc(iy) - yc(ny >> 1)),
//   yc being row centres in mm, which the library's dispersion correction
//   removes again; the whole centred in the scan;
// - a damaged region, the disc of radius 0.13 around (0.30, 0.68), with curves
//   2.5 times broader and less than half as high.
// Counts are Poisson. Every curve then goes through the fitting stage (TPixelFit)
// that rcfit uses on real scans: a failed fit, or one without a real peak inside
// the scan, leaves 0 in hbase, hamp, hmu and hsigma, which mirovan's quality cut
// rejects. The result depends on the seed
// alone, not on the number of threads.
#include "TAnalysisFile.h"
#include "TBlockFit.h"

#include "TH1.h"
#include "TROOT.h"
#include "TRandom3.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace {

const double kStepDegrees = 0.0000286; // rocking step of the sample's scan
const double kStartDegrees = 17.45;    // start angle of the sample's scan
const double kMicronsPerPixel = 9.0;   // camera pixel width
const double kPixelAspectRatio = 1.06; // row height over pixel width
const double kDispersionSlope = 20.5;  // urad per mm along v
const double kRadPerDegree = 0.017453292519943295;
const double kUradPerStep = kStepDegrees * kRadPerDegree * 1e6;

struct Options {
   TString out;
   int nx = 120, ny = 100, steps = 200, seed = 1, scan = 12, threads = 2;
};

void Usage(FILE *to)
{
   fprintf(to, "usage: rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12] [--threads 2]\n");
}

bool Fail(const char *what)
{
   fprintf(stderr, "rcsim error - %s\n", what);
   return false;
}

bool ParseInt(const TString &text, int lowest, int &value)
{
   TString t(text);
   if (t.BeginsWith("+"))
      t.Remove(0, 1);
   if (t.IsNull() || !t.IsDigit() || t.Length() > 9)
      return false;
   value = t.Atoi();
   return value >= lowest;
}

bool Parse(int argc, char **argv, Options &o)
{
   struct Number {
      const char *flag;
      int *value;
      int lowest;
   } numbers[] = {{"--nx", &o.nx, 1},     {"--ny", &o.ny, 1},     {"--steps", &o.steps, 4},
                  {"--seed", &o.seed, 0}, {"--scan", &o.scan, 0}, {"--threads", &o.threads, 1}};
   for (int i = 1; i < argc; ++i) {
      const TString flag = argv[i];
      if (i + 1 >= argc)
         return Fail(TString::Format("option %s needs a value", flag.Data()));
      const TString value = argv[++i];
      if (flag == "--out") {
         o.out = value;
         continue;
      }
      bool known = false;
      for (const Number &n : numbers) {
         if (flag != n.flag)
            continue;
         known = true;
         if (!ParseInt(value, n.lowest, *n.value))
            return Fail(TString::Format("option %s needs a whole number of at least %d, not \"%s\"", n.flag, n.lowest,
                                        value.Data()));
      }
      if (!known)
         return Fail(TString::Format("unknown option %s", flag.Data()));
   }
   if (o.out.IsNull())
      return Fail("option --out STEM is required");
   // Bounds that keep the memory in hand: the maps of the whole frame and two
   // rows of curves are held at once.
   if (static_cast<double>(o.nx) * o.ny > 4e6 || static_cast<double>(o.nx) * o.steps > 1e7)
      return Fail("the sample is too large (at most 4e6 pixels, and nx x steps at most 1e7)");
   return true;
}

// ---------------------------------------------------------------------------
// The crystal.

struct Truth {
   bool shadow;                 // in the slit shadow: no counts at all
   double base, amp, mu, sigma; // counts and rocking steps; amp 0 outside the crystal
};

Truth Simulate(const Options &o, int ix, int iy)
{
   const double u = (ix - 0.5) / o.nx, v = (iy - 0.5) / o.ny;
   Truth t{ix <= std::max(1, o.nx / 25), 0, 0, 0.5 * o.steps, 1};
   if (t.shadow)
      return t;
   t.base = 4;
   const double eu = (u - 0.52) / 0.42, ev = (v - 0.5) / 0.44;
   if (std::pow(eu, 4) + std::pow(ev, 4) > 1)
      return t;

   // Angles in urad, relative to the middle of the scan.
   const double rowHeight = kMicronsPerPixel * kPixelAspectRatio / 1000; // mm
   const double yc = (iy - 0.5) * rowHeight, yref = (std::max(1, o.ny >> 1) - 0.5) * rowHeight;
   const double tilt = kDispersionSlope * (yc - yref);
   const double bending = 40 * (u - 0.5) * (u - 0.5);
   const double boundary = u > 0.62 + 0.08 * v ? 6 : 0;
   const bool damaged = std::hypot(u - 0.30, v - 0.68) < 0.13;
   const double theta = bending + boundary - 4 - tilt;

   t.base = 20;
   t.amp = 400 * std::exp(-0.5 * std::pow((v - 0.5) / 0.6, 2)) * (damaged ? 0.45 : 1);
   t.mu = 0.5 * o.steps + theta / kUradPerStep;
   t.sigma = (damaged ? 7.5 : 3) / kUradPerStep;
   return t;
}

// ---------------------------------------------------------------------------
// Rows of pixels, simulated block by block. Each row has its own generator,
// seeded from the seed and the row, so that the counts do not depend on how
// rows are grouped.

void SimulateRows(const Options &o, TBlockFit::TBlock &b)
{
   for (int r = 0; r < b.fRows; ++r) {
      const int iy = b.fRow0 + r, n = o.steps;
      TRandom3 rng(static_cast<UInt_t>(o.seed) * 2654435761u + static_cast<UInt_t>(iy) * 40503u + 1u);
      for (int ix = 1; ix <= o.nx; ++ix) {
         double *counts = &b.fCounts[(static_cast<std::size_t>(r) * o.nx + (ix - 1)) * n];
         const Truth t = Simulate(o, ix, iy);
         for (int s = 0; s < n; ++s) {
            const double z = (s + 0.5 - t.mu) / t.sigma;
            counts[s] = t.shadow ? 0 : rng.Poisson(t.base + t.amp * std::exp(-0.5 * z * z));
         }
      }
   }
}

// ---------------------------------------------------------------------------
// The scan log and its companion.

struct Scan {
   int number;
   const char *type, *motor;
   double start, end;
   int intervals;
   double time;
   const char *comment;
};

// The scans of the session: alignment before the sample's rocking scan, checks
// after it, and later scans whose numbers begin with the sample's digits (with
// other steps), as a log that has run for a while holds them.
std::vector<Scan> Session(const Options &o)
{
   std::vector<Scan> scans;
   const double sampleEnd = kStartDegrees + o.steps * kStepDegrees;
   for (int k = 1; k < o.scan; ++k) {
      switch (k % 4) {
      case 1: scans.push_back({k, "ascan", "chi", -1, 1, 20, 0.5, "alignment"}); break;
      case 2: scans.push_back({k, "dscan", "tz", -0.2, 0.2, 8, 0.2, "height"}); break;
      case 3: scans.push_back({k, "ascan", "th", 17.40, 17.50, 10, 0.5, "coarse rocking"}); break;
      default: scans.push_back({k, "timescan", "", 0, 0, 6, 1, "beam check"}); break;
      }
   }
   scans.push_back({o.scan, "ascan", "th", kStartDegrees, sampleEnd, o.steps, 1, "rocking scan of the sample"});
   scans.push_back({o.scan + 1, "ascan", "th", 17.44, 17.46, 10, 0.5, "coarse rocking"});
   scans.push_back({o.scan + 2, "timescan", "", 0, 0, 6, 1, "beam check"});
   for (int k = 10 * o.scan; k < 10 * o.scan + 2 && k > o.scan + 2; ++k)
      scans.push_back({k, "ascan", "th", 17.452, 17.452 + 10 * 0.0000143 * (k % 10 + 1), 10 * (k % 10 + 1), 0.5,
                       "fine rocking, other position"});
   return scans;
}

TString Header(const Scan &s)
{
   if (TString(s.type) == "timescan")
      return TString::Format("#S %d  timescan %g 0", s.number, s.time);
   return TAnalysisFile::ScanHeader(s.number, s.type, s.motor, s.start, s.end, s.intervals, s.time);
}

TString LogText(const TString &name, const std::vector<Scan> &scans)
{
   std::ostringstream log;
   const long epoch = 1796112000; // 2026-12-01 08:00 UTC
   log << "#F " << gSystem->BaseName(name) << "\n#E " << epoch << "\n#D Tue Dec 01 08:00:00 2026\n"
       << "#C rcsim  User = topo\n#O0     th     chi      tz      tx\n\n";
   long clock = epoch + 120;
   for (const Scan &s : scans) {
      log << Header(s) << "\n#D Tue Dec 01 "
          << TString::Format("%02ld:%02ld:%02ld", 8 + (clock - epoch) / 3600, (clock - epoch) / 60 % 60,
                             (clock - epoch) % 60)
          << " 2026\n#T " << s.time << "  (Seconds)\n#P0 " << TString::Format("%.5f", kStartDegrees)
          << " 0.12 1.5 -0.33\n#C " << s.comment << "\n#N 4\n";
      const bool timed = TString(s.type) == "timescan";
      log << "#L " << (timed ? "Time" : s.motor) << "  Epoch  Monitor  Detector\n";
      for (int i = 0; i <= s.intervals; ++i) {
         const double x = timed ? i * s.time : s.start + (s.end - s.start) * i / s.intervals;
         log << TString::Format(timed ? "%g" : "%.9f", x) << " " << clock - epoch << " " << 100000 + (i * 7919) % 911
             << " " << 2000 + (i * 104729) % 3001 << "\n";
         clock += static_cast<long>(s.time + 1);
      }
      log << "\n";
      clock += 60;
   }
   return log.str();
}

TString InfoText(const std::vector<Scan> &scans)
{
   TString info = TString(TAnalysisFile::InfoTitle()) + "\n";
   int minute = 2;
   for (const Scan &s : scans) {
      const bool timed = TString(s.type) == "timescan";
      info += TAnalysisFile::InfoLine(s.number, s.type, timed ? "-" : s.motor, s.start, s.end, s.intervals, s.time,
                                      "2026-12-01", TString::Format("%02d:%02d:00", 8 + minute / 60, minute % 60));
      info += "\n";
      minute += 3;
   }
   return info;
}

// ---------------------------------------------------------------------------

bool Run(const Options &o)
{
   TStopwatch clock;
   TAnalysisFile out(o.out, o.nx, o.ny, o.steps);
   if (!out.Open(true))
      return Fail(out.GetError());
   const std::vector<Scan> scans = Session(o);
   out.SetLog(LogText(out.GetName(".log"), scans), InfoText(scans));

   // Blocks of about a million curve bins.
   const int blockRows = std::max(1, std::min(o.ny, 1000000 / std::max(1, o.nx * o.steps)));
   TBlockFit fit(o.nx, o.ny, o.steps, blockRows, o.threads, false);
   const bool progress = isatty(fileno(stderr));
   const bool done = fit.Run([&](TBlockFit::TBlock &b) { return SimulateRows(o, b), true; },
                             [&](const TBlockFit::TBlock &b) { return out.Append(b); },
                             [&](int rows) {
                                if (progress)
                                   fprintf(stderr, "\rrcsim: %d of %d rows", rows, o.ny);
                             });
   if (progress)
      fprintf(stderr, "\r%*s\r", 40, "");
   if (!done || !out.Commit())
      return Fail(out.GetError());

   printf("rcsim: wrote %s, %s and %s: %d x %d pixels of %d steps; %s; %.1f s\n", out.GetName(".root").Data(),
          out.GetName(".log").Data(), out.GetName(".log.info").Data(), o.nx, o.ny, o.steps, fit.Summary().Data(),
          clock.RealTime());
   return true;
}

} // namespace

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; ++i) {
      if (TString(argv[i]) == "--help" || TString(argv[i]) == "-h") {
         Usage(stdout);
         return 0;
      }
   }
   Options o;
   if (!Parse(argc, argv, o)) {
      Usage(stderr);
      return 2;
   }
   ROOT::EnableThreadSafety();
   TH1::AddDirectory(false);
   return Run(o) ? 0 : 1;
}
