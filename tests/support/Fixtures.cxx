#include "Fixtures.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TSystem.h"
#include "TTree.h"

#include <algorithm>
#include <fstream>
#include <memory>

const char *const kMapNames[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};

std::string WriteSample(const std::string &path, const SampleSpec &spec)
{
   TDirectory::TContext keep; // the file must not stay the current directory
   std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "RECREATE"));
   if (spec.tree) {
      TTree *tree = new TTree(spec.treeName.c_str(), "pixel rocking curves");
      TH1D *curve = new TH1D("rc", "pixel rocking curve", spec.nbins, 0, spec.nbins);
      curve->SetDirectory(nullptr);
      tree->Branch(spec.branchName.c_str(), &curve);
      const int entries = spec.entries < 0 ? spec.nx * spec.ny : spec.entries;
      for (int k = 0; k < entries; ++k) {
         const int ix = k % spec.nx + 1, iy = k / spec.nx + 1;
         for (int b = 1; b <= spec.nbins; ++b)
            curve->SetBinContent(b, spec.curve(ix, iy, b));
         curve->ResetStats();
         tree->Fill();
      }
      tree->Write();
      delete curve;
   }
   if (spec.maps) {
      for (int m = 0; m < 8; ++m) {
         TH2D map(kMapNames[m], kMapNames[m], spec.nx, 0, spec.nx, spec.ny, 0, spec.ny);
         for (int ix = 1; ix <= spec.nx; ++ix)
            for (int iy = 1; iy <= spec.ny; ++iy)
               map.SetBinContent(ix, iy, spec.value(m, ix, iy));
         map.Write();
      }
   }
   file->Close();
   return path;
}

std::string WriteText(const std::string &path, const std::string &text)
{
   std::ofstream(path) << text;
   return path;
}

void MirovanTest::SetUp()
{
   const auto *info = testing::UnitTest::GetInstance()->current_test_info();
   std::string name = std::string(info->test_suite_name()) + "." + info->name();
   std::replace(name.begin(), name.end(), '/', '_'); // parameterised names carry slashes
   fDir = "work/" + name;
   gSystem->mkdir(fDir.c_str(), true);
   gROOT->cd();
}

void MirovanTest::TearDown()
{
   gROOT->GetListOfCanvases()->Delete();
   mirovan::fCanvas1 = nullptr;
   mirovan::fCanvas2 = nullptr;
   gROOT->cd();
}

std::string MirovanTest::Path(const std::string &name) const
{
   return fDir + "/" + name;
}

void AnalysisTest::SetUp()
{
   MirovanTest::SetUp();
   fAna = std::make_unique<mirovan>("s", 1, WriteSample(Path("a.root")).c_str(), "log");
   gROOT->cd();
}

void AnalysisTest::TearDown()
{
   MirovanTest::TearDown();
   fAna.reset();
}
