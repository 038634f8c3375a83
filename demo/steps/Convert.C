// The maps in physical units: Normalize turns the axes into mm and the angle
// maps into urad with the quality cut and the row shift, and sums the
// whole-crystal rocking curve with every row's dispersion shift taken out.

// The plain sum of every pixel curve, without the row shifts, for comparison:
// bin by bin on the binning of `like`, the library's whole-crystal curve.
TH1D *PlainSum(TH1D *like)
{
   TH1D *sum = (TH1D *)like->Clone("rcurve_plain");
   sum->SetDirectory(nullptr);
   sum->Reset("");
   for (Long64_t k = 0; k < mirovan::fTree->GetEntries(); ++k) {
      mirovan::fTree->GetEntry(k);
      for (int i = 1; i <= sum->GetNbinsX(); ++i)
         sum->AddBinContent(i, mirovan::fHist->GetBinContent(i));
   }
   sum->ResetStats();
   return sum;
}

// The full width at half maximum of a curve above its lowest bin: the
// camera's pedestal under every pixel makes the RMS the scan's own.
double HalfMaximumWidth(TH1D *curve)
{
   const int top = curve->GetMaximumBin();
   const double half = 0.5 * (curve->GetMaximum() + curve->GetMinimum());
   int lo = top, hi = top;
   while (lo > 1 && curve->GetBinContent(lo) > half)
      --lo;
   while (hi < curve->GetNbinsX() && curve->GetBinContent(hi) > half)
      ++hi;
   return curve->GetBinCenter(hi) - curve->GetBinCenter(lo);
}

void ConvertMaps(mirovan &m, const char *out)
{
   if (m.Normalize() != 0)
      return;
   const char *angles[] = {"hmu", "hsigma", "hmean", "hrms", "hpeak"};
   for (const char *name : angles) {
      TH2D *map = (TH2D *)gDirectory->Get(name);
      if (!map)
         continue;
      m.Draw(map);
      mirovan::fCanvas2->SaveAs(TString::Format("%s/%s.png", out, name));
   }

   // The library's curve is in microradians and titled as every curve is.
   TH1D *corrected = mirovan::fShow;
   TH1D *plain = PlainSum(corrected);
   corrected->SetLineColor(kBlue + 1);
   corrected->SetLineWidth(2);
   plain->SetLineColor(kGray + 1);
   plain->SetLineStyle(2);
   TCanvas *c = new TCanvas("rcurve_canvas", "whole-crystal rocking curve", 10, 10, 700, 500);
   c->SetLeftMargin(0.14f);
   corrected->Draw("hist");
   plain->Draw("hist same");
   TLegend *legend = new TLegend(0.6, 0.75, 0.95, 0.9);
   legend->AddEntry(corrected, "row shifts removed", "l");
   legend->AddEntry(plain, "plain sum of all pixels", "l");
   legend->Draw();
   c->SaveAs(TString::Format("%s/rcurve.png", out));
   printf("whole-crystal curve: FWHM %.1f urad with the row shifts removed, %.1f urad without\n",
          HalfMaximumWidth(corrected), HalfMaximumWidth(plain));
}
