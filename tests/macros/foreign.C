// Writes an analysis file as a fitting stage elsewhere writes one, with plain
// ROOT and its default settings: the output file is the current directory
// while a new TH1D is made for every pixel curve (so TH1::AddDirectory is on),
// the tree and its branch take ROOT's defaults, and the eight maps are made
// the same way. Used by the tests and the benchmark:
//   root -b -l -q 'foreign.C("out.root", nx, ny, nbins, "layout")'
// layout: "plain" (the file's default compression), "sumw2", "zstd", "lz4",
// "none", "fit" (every curve fitted, so it carries its TF1). Every layout of
// the same size holds the same curves: smooth doubles from a fixed seed.
#include "TF1.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TMath.h"
#include "TRandom3.h"
#include "TString.h"
#include "TTree.h"

void foreign(const char *path, int nx, int ny, int nbins, const char *layout)
{
   const TString how = layout;
   TFile *out = TFile::Open(path, "RECREATE");
   if (how == "zstd")
      out->SetCompressionSettings(505);
   else if (how == "lz4")
      out->SetCompressionSettings(404);
   else if (how == "none")
      out->SetCompressionSettings(0);
   const char *names[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
   TH2D *maps[8];
   for (int m = 0; m < 8; ++m)
      maps[m] = new TH2D(names[m], names[m], nx, 0, nx, ny, 0, ny);
   TTree *tree = new TTree("rctree", "pixel curves");
   TH1D *h = nullptr;
   tree->Branch("rchist", &h);
   TRandom3 random(7);
   for (int iy = 1; iy <= ny; ++iy) {
      for (int ix = 1; ix <= nx; ++ix) {
         h = new TH1D(TString::Format("h_%d_%d", ix, iy), "rocking curve", nbins, 0, nbins);
         if (how == "sumw2")
            h->Sumw2();
         const double base = 20 + 0.1 * ix, amp = 300 + 2.0 * iy, mu = 0.5 * nbins + 0.02 * (ix - iy),
                      sigma = 0.08 * nbins;
         for (int b = 1; b <= nbins; ++b) {
            const double x = b - 0.5;
            h->SetBinContent(b, base + amp * TMath::Gaus(x, mu, sigma) + random.Gaus(0, 3));
         }
         if (how == "fit")
            h->Fit("gaus", "Q0");
         tree->Fill();
         const double v[8] = {base, amp, mu, sigma, mu, sigma, base + amp, mu};
         for (int m = 0; m < 8; ++m)
            maps[m]->SetBinContent(ix, iy, v[m]);
         delete h;
      }
   }
   out->Write();
   out->Close();
}
