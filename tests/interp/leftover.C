// Run as `root -b -l -q leftover.C`: an analysis object left alive at the
// prompt, picking with a compact copy of its curves, must not trip ROOT's
// clean-up at exit.
void leftover()
{
   // 6 x 4 pixels of 20 steps, the eight maps in pixel units, and a scan log.
   {
      TFile f("leftover.root", "RECREATE");
      TTree t("rctree", "curves");
      TH1D *h = new TH1D("rc", "", 20, 0, 20);
      t.Branch("rchist", &h);
      for (int k = 0; k < 24; ++k) {
         h->Reset();
         for (int b = 1; b <= 20; ++b)
            h->SetBinContent(b, 1 + k + 50 * TMath::Gaus(b, 8 + k % 5, 2));
         t.Fill();
      }
      t.Write();
      for (const char *name : {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"}) {
         TH2D map(name, name, 6, 0, 6, 4, 0, 4);
         for (int ix = 1; ix <= 6; ++ix)
            for (int iy = 1; iy <= 4; ++iy)
               map.SetBinContent(ix, iy, 5);
         map.Write();
      }
   }
   std::ofstream("leftover.log") << "#S 12 ascan th 10 11 20 1\n";

   ROOT::EnableImplicitMT(2);
   mirovan *m = new mirovan("sample", 12, "leftover.root", "leftover.log");
   m->PickOn(static_cast<TH2D *>(gDirectory->Get("hmu")));
   TCanvas *c = mirovan::fCanvas2;
   for (int i = 0; i < 20; ++i)
      c->HandleInput(kMouseMotion, c->XtoAbsPixel(0.003 + 0.0025 * i), c->YtoAbsPixel(0.02));
   if (!mirovan::fShow || TString(mirovan::fShow->GetTitle()).Index("rocking curve of pixel") != 0)
      std::cout << "FAIL no pixel curve shown" << std::endl;
   std::cout << "leftover: OK" << std::endl; // m stays alive until ROOT exits
}
