// A picker event against a bare read, clone and draw of the same entries. The
// event goes through the main canvas's own event handling, so it includes the
// command "rcPointPicker", the fit, and the drawing of the fit with its
// statistics box. Targets: within 1.5 times the bare work, and a median within
// 10 ms, so that the curve follows the mouse; resident memory flat over 10,000
// events.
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
      const double c = Time([&] { main->HandleInput(kMouseMotion, at(0).px, at(0).py); }).real;
      cmd.Use(cmd.interpreted);
      const double t = Time([&] { main->HandleInput(kMouseMotion, at(1).px, at(1).py); }).real;
      cmd.Use(cmd.compiled);
      // A release of the right button moves the canvas's event position
      // without running its commands; then the same work is called directly.
      main->HandleInput(kButton3Up, at(2).px, at(2).py);
      const double d = Time([] { mirovan::PointPicker(); }).real;
      const double x = Time([] { gROOT->ProcessLine("(void)0;"); }).real;
      const double p = Time([&] {
                          mirovan::fTree->GetEntry(at(3).entry);
                          pixel->cd();
                          delete bare;
                          bare = static_cast<TH1D *>(mirovan::fHist->Clone("hbare"));
                          bare->SetDirectory(nullptr);
                          bare->Draw("");
                          pixel->Update();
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
                "bare read + clone + draw", m.bare, 1.5);
   PrintRatioMs("  the same with the interpreted TExec of before", m.interpreted, "bare read + clone + draw", m.bare,
                1.5);
   PrintRatioMs("  PointPicker called directly", m.direct, "bare read + clone + draw", m.bare, 1.5);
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

} // namespace

void BenchPicker()
{
   std::unique_ptr<mirovan> ana = OpenSample("Point picker");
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
}
