// Profiles through the damaged region, a dispersion-corrected copy of an angle
// map, and a map cut down to the region that holds the crystal.

// What the single-pixel canvas shows, and the map with the cut marked.
void SaveProfile(const char *out, const char *name)
{
   mirovan::fCanvas1->SaveAs(TString::Format("%s/%s.png", out, name));
   mirovan::fCanvas2->SaveAs(TString::Format("%s/%s_cut.png", out, name));
}

void SaveProfiles(mirovan &m, const char *out)
{
   TH2D *hsigma = (TH2D *)gDirectory->Get("hsigma");
   TH2D *hpeak = (TH2D *)gDirectory->Get("hpeak");
   TH2D *hamp = (TH2D *)gDirectory->Get("hamp");
   if (!hsigma || !hpeak || !hamp)
      return;

   // Cut through the row and the column of the damaged disc's centre, at
   // fractions (0.30, 0.68) of the map as in the other steps. (The largest
   // summed peak width would find the crystal's edge, where curves broaden
   // towards the ends of the scan.)
   const int row = (int)(0.68 * hsigma->GetNbinsY()), col = (int)(0.30 * hsigma->GetNbinsX());
   if (m.SliceY(hsigma, row) == 0)
      SaveProfile(out, "hsigma_row");
   if (m.SliceX(hsigma, col) == 0)
      SaveProfile(out, "hsigma_column");
   printf("profiles through row %d and column %d of hsigma\n", row, col);

   // The position of each curve's maximum still carries the tilt along v.
   TH2D *tilted = (TH2D *)hpeak->Clone("hpeak_tilted");
   TH2D *flat = (TH2D *)hpeak->Clone("hpeak_flat");
   flat->SetTitle(TString::Format("%s, dispersion removed", hpeak->GetTitle()));
   m.RemoveDispersion(flat, 0);
   for (TH2D *map : {tilted, flat}) {
      m.Draw(map);
      mirovan::fCanvas2->SaveAs(TString::Format("%s/%s.png", out, map->GetName()));
   }

   // Bounds of 0 are taken from the bins that hold something and written back;
   // the copy is cropped in place.
   TH2D *crop = (TH2D *)hamp->Clone("hamp_crop");
   int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
   m.Crop(crop, &ix0, &ix1, &iy0, &iy1);
   printf("hamp populated in columns %d to %d and rows %d to %d of %d x %d\n", ix0, ix1, iy0, iy1, hamp->GetNbinsX(),
          hamp->GetNbinsY());
   // A fresh main canvas is sized for the cropped shape, so its bins stay square.
   delete gROOT->GetListOfCanvases()->FindObject("mirovan");
   m.Draw(crop);
   mirovan::fCanvas2->SaveAs(TString::Format("%s/hamp_crop.png", out));
}
