// Profiles through the damaged region, a dispersion-corrected copy of an angle
// map, and a map cut down to the region that holds the crystal.

// The row (column) of `map` whose bins add up to the most, as a slice index.
int BusiestLine(TH2D *map, bool column)
{
   TH1D *sums = column ? map->ProjectionX("busiest_line") : map->ProjectionY("busiest_line");
   const int index = sums->GetMaximumBin() - 1;
   delete sums;
   return index;
}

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

   // Curves are broadest in the damaged region: cut through the row and the
   // column with the largest summed peak width.
   const int row = BusiestLine(hsigma, false), col = BusiestLine(hsigma, true);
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
