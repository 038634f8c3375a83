// Map display on the main canvas "mirovan".
#include "mirovan.h"

#include "Internal.h"

#include "TCanvas.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TStyle.h"

int mirovan::Draw(TH2D *map)
{
   if (!map) {
      mirovan_internal::Error("Draw", "map is null");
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

   // Looked up afresh every time: the user may have closed the window.
   TObject *found = gROOT->FindObject("mirovan");
   if (found && !found->InheritsFrom(TCanvas::Class())) {
      fCanvas2 = nullptr;
      mirovan_internal::Error("Draw", "an object named mirovan that is not a canvas is in the way");
      return 1;
   }
   fCanvas2 = static_cast<TCanvas *>(found);
   if (!fCanvas2) {
      // Square bins: the frame is 400 pixels high between 0.1 margins, and the
      // fixed 50 and 90 pixel side margins leave nx * 400 / ny for the width.
      const double w = ((map->GetNbinsX() * 400.0) / map->GetNbinsY() + 50.0) + 90.0;
      fCanvas2 = new TCanvas("mirovan", "rocking curve display", 50, 10, static_cast<int>(w), 500);
      fCanvas2->SetLeftMargin(static_cast<float>(50.0 / w));
      fCanvas2->SetRightMargin(static_cast<float>(90.0 / w));
      fCanvas2->SetTopMargin(0.1f);
      fCanvas2->SetBottomMargin(0.1f);
   }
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
