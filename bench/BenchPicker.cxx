// A picker event against a bare read, clone and draw of the same entries. The
// event goes through the main canvas's own event handling, so it includes the
// interpreter running "mirovan::PointPicker();", the fit, and the drawing of
// the fit with its statistics box. Targets: within 1.5 times the bare work, and
// a median within 10 ms, so that the curve follows the mouse.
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
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TTree.h"
#include "TRandom3.h"

#include <algorithm>
#include <vector>

namespace {

struct Pixel {
   int px, py;     // where the cursor is on the main canvas
   Long64_t entry; // the tree entry of the pixel there
};

struct Medians {
   double event = 0, direct = 0, interpreter = 0, bare = 0;
};

// Every measurement visits each pixel of the path once, and they take turns,
// so that a neighbour's load on the shared machine hits them all. With
// `apart`, each is a third of the path away from the others, so that none
// reads from the basket another has just unpacked.
Medians Measure(const std::vector<Pixel> &path, bool apart, TCanvas *main, TCanvas *pixel)
{
   const int n = path.size(), warmup = 20, gap = apart ? n / 3 : 0;
   TH1D *bare = nullptr;
   std::vector<double> event, direct, interpreter, plain;
   for (int i = -warmup; i < n; ++i) { // the first rounds warm the interpreter and the painter up
      const Pixel &a = path[(i + n) % n], &b = path[(i + n + gap) % n], &c = path[(i + n + 2 * gap) % n];
      const double e = Time([&] { main->HandleInput(kMouseMotion, a.px, a.py); }).real;
      // A release of the right button moves the canvas's event position
      // without running its commands; then the same work is called directly.
      main->HandleInput(kButton3Up, b.px, b.py);
      const double d = Time([] { mirovan::PointPicker(); }).real;
      const double x = Time([] { gROOT->ProcessLine("(void)0;"); }).real;
      const double p = Time([&] {
         mirovan::fTree->GetEntry(c.entry);
         pixel->cd();
         delete bare;
         bare = static_cast<TH1D *>(mirovan::fHist->Clone("hbare"));
         bare->Draw("");
         pixel->Update();
      }).real;
      main->cd();
      if (i >= 0) {
         event.push_back(e);
         direct.push_back(d);
         interpreter.push_back(x);
         plain.push_back(p);
      }
   }
   delete bare;
   return {MedianOf(event), MedianOf(direct), MedianOf(interpreter), MedianOf(plain)};
}

void Report(const char *path, const Medians &m, int events)
{
   std::printf("\ncursor %s, medians of %d events:\n", path, events);
   PrintRatioMs("  picker event through the canvas (command, read, clone, fit, draw)", m.event,
                "bare read + clone + draw", m.bare, 1.5);
   PrintRatioMs("  PointPicker called directly (read, clone, fit, draw)", m.direct, "bare read + clone + draw", m.bare,
                1.5);
   std::printf("  the interpreter running an empty command line: %.2f ms\n", 1e3 * m.interpreter);
   std::printf("  picker event %.2f ms (target <= 10 ms)%s\n", 1e3 * m.event, m.event <= 0.010 ? "" : "   ABOVE TARGET");
   std::fflush(stdout);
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
   m.PickOn(hmu); // normalises the maps first when they are still in pixel units
   TCanvas *main = mirovan::fCanvas2, *pixel = mirovan::fCanvas1;
   if (!main || !pixel)
      return;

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

   Report("sweeping along a row", Measure(sweep, false, main, pixel), events);
   Report("jumping between random pixels", Measure(jumps, true, main, pixel), events);
}
