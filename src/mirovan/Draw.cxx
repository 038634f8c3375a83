// Map display on the main canvas "mirovan", and the canvases the library draws on.
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TStyle.h"

#include <algorithm>
#include <cmath>

namespace {

// The map canvas and the single-pixel canvas beside it fit a 1600 x 1000 screen.
const int kMapX = 50, kMapY = 10;
const double kMaxWidth = 940;
const int kPixelWidth = 600, kPixelHeight = 500, kPixelMaxX = 1000;
// A very flat map still gets a frame this high, less the 100 pixels of margin.
const double kMinHeight = 200;

} // namespace

namespace mirovan_internal {

const char *DrawBlocker()
{
   TObject *found = gROOT->FindObject("mirovan");
   if (found && !found->InheritsFrom(TCanvas::Class()))
      return "an object named mirovan that is not a canvas is in the way";
   return nullptr;
}

TCanvas *LiveCanvas(TCanvas *c)
{
   if (!c || !ROOT::Internal::gROOTLocal)
      return nullptr;
   return gROOT->GetListOfCanvases()->FindObject(c) ? c : nullptr;
}

TCanvas *PixelCanvas(int x)
{
   if (!LiveCanvas(mirovan::fCanvas1))
      mirovan::fCanvas1 = dynamic_cast<TCanvas *>(gROOT->GetListOfCanvases()->FindObject("rcpixel"));
   if (mirovan::fCanvas1) {
      Keep(mirovan::fCanvas1);
      return mirovan::fCanvas1;
   }
   if (TCanvas *map = LiveCanvas(mirovan::fCanvas2)) {
      const int right = map->GetWindowTopX() + static_cast<int>(map->GetWindowWidth());
      if (x < right)
         x = std::min(right + 10, kPixelMaxX);
   }
   auto *c = new TCanvas("rcpixel", "single-pixel rocking curve", x, 10, kPixelWidth, kPixelHeight);
   c->SetTopMargin(0.12f);
   c->SetLeftMargin(0.15f);
   mirovan::fCanvas1 = c;
   Keep(c);
   return c;
}

} // namespace mirovan_internal

int mirovan::Draw(TH2D *map)
{
   if (!map) {
      mirovan_internal::Error("Draw", "map is null");
      return 1;
   }
   // Looked up afresh every time: the user may have closed the window.
   if (const char *why = mirovan_internal::DrawBlocker()) {
      fCanvas2 = nullptr;
      mirovan_internal::Error("Draw", why);
      return 1;
   }

   // Process-wide style that every later picture relies on; the statistics
   // box shows fit parameters on the single-pixel canvas.
   gStyle->SetPalette(1, nullptr, 1.0);
   gStyle->SetNumberContours(50);
   gStyle->SetOptStat(0);
   gStyle->SetOptFit(1);
   gStyle->SetStatX(0.95f);
   gStyle->SetStatY(0.93f);
   gStyle->SetStatW(0.18f);
   gStyle->SetStatH(0.15f);

   fCanvas2 = static_cast<TCanvas *>(gROOT->FindObject("mirovan"));
   if (!fCanvas2) {
      // Square bins: the frame is 400 pixels high between 0.1 margins, and the
      // fixed 50 and 90 pixel side margins leave nx * 400 / ny for the width.
      const int nx = map->GetNbinsX(), ny = map->GetNbinsY();
      double w = ((nx * 400.0) / ny + 50.0) + 90.0;
      double h = 500;
      if (w > kMaxWidth) {
         // Wider than a screen allows: the frame keeps square bins at 800
         // pixels wide, and the height shrinks to it and its 50-pixel margins.
         w = kMaxWidth;
         h = std::round(std::max(kMinHeight, (w - 140.0) * ny / nx + 100.0));
      }
      fCanvas2 =
         new TCanvas("mirovan", "rocking curve display", kMapX, kMapY, static_cast<int>(w), static_cast<int>(h));
      fCanvas2->SetLeftMargin(static_cast<float>(50.0 / w));
      fCanvas2->SetRightMargin(static_cast<float>(90.0 / w));
      fCanvas2->SetTopMargin(static_cast<float>(50.0 / h));
      fCanvas2->SetBottomMargin(static_cast<float>(50.0 / h));
   }
   mirovan_internal::Keep(fCanvas2);
   fCanvas2->cd(0);

   map->GetXaxis()->SetTitle("u (mm)");
   map->GetYaxis()->SetTitle("v (mm)");
   map->GetYaxis()->SetTitleOffset(1.1f);
   // 100 contour levels mark a map that holds angles.
   if (map->GetContour() == 100) {
      map->GetZaxis()->SetTitle("#mu^{}rad");
      map->GetZaxis()->SetTitleOffset(1.5f);
   }
   map->Draw("colz");
   fCanvas2->Update();
   return 0;
}
