// A picker event against a bare read, clone and draw of the same entries. The
// event goes through the main canvas's own event handling, so it includes the
// command "rcPointPicker", the fit (the fitting stage's own fast fit), and the
// drawing of the fit with its box of numbers. Targets: within 1.2 times the
// bare work, and a median within 10 ms, so that the curve follows the mouse;
// resident memory flat over 10,000 events.
//
// The command is compiled code calling mirovan::PointPicker(); the plain TExec
// with the same text, which hands it to the interpreter on every event, is
// measured beside it as the "before".
//
// Two cursor paths: sweeping along a row of the map, where the next pixel's
// curve is mostly in the tree basket already unpacked, and jumping between
// random pixels, where every read unpacks a new basket (of some thousand curves
// in a file written with ROOT's default basket sizes). PointPicker is also timed
// called directly, and the interpreter on an empty command line, to show where
// the time goes.
#include "Bench.h"

#include "Internal.h"
#include "TCurveStore.h"
#include "mirovan.h"

#include "Buttons.h"
#include "TCanvas.h"
#include "TExec.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TROOT.h"
#include "TRandom3.h"
#include "TTree.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Pixel {
   int px, py;     // where the cursor is on the main canvas
   Long64_t entry; // the tree entry of the pixel there
};

struct Medians {
   double compiled = 0, interpreted = 0, direct = 0, interpreter = 0, bare = 0;
};

// The two forms of the picker command, swapped on the main canvas between
// measurements; neither is deleted while the other is installed.
struct Commands {
   TCanvas *main = nullptr;
   TExec *compiled = nullptr, *interpreted = nullptr;

   void Use(TExec *exec)
   {
      TList *execs = main->GetListOfExecs();
      TObject *now = execs->FindObject("rcPointPicker");
      if (now == exec)
         return;
      execs->Remove(now);
      execs->Add(exec);
   }
};

// Every measurement visits each pixel of the path once, and they take turns,
// so that a neighbour's load on the shared machine hits them all. With
// `apart`, each is a fifth of the path away from the others, so that none
// reads from the basket another has just unpacked.
Medians Measure(const std::vector<Pixel> &path, bool apart, Commands &cmd, TCanvas *pixel)
{
   const int n = path.size(), warmup = 20, gap = apart ? n / 5 : 0;
   TCanvas *main = cmd.main;
   TH1D *bare = nullptr;
   std::vector<double> compiled, interpreted, direct, interpreter, plain;
   for (int i = -warmup; i < n; ++i) { // the first rounds warm the interpreter and the painter up
      auto at = [&](int k) -> const Pixel & { return path[(i + n + k * gap) % n]; };
      cmd.Use(cmd.compiled);
      const double c = Time([&] {
                          main->HandleInput(kMouseMotion, at(0).px, at(0).py);
                          BenchSync();
                       }).real;
      cmd.Use(cmd.interpreted);
      const double t = Time([&] {
                          main->HandleInput(kMouseMotion, at(1).px, at(1).py);
                          BenchSync();
                       }).real;
      cmd.Use(cmd.compiled);
      // A release of the right button moves the canvas's event position
      // without running its commands; then the same work is called directly.
      main->HandleInput(kButton3Up, at(2).px, at(2).py);
      const double d = Time([] {
                          mirovan::PointPicker();
                          BenchSync();
                       }).real;
      const double x = Time([] { gROOT->ProcessLine("(void)0;"); }).real;
      const double p = Time([&] {
                          mirovan::fTree->GetEntry(at(3).entry);
                          pixel->cd();
                          delete bare;
                          bare = static_cast<TH1D *>(mirovan::fHist->Clone("hbare"));
                          bare->SetDirectory(nullptr);
                          bare->Draw("");
                          pixel->Update();
                          BenchSync();
                       }).real;
      main->cd();
      if (i >= 0) {
         compiled.push_back(c);
         interpreted.push_back(t);
         direct.push_back(d);
         interpreter.push_back(x);
         plain.push_back(p);
      }
   }
   delete bare;
   return {MedianOf(compiled), MedianOf(interpreted), MedianOf(direct), MedianOf(interpreter), MedianOf(plain)};
}

void Report(const char *path, const Medians &m, int events)
{
   std::printf("\ncursor %s, medians of %d events:\n", path, events);
   PrintRatioMs("  picker event through the canvas, compiled command (read, clone, fit, draw)", m.compiled,
                "bare read + clone + draw", m.bare, 1.2);
   PrintRatioMs("  the same with the interpreted TExec of before", m.interpreted, "bare read + clone + draw", m.bare,
                1.2);
   PrintRatioMs("  PointPicker called directly", m.direct, "bare read + clone + draw", m.bare, 1.2);
   std::printf("  the interpreter running an empty command line: %.2f ms\n", 1e3 * m.interpreter);
   std::printf("  picker event %.2f ms (target <= 10 ms)%s\n", 1e3 * m.compiled,
               m.compiled <= 0.010 ? "" : "   ABOVE TARGET");
   std::fflush(stdout);
}

// Resident memory over `events` events along the path with each command: the
// interpreter keeps what it compiles for every event, compiled code nothing.
void MeasureMemory(const std::vector<Pixel> &path, Commands &cmd, int events)
{
   std::printf("\nresident memory over %d picker events along a row:\n", events);
   for (TExec *exec : {cmd.interpreted, cmd.compiled}) {
      cmd.Use(exec);
      for (int i = 0; i < 200; ++i) // fills the caches that do not grow with events
         cmd.main->HandleInput(kMouseMotion, path[i % path.size()].px, path[i % path.size()].py);
      const double before = ResidentMB();
      const Timing t = Time([&] {
         for (int i = 0; i < events; ++i)
            cmd.main->HandleInput(kMouseMotion, path[i % path.size()].px, path[i % path.size()].py);
      });
      const double growth = ResidentMB() - before;
      std::printf("  %-46s %+8.1f MB (%+6.2f kB an event; %.1f s)%s\n",
                  exec == cmd.compiled ? "compiled command (now):" : "interpreted TExec (before):", growth,
                  1024.0 * growth / events, t.real, exec == cmd.compiled && growth > 5.0 ? "   NOT FLAT" : "");
      std::fflush(stdout);
   }
   cmd.Use(cmd.compiled);
}

double Percentile(std::vector<double> v, double q)
{
   std::sort(v.begin(), v.end());
   return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

void PrintSpread(const char *what, const std::vector<double> &t, double medianTarget = 0, double p90Target = 0)
{
   const double median = MedianOf(t), p90 = Percentile(t, 0.9);
   std::printf("  %-58s median %6.3f ms  p90 %6.3f ms  max %6.3f ms", what, 1e3 * median, 1e3 * p90,
               1e3 * *std::max_element(t.begin(), t.end()));
   if (medianTarget > 0)
      std::printf("  (target <= %.0f / %.0f ms)%s", 1e3 * medianTarget, 1e3 * p90Target,
                  median <= medianTarget && p90 <= p90Target ? "" : "   ABOVE TARGET");
   std::printf("\n");
   std::fflush(stdout);
}

// The picker's fetch of each pixel's curve along a cursor path: from the tree
// as before the compact copy, and as the picker does it now. Then the whole
// event through the canvas, and apart from it the fit and the drawing of the
// same curve, whose difference is what the event costs without them (0 where
// the picker paints its title and box for less than ROOT paints the curve's
// own title).
void MeasureFetch(const char *path, const std::vector<Pixel> &pixels, TCanvas *main, TCanvas *pixel)
{
   using mirovan_internal::FetchCurve;
   std::vector<double> tree, fetch, event, rest, fit;
   const int warmup = 20, n = pixels.size();
   for (int i = -warmup; i < n; ++i) {
      const Pixel &p = pixels[(i + n) % n];
      const double t = Time([&] { mirovan::fTree->GetEntry(p.entry, 0); }).real;
      const double f = Time([&] { FetchCurve(mirovan::fTree, p.entry); }).real;
      const double e = Time([&] {
                          main->HandleInput(kMouseMotion, p.px, p.py);
                          BenchSync();
                       }).real;
      const double d = Time([&] {
                          auto *curve = static_cast<TH1D *>(mirovan::fHist->Clone("hfit"));
                          curve->SetDirectory(nullptr);
                          pixel->cd();
                          mirovan::PointFit(curve);
                          curve->Draw("");
                          pixel->Update();
                          BenchSync();
                          main->cd();
                          delete curve;
                       }).real;
      // The fit alone, the fitting stage's fast fit, on a copy of the curve.
      TH1D copy(*mirovan::fHist);
      copy.SetDirectory(nullptr);
      const double g = Time([&] { mirovan::PointFit(&copy); }).real;
      if (i >= 0) {
         fit.push_back(g);
         tree.push_back(t);
         fetch.push_back(f);
         event.push_back(e);
         rest.push_back(std::max(0.0, e - d));
      }
   }
   std::printf("\ncursor %s, %d events:\n", path, n);
   PrintSpread("fetch from the tree (before)", tree);
   PrintSpread("fetch from the compact copy (now)", fetch);
   PrintSpread("event through the canvas (fetch, clone, fit, draw)", event);
   PrintSpread("event through the canvas without the fit and drawing", rest, 0.002, 0.005);
   PrintSpread("the fit alone (the fitting stage's fast fit)", fit);
}

} // namespace

void BenchPicker()
{
   std::unique_ptr<mirovan> ana = OpenSample(gROOT->IsBatch() ? "Point picker (batch)" : "Point picker (X11 windows)");
   if (!ana)
      return;
   mirovan &m = *ana;
   TH2D *hmu = dynamic_cast<TH2D *>(gDirectory->Get("hmu"));
   if (!hmu) {
      std::fprintf(stderr, "mirovan_bench: the sample has no hmu map\n");
      return;
   }
   if (m.PickOn(hmu) != 0) // normalises the maps first when they are still in pixel units
      return;
   TCanvas *main = mirovan::fCanvas2, *pixel = mirovan::fCanvas1;
   Commands cmd{main, dynamic_cast<TExec *>(main->GetListOfExecs()->FindObject("rcPointPicker")),
                new TExec("rcPointPicker", "mirovan::PointPicker();")};

   const int nx = hmu->GetNbinsX(), ny = hmu->GetNbinsY(), events = 400;
   // The entry is that of the bin the cursor position falls in: with bins a
   // screen pixel wide, a bin centre may round to the neighbouring pixel.
   auto at = [&](int ix, int iy) {
      const int px = main->XtoAbsPixel(hmu->GetXaxis()->GetBinCenter(ix));
      const int py = main->YtoAbsPixel(hmu->GetYaxis()->GetBinCenter(iy));
      const int bx = hmu->GetXaxis()->FindFixBin(main->AbsPixeltoX(px));
      const int by = hmu->GetYaxis()->FindFixBin(main->AbsPixeltoY(py));
      return Pixel{px, py, static_cast<Long64_t>(by - 1) * nx + (bx - 1)};
   };
   std::vector<Pixel> sweep, jumps;
   for (int i = 0; i < events; ++i) // pixel by pixel from the middle row on
      sweep.push_back(at(1 + i % nx, std::min(ny, (ny + 1) / 2 + i / nx)));
   TRandom3 rnd(2);
   for (int i = 0; i < events; ++i) {
      const int ix = 1 + rnd.Integer(nx), iy = 1 + rnd.Integer(ny);
      jumps.push_back(at(ix, iy));
   }

   Report("sweeping along a row", Measure(sweep, false, cmd, pixel), events);
   Report("jumping between random pixels", Measure(jumps, true, cmd, pixel), events);
   MeasureMemory(sweep, cmd, 10000);
   delete cmd.interpreted;

   // The compact copy that PickOn makes with implicit multithreading on.
   std::vector<Pixel> column;
   for (int i = 0; i < events; ++i)
      column.push_back(at((nx + 1) / 2, 1 + i % ny));
   const int readers = 8;
   const Timing bare = Time([] {
      for (Long64_t k = 0; k < mirovan::fTree->GetEntries(); ++k)
         mirovan::fTree->GetEntry(k);
   });
   ROOT::EnableImplicitMT(readers);
   const double before = ResidentMB();
   const Timing build = Time([&] { mirovan_internal::PrepareFetch(m); });
   const double growth = ResidentMB() - before;
   ROOT::DisableImplicitMT();
   const mirovan_internal::Record *own = mirovan_internal::RecordOf(&m);
   if (!own || !own->store) {
      std::fprintf(stderr, "mirovan_bench: no compact copy was made\n");
      return;
   }
   const double held = own->store->Bytes() / 1e6, unpacked = own->store->UnpackedBytes() / 1e6;
   std::printf("\ncompact copy for the picker, made by PickOn with %d readers: %.2f s, %.2f of the single-thread bare "
               "read (%.2f s)\n  it holds %.1f MB against %.1f MB of unpacked curves: %.3f (target <= 0.1)%s; "
               "resident growth %.1f MB\n",
               readers, build.real, build.real / bare.real, bare.real, held, unpacked, held / unpacked,
               held / unpacked <= 0.1 ? "" : "   ABOVE TARGET", growth);
   MeasureFetch("sweeping along a row", sweep, main, pixel);
   MeasureFetch("sweeping along a column", column, main, pixel);
   MeasureFetch("jumping between random pixels", jumps, main, pixel);
}
