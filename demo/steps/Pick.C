// The point picker on the converted peak-position map, driven through the map
// canvas's own event handling as the mouse would drive it: the cursor rests on
// a sharp pixel at the centre of the crystal, on one in the damaged region, on
// one at the crystal's edge whose curve is not resolved and on one outside the
// crystal, and each time the single-pixel canvas, with the
// pixel's curve and its fit, is saved as a picture. A left click on the map
// then ends picking.

// Rests the cursor on the pixel at fractions (u, v) of the map's width and
// height, or on bin (ix, iy) when u is below 0, and saves what the
// single-pixel canvas shows.
void PickPixel(TH2D *map, double u, double v, const char *what, const char *out, int ix = 0, int iy = 0)
{
   TCanvas *c = mirovan::fCanvas2;
   if (u >= 0) {
      ix = (int)(u * map->GetNbinsX()) + 1;
      iy = (int)(v * map->GetNbinsY()) + 1;
   }
   const int px = c->XtoAbsPixel(map->GetXaxis()->GetBinCenter(ix));
   const int py = c->YtoAbsPixel(map->GetYaxis()->GetBinCenter(iy));
   c->HandleInput(kMouseMotion, px, py);

   // The fitting stage's verdict, from the status map on the same grid, and
   // what the picker's own fit of the curve makes of it.
   TH2D *hstatus = (TH2D *)gDirectory->Get("hstatus");
   const char *status = StatusName(hstatus ? (int)hstatus->GetBinContent(ix, iy) : 0);
   TH1D *curve = mirovan::fShow;
   TF1 *fit = curve ? curve->GetFunction("rcshape") : nullptr;
   if (fit && fit->GetParameter(1) > 0)
      printf("pixel (%d, %d), %s: %s; peak at %.2f urad, sigma %.2f urad, %.0f counts high\n", ix, iy, what, status,
             fit->GetParameter(2), fit->GetParameter(3), fit->GetParameter(1));
   else
      printf("pixel (%d, %d), %s: %s\n", ix, iy, what, status);
   mirovan::fCanvas1->SaveAs(TString::Format("%s/pixel_%s.png", out, what));
}

void PickPixels(mirovan &m, const char *out)
{
   TH2D *hmu = (TH2D *)gDirectory->Get("hmu");
   if (!hmu)
      return;
   // A fresh main canvas is sized for this map, so that its bins are square.
   delete gROOT->GetListOfCanvases()->FindObject("mirovan");
   m.PickOn(hmu);
   if (!mirovan::fCanvas1)
      return;
   mirovan::fCanvas1->SaveAs(TString::Format("%s/pixel_whole_crystal.png", out));

   PickPixel(hmu, 0.52, 0.50, "sharp", out);    // the centre of the plate, where the beam is strongest
   PickPixel(hmu, 0.30, 0.68, "damaged", out);  // the centre of the damaged disc: broad and low
   PickPixel(hmu, 0.97, 0.04, "outside", out);  // beyond the plate's rounded corner: the dark level
   // Along the middle row from the left, the first pixel of the crystal is at
   // its edge, where broad curves run past both ends of the scan: blank on
   // hmu, marked on the status map, its curve still shown. Its right-hand
   // neighbour has a peak too: a stray spike in the dark is no edge.
   TH2D *hstatus = (TH2D *)gDirectory->Get("hstatus");
   const int middle = hmu->GetNbinsY() / 2;
   for (int ix = 1; hstatus && ix < hstatus->GetNbinsX(); ++ix)
      if (hstatus->GetBinContent(ix, middle) == 4 && hstatus->GetBinContent(ix + 1, middle) != 2) {
         PickPixel(hmu, -1, -1, "unresolved", out, ix, middle);
         break;
      }

   // A left click on the map ends picking; the last curve stays on show.
   TCanvas *c = mirovan::fCanvas2;
   const int px = c->XtoAbsPixel(hmu->GetXaxis()->GetBinCenter(hmu->GetNbinsX() / 2));
   const int py = c->YtoAbsPixel(hmu->GetYaxis()->GetBinCenter(hmu->GetNbinsY() / 2));
   c->HandleInput(kButton1Down, px, py);
   c->HandleInput(kButton1Up, px, py);
}
