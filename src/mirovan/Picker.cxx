// The point picker: moving the cursor over the map on the main canvas shows
// the rocking curve of the pixel under it, with its fit, on the single-pixel
// canvas "rcpixel".
#include "mirovan.h"

#include "Internal.h"
#include "selkaro.h"

#include "Buttons.h"
#include "TCanvas.h"
#include "TDirectory.h"
#include "TF1.h"
#include "TFitResultPtr.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TTree.h"

#include <iostream>

namespace {

const char *const kExecName = "rcPointPicker";
const char *const kExecCommand = "mirovan::PointPicker();";
using mirovan_internal::kMapNames;

// The last pointer position seen on the main canvas. A key press carries the
// key's character and symbol where a position would be, so it is mapped to the
// pixel the pointer was last over.
struct Pointer {
   TCanvas *canvas = nullptr;
   int px = 0;
   int py = 0;
} gPointer;

TCanvas *NewPixelCanvas()
{
   auto *c = new TCanvas("rcpixel", "single-pixel rocking curve", 700, 10, 600, 500);
   c->SetTopMargin(0.12f);
   c->SetLeftMargin(0.15f);
   return c;
}

// Puts a curve on the current pad with its abscissa in microradians and its
// fit. The range is set before the fit, which takes its range from the axis.
void Show(TH1D *curve, TCanvas *canvas)
{
   curve->GetXaxis()->SetTitle("theta (#mu^{}rad)");
   curve->GetYaxis()->SetTitle("intensity (arb. units)");
   curve->GetYaxis()->SetTitleOffset(1.6f);
   curve->GetXaxis()->SetLimits(0, curve->GetNbinsX() * mirovan::fAngleScaleFactor);
   mirovan::PointFit(curve);
   curve->Draw("");
   canvas->Update();
}

} // namespace

int mirovan::PickOn(TH2D *map)
{
   if (!map) {
      mirovan_internal::Error("PickOn", "map is null");
      return 1;
   }
   if (!mirovan_internal::ReadableTree(this, "PickOn"))
      return 1;

   GetMicroradPerStep();
   TH2D *maps[8];
   for (int i = 0; i < 8; ++i)
      maps[i] = dynamic_cast<TH2D *>(gDirectory->Get(kMapNames[i]));
   TH1D *rcurve = dynamic_cast<TH1D *>(gDirectory->Get("rcurve"));

   bool show = true;
   if (map->GetXaxis()->GetXmax() == static_cast<double>(map->GetNbinsX())) {
      Normalize(maps[0], maps[1], maps[2], maps[3], maps[4], maps[5], maps[6], maps[7]);
   } else if (rcurve) {
      fShow = rcurve;
   } else if (Normalize(maps[0], maps[1], maps[2], maps[3], maps[4], maps[5], maps[6], maps[7]) != 0) {
      // The first picker event deleted the whole-crystal curve; on converted
      // maps one more pass rebuilds it, and without the maps nothing can.
      mirovan_internal::Error("PickOn", "the whole-crystal curve rcurve is gone and could not be rebuilt");
      show = false;
   }

   if (Draw(map) != 0 || !mirovan_internal::LiveCanvas(fCanvas2))
      return 1;
   fCanvas2->DeleteExec(kExecName);
   fCanvas2->AddExec(kExecName, kExecCommand);
   gPointer = Pointer();

   fCanvas1 = NewPixelCanvas();
   if (show && fShow)
      Show(fShow, fCanvas1);
   std::cout << "rcPointPicker initialized - move the cursor over the image" << std::endl;
   return 0;
}

void mirovan::PointPicker()
{
   TTree *tree = mirovan_internal::ReadableTree();
   TCanvas *main = mirovan_internal::LiveCanvas(fCanvas2);
   if (!tree || !main)
      return;
   TH2 *map = dynamic_cast<TH2 *>(main->GetSelected());
   if (!map)
      return;
   const int event = main->GetEvent();
   if (event == kButton1Down) {
      main->DeleteExec(kExecName);
      return;
   }

   int px = main->GetEventX(), py = main->GetEventY();
   if (event == kKeyPress) {
      if (gPointer.canvas != main)
         return;
      px = gPointer.px;
      py = gPointer.py;
   } else {
      gPointer.canvas = main;
      gPointer.px = px;
      gPointer.py = py;
   }

   // On or beyond the frame edge the bin is the underflow or overflow one, and
   // the entry formula would name a pixel of another row.
   const int nx = map->GetNbinsX();
   const int binx = map->GetXaxis()->FindFixBin(main->AbsPixeltoX(px));
   const int biny = map->GetYaxis()->FindFixBin(main->AbsPixeltoY(py));
   if (binx < 1 || binx > nx || biny < 1 || biny > map->GetNbinsY())
      return;
   // An entry that cannot be read leaves the previous curve in fHist, which
   // must not be shown as this pixel's.
   if (tree->GetEntry(static_cast<Long64_t>(biny - 1) * nx + (binx - 1), 0) <= 0)
      return;

   // The user may have closed the single-pixel window while picking.
   if (!mirovan_internal::PixelCanvas())
      fCanvas1 = NewPixelCanvas();
   fCanvas1->cd(0);
   delete fShow;
   fShow = static_cast<TH1D *>(fHist->Clone("hshow"));
   Show(fShow, fCanvas1);
   main->cd(0);
}

void mirovan::PointFit(TH1D *curve)
{
   if (!curve) {
      mirovan_internal::Error("PointFit", "curve is null");
      return;
   }
   curve->ResetStats();
   if (!(curve->GetEntries() > 0))
      return;
   selkaro fitter(nullptr);
   TFitResultPtr result = fitter.FitRC(curve);
   // A fit that fails may leave no function; the curve is then drawn bare.
   if (TF1 *shape = curve->GetFunction("rcshape"))
      shape->ResetBit(TF1::kNotDraw);
}
