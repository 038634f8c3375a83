// The point picker: moving the cursor over the map on the main canvas shows
// the rocking curve of the camera pixel under it, with its fit, on the
// single-pixel canvas "rcpixel".
#include "mirovan.h"

#include "Internal.h"
#include "TPickerExec.h"
#include "selkaro.h"

#include "Buttons.h"
#include "TCanvas.h"
#include "TDirectory.h"
#include "TF1.h"
#include "TFitResultPtr.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TMath.h"
#include "TPaveText.h"
#include "TVirtualPad.h"
#include "TTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

namespace {

using namespace mirovan_internal;

const char *const kExecName = "rcPointPicker";
const char *const kExecCommand = "mirovan::PointPicker();";
const int kPixelX = 700; // where PickOn opens the single-pixel canvas

// The last pointer position seen on the main canvas. A key press carries the
// key's character and symbol where a position would be, so it is mapped to the
// pixel the pointer was last over.
struct Pointer {
   TCanvas *canvas = nullptr;
   int px = 0;
   int py = 0;
} gPointer;

// The construction whose PickOn started picking: events are served only while
// it is the active object.
long gPicking = 0;

// A value to the precision its error allows: two significant digits of the
// error, and four of the value when the error says nothing.
TString WithError(double value, double error)
{
   if (!(error > 0) || !std::isfinite(error))
      return TString::Format("%.4g", value);
   const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(error))));
   return TString::Format("%.*f #pm %.*f", decimals, value, decimals, error);
}

// The fit's numbers in a box of their own, below `first` (what the map says
// at the pixel, when not empty), or "no peak" where the fitter found none;
// then the curve carries no fit line. The box goes to the upper corner
// where the curve is lower, and the axis is raised until the curve passes
// below it.
void FitBox(TH1D &curve, TVirtualPad &pad, const TString &first)
{
   TF1 *fit = curve.GetFunction("rcshape");
   const bool peak = fit && fit->GetParameter(1) > 0 && std::isfinite(fit->GetParameter(2));
   if (fit && !peak) {
      curve.GetListOfFunctions()->Remove(fit);
      delete fit;
   }
   const int lines = (peak ? 5 : 1) + (first.IsNull() ? 0 : 1);
   const double width = peak ? 0.37 : 0.26, height = 0.045 * lines, top = 1 - pad.GetTopMargin() - 0.01;
   const double left = pad.GetLeftMargin() + 0.02, right = 1 - pad.GetRightMargin() - 0.02 - width;
   // Highest and lowest content under each corner's span of the frame.
   const TAxis *x = curve.GetXaxis();
   const double frameW = 1 - pad.GetLeftMargin() - pad.GetRightMargin();
   auto under = [&](double x1) {
      const double a = x->GetXmin() + (x1 - pad.GetLeftMargin()) / frameW * (x->GetXmax() - x->GetXmin());
      const double b = a + width / frameW * (x->GetXmax() - x->GetXmin());
      double high = -HUGE_VAL;
      for (int i = x->FindFixBin(a); i <= std::min(x->GetNbins(), x->FindFixBin(b)); ++i) {
         high = std::max(high, curve.GetBinContent(i));
         if (peak)
            high = std::max(high, fit->Eval(x->GetBinCenter(i)));
      }
      return high;
   };
   const double highLeft = under(left), highRight = under(right);
   const double x1 = highLeft < highRight ? left : right;
   double lo = curve.GetMinimum(), hi = curve.GetMaximum();
   lo = lo >= 0 ? 0 : lo;
   hi = hi > lo ? lo + 1.05 * (hi - lo) : lo + 1;
   // The box's lower edge as a fraction of the frame's height.
   const double frameH = 1 - pad.GetTopMargin() - pad.GetBottomMargin();
   const double below = (top - height - pad.GetBottomMargin()) / frameH - 0.02;
   const double high = std::min(highLeft, highRight);
   if (high > lo + below * (hi - lo))
      hi = lo + (high - lo) / below;
   curve.SetMinimum(lo);
   curve.SetMaximum(hi);

   auto *box = new TPaveText(x1, top - height, x1 + width, top, "NDC");
   box->SetName("fit");
   box->SetFillColor(0);
   box->SetBorderSize(1);
   box->SetTextAlign(12);
   box->SetTextFont(42);
   box->SetTextSize(0.033f);
   if (!first.IsNull())
      box->AddText(first);
   if (!peak) {
      box->AddText("no peak");
   } else {
      const char *units[4] = {"counts", "counts", kMicroradTitle, kMicroradTitle};
      box->AddText(TString::Format("#chi^{2} / ndf  %.4g / %d", fit->GetChisquare(), fit->GetNDF()));
      for (int i = 0; i < std::min(4, fit->GetNpar()); ++i)
         box->AddText(TString::Format("%s  %s %s", fit->GetParName(i),
                                      WithError(fit->GetParameter(i), fit->GetParError(i)).Data(), units[i]));
   }
   box->SetBit(kCanDelete); // goes with the pad's next Clear
   box->Draw();
}

// Puts a curve on the current pad with its abscissa in microradians and its
// fit. The range is set before the fit, which takes its range from the axis.
// Only this pad is painted: the map canvas, far costlier, is left alone.
void Show(TH1D *curve, TCanvas *canvas, const TString &first = "")
{
   mirovan_internal::InMicrorad(*curve, mirovan::fAngleScaleFactor);
   curve->SetStats(false);
   mirovan::PointFit(curve);
   curve->SetMinimum();
   curve->SetMaximum();
   curve->Draw("");
   FitBox(*curve, *canvas, first);
   canvas->Modified();
   canvas->Update();
}

} // namespace

namespace mirovan_internal {

void ShowCurve(TH1D *curve, TCanvas *canvas)
{
   Show(curve, canvas);
}

const char *const kAngleTitle = "rocking angle (#mu^{}rad)";
const char *const kIntensityTitle = "intensity (counts)";

void InMicrorad(TH1D &curve, double u)
{
   curve.GetXaxis()->SetTitle(kAngleTitle);
   curve.GetYaxis()->SetTitle(kIntensityTitle);
   curve.GetYaxis()->SetTitleOffset(1.6f);
   curve.GetXaxis()->SetLimits(0, curve.GetNbinsX() * u);
}

} // namespace mirovan_internal

namespace {

// Exactly one picker command on the canvas, however often PickOn runs.
void InstallCommand(TCanvas *c)
{
   while (c->GetListOfExecs() && c->GetListOfExecs()->FindObject(kExecName))
      c->DeleteExec(kExecName);
   c->AddExec(kExecName, kExecCommand); // makes the canvas's list when it has none
   TList *execs = c->GetListOfExecs();
   TObject *plain = execs->Last();
   execs->AddAfter(plain, new TPickerExec);
   execs->Remove(plain);
   delete plain;
}

} // namespace

TPickerExec::TPickerExec() : TExec(kExecName, kExecCommand) {}

void TPickerExec::Exec(const char *command)
{
   // A command other than the picker's (passed, or set as the title by hand)
   // is the interpreter's, as for any TExec.
   const char *run = command && *command ? command : GetTitle();
   if (std::strcmp(run, kExecCommand) != 0) {
      TExec::Exec(command);
      return;
   }
   // A left press ends picking and deletes this command: nothing of it is
   // touched after the call.
   mirovan::PointPicker();
}

int mirovan::PickOn(TH2D *map)
{
   // Every guard runs before the first change: a refused call converts
   // nothing, installs no command and opens no canvas.
   if (!map) {
      mirovan_internal::Error("PickOn", "map is null");
      return 1;
   }
   TTree *tree = ReadableTree(this, "PickOn");
   if (!tree)
      return 1;
   if (const char *why = DrawBlocker()) {
      mirovan_internal::Error("PickOn", why);
      return 1;
   }
   const TString unusable = UnusableStep(GetMicroradPerStep(), fScan);
   if (!unusable.IsNull()) {
      mirovan_internal::Error("PickOn", unusable + ": picking is not started");
      return 1;
   }

   TH2D *maps[8], *found[8];
   for (int i = 0; i < 8; ++i)
      found[i] = maps[i] = dynamic_cast<TH2D *>(gDirectory->Get(kMapNames[i]));
   const bool consistent = CheckMaps(found, tree).IsNull(); // also finds those Normalize would find
   Record &own = *RecordOf(this);
   Grid grid = own.grid;
   if (!grid.Known() && consistent)
      grid = Grid{found[0]->GetNbinsX(), found[0]->GetNbinsY()};
   // Only one of the eight maps in pixel units asks for their conversion.
   const bool eight = std::find(found, found + 8, map) != found + 8;
   const bool convert = eight && map->GetXaxis()->GetXmax() == static_cast<double>(map->GetNbinsX());
   const bool eightInPixels = consistent && found[0]->GetXaxis()->GetXmax() == found[0]->GetNbinsX();
   // The object's own whole-crystal curve; one pass over the tree makes it
   // when there is none. Eight maps that cannot pass are refused by it.
   const bool pass = convert || !own.rcurve;
   const char *const passRefused = convert
                                      ? "the maps could not be converted: picking is not started"
                                      : "the whole-crystal curve rcurve could not be built: picking is not started";
   if (pass && !consistent) {
      RunNormalize(*this, maps); // refuses, and says why
      mirovan_internal::Error("PickOn", passRefused);
      return 1;
   }
   // A map that this call converts lies on the grid afterwards with the other
   // seven; any other must lie on it now, or its bins name no camera pixel.
   Placement place;
   if (!(convert && eightInPixels) && !PlaceOnGrid(*map, grid, GeometryOf(*this), place)) {
      mirovan_internal::Error("PickOn",
                              TString::Format("the bins of map %s do not lie on the %d x %d pixel camera grid "
                                              "of rctree (in pixels or mm), so they name no camera pixel: "
                                              "pick on one of the eight maps, or on a crop or copy of one",
                                              map->GetName(), grid.nx, grid.ny));
      return 1;
   }
   if (!convert && !own.rcurve && eightInPixels) {
      mirovan_internal::Error("PickOn", TString::Format("the maps are still in pixel units, and %s is not one of the "
                                                        "eight that PickOn converts: call PickOn on one of the eight "
                                                        "maps (hbase ... hpeak) or Normalize first",
                                                        map->GetName()));
      return 1;
   }

   if (!own.grid.Known())
      own.grid = grid;
   // A pass that left out unreadable curves still converted the maps and built
   // the curve; the picker skips those pixels.
   if (pass && RunNormalize(*this, maps) == Pass::kRefused) {
      mirovan_internal::Error("PickOn", passRefused);
      return 1;
   }
   // With implicit multithreading on, the picker's own copy of the curves.
   PrepareFetch(*this);

   Draw(map);
   InstallCommand(fCanvas2);
   gPointer = Pointer();
   gPicking = own.serial;

   // An open single-pixel window is used where the user put it.
   TCanvas *pixel = PixelCanvas(kPixelX);
   pixel->cd(0);
   pixel->SetTopMargin(0.12f);
   pixel->SetLeftMargin(0.15f);
   ShowInstead(own.rcurve, false);
   Show(own.rcurve, pixel);
   std::cout << "rcPointPicker initialized - move the cursor over the image" << std::endl;
   return 0;
}

void mirovan::PointPicker()
{
   TTree *tree = ReadableTree();
   TCanvas *main = LiveCanvas(fCanvas2);
   if (!tree || !main || gPicking != ActiveSerial())
      return;
   // A calibration set by hand since PickOn that no abscissa can be made of.
   if (!(fAngleScaleFactor > 0 && TMath::Finite(fAngleScaleFactor)))
      return;
   TH2 *map = dynamic_cast<TH2 *>(main->GetSelected());
   if (!map)
      return;
   const int event = main->GetEvent();
   if (event == kButton1Down) {
      main->DeleteExec(kExecName);
      std::cout << "rcPointPicker stopped by a left click - call PickOn to pick again" << std::endl;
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

   // The map's bins name camera pixels through the grid, so a cropped map reads
   // the pixels it shows; a map of other geometry names none.
   const Grid &grid = RecordOf(Active())->grid;
   const Geometry &geometry = RecordOf(Active())->geometry;
   Placement place;
   if (!PlaceOnGrid(*map, grid, geometry, place))
      return;
   // On or beyond the frame edge the bin is the underflow or overflow one, and
   // would name a pixel of another row.
   const int binx = map->GetXaxis()->FindFixBin(main->AbsPixeltoX(px));
   const int biny = map->GetYaxis()->FindFixBin(main->AbsPixeltoY(py));
   if (binx < 1 || binx > map->GetNbinsX() || biny < 1 || biny > map->GetNbinsY())
      return;
   const int ix = place.ox + binx, iy = place.oy + biny;
   // An entry that cannot be read leaves the previous curve in fHist, which
   // must not be shown as this pixel's.
   if (!FetchCurve(tree, static_cast<Long64_t>(iy - 1) * grid.nx + (ix - 1)))
      return;

   // The user may have closed the single-pixel window while picking.
   TCanvas *pixel = PixelCanvas(kPixelX);
   pixel->cd(0);
   auto *curve = static_cast<TH1D *>(fHist->Clone("hshow"));
   curve->SetDirectory(nullptr);
   // Which pixel, where on the sample, and what the map says there.
   const double mm = geometry.microns / 1000.0;
   const TString value = map->GetBinContent(binx, biny) == 0
                            ? TString("rejected")
                            : TString::Format("%.4g %s", map->GetBinContent(binx, biny), map->GetZaxis()->GetTitle());
   curve->SetTitle(TString::Format("rocking curve of pixel (%d, %d) at (%.3f, %.3f) mm", ix, iy, (ix - 0.5) * mm,
                                   (iy - 0.5) * mm * geometry.aspect));
   ShowInstead(curve, true);
   Show(curve, pixel, TString::Format("%s  %s", map->GetName(), value.Data()).Strip(TString::kTrailing));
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
