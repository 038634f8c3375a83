// Numbers for a report: the rocking curve of the damaged zone against that of
// a sound zone of the same size, the distribution of the peak width over the
// crystal with its figures, and hsigma exported for ImageJ (TIFF) and for
// Python and silx (HDF5, NeXus).

// A disc as a graphical cut, centred at fractions (u, v) of the map's width
// and height, of radius r in those fractions: as the canvas toolbar makes a
// cut, in the map's own axis units.
TCutG *Disc(const char *name, TH2D *map, double u, double v, double r)
{
   const double w = map->GetXaxis()->GetXmax(), h = map->GetYaxis()->GetXmax();
   TCutG *cut = new TCutG(name, 41);
   for (int i = 0; i <= 40; ++i) {
      const double a = 2 * TMath::Pi() * i / 40;
      cut->SetPoint(i, (u + r * std::cos(a)) * w, (v + r * std::sin(a)) * h);
   }
   return cut;
}

// The fitted width of a curve with a "rcshape" fit, else 0.
double FittedSigma(TH1D *curve)
{
   TF1 *fit = curve->GetFunction("rcshape");
   return fit ? fit->GetParameter(3) : 0.0;
}

void WriteReport(mirovan &m, const char *out)
{
   TH2D *hsigma = (TH2D *)gDirectory->Get("hsigma");
   if (!hsigma)
      return;
   // A fresh main canvas, sized for the map, with the two regions drawn on it.
   delete gROOT->GetListOfCanvases()->FindObject("mirovan");
   m.Draw(hsigma);
   TCutG *damaged = Disc("damaged", hsigma, 0.30, 0.68, 0.10);
   TCutG *sound = Disc("sound", hsigma, 0.70, 0.36, 0.10);
   TH1D *bad = m.RegionCurve(damaged);
   if (bad)
      mirovan::fCanvas1->SaveAs(TString::Format("%s/region_damaged.png", out));
   TH1D *good = m.RegionCurve(sound);
   if (good)
      mirovan::fCanvas1->SaveAs(TString::Format("%s/region_sound.png", out));
   mirovan::fCanvas2->SaveAs(TString::Format("%s/regions_on_hsigma.png", out));
   if (!bad || !good)
      return;
   printf("damaged zone: sigma %.2f urad; sound zone: sigma %.2f urad\n", FittedSigma(bad), FittedSigma(good));

   // Both per pixel on one picture: the damaged zone's curve is broader and lower.
   TCanvas *c = new TCanvas("regions", "damaged against sound", 10, 10, 700, 500);
   c->SetLeftMargin(0.14f);
   TH1D *perBad = (TH1D *)bad->Clone("damaged_per_pixel"), *perGood = (TH1D *)good->Clone("sound_per_pixel");
   for (TH1D *h : {perBad, perGood}) {
      h->SetDirectory(nullptr);
      h->GetListOfFunctions()->Clear();
      h->SetStats(false);
      h->SetLineWidth(2);
   }
   // A region curve's entries are the pixels summed in it.
   perBad->Scale(1.0 / bad->GetEntries());
   perGood->Scale(1.0 / good->GetEntries());
   perGood->SetLineColor(kBlue + 1);
   perBad->SetLineColor(kRed + 1);
   perGood->SetTitle("damaged zone against a sound zone of the same size");
   perGood->GetYaxis()->SetTitle("intensity per pixel (counts)");
   perGood->SetMaximum(1.1 * std::max(perGood->GetMaximum(), perBad->GetMaximum()));
   perGood->Draw("hist");
   perBad->Draw("hist same");
   TLegend *legend = new TLegend(0.62, 0.75, 0.95, 0.9);
   legend->AddEntry(perGood, TString::Format("sound, #sigma %.1f #mu^{}rad", FittedSigma(good)), "l");
   legend->AddEntry(perBad, TString::Format("damaged, #sigma %.1f #mu^{}rad", FittedSigma(bad)), "l");
   legend->Draw();
   c->SaveAs(TString::Format("%s/regions.png", out));

   // The peak width over the crystal: its figures in a box and as a table.
   if (m.Distribution(hsigma))
      mirovan::fCanvas1->SaveAs(TString::Format("%s/hsigma_distribution.png", out));
   if (m.Distribution(hsigma, damaged))
      mirovan::fCanvas1->SaveAs(TString::Format("%s/hsigma_distribution_damaged.png", out));

   // For ImageJ / Fiji and for Python, silx or darfix.
   m.Export(hsigma, TString::Format("%s/hsigma.tif", out), "recreate");
   m.Export(hsigma, TString::Format("%s/hsigma.h5", out), "recreate");
}
