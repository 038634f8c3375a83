// The analysis object: construction, destruction, the built-in calibration
// constants, and the bookkeeping that keeps the shared tree and file safe.
#include "mirovan.h"

#include "Internal.h"

#include "TBranch.h"
#include "TCanvas.h"
#include "TClass.h"
#include "TFile.h"
#include "TH1D.h"
#include "TROOT.h"
#include "TTree.h"

#include <iostream>
#include <map>

TH1D *mirovan::fShow = nullptr;
TH1D *mirovan::fHist = nullptr;
TTree *mirovan::fTree = nullptr;
TFile *mirovan::fFile = nullptr;
TCanvas *mirovan::fCanvas1 = nullptr;
TCanvas *mirovan::fCanvas2 = nullptr;
double mirovan::fDispersionSlope = 0.0;
double mirovan::fPixelAspectRatio = 0.0;
double mirovan::fDistanceScaleFactor = 0.0;
double mirovan::fAngleScaleFactor = 0.0;

namespace {

// What each live analysis object opened itself. The statics only point at the
// newest construction's file and tree, so this is what lets a destructor close
// exactly its own file, and lets operations tell a failed construction apart.
struct Opened {
   TFile *file = nullptr; // the file this object opened, null if the open failed
   TTree *tree = nullptr; // its bound pixel-curve tree, null if construction failed
};

std::map<const mirovan *, Opened> &Registry()
{
   static std::map<const mirovan *, Opened> registry;
   return registry;
}

// True while ROOT still holds f among its open files. Compares addresses only,
// so it is safe on a file that ROOT has already closed and deleted.
bool IsOpen(const TFile *f)
{
   return f && ROOT::Internal::gROOTLocal && gROOT->GetListOfFiles()->FindObject(f);
}

void ConstructionError(const char *what)
{
   std::cerr << "Error - " << what << std::endl;
}

} // namespace

namespace mirovan_internal {

void Error(const char *method, const char *what)
{
   std::cerr << "mirovan::" << method << " error - " << what << std::endl;
}

TTree *ReadableTree(const mirovan *obj, const char *method)
{
   auto &registry = Registry();
   if (obj) {
      auto own = registry.find(obj);
      if (own == registry.end() || !own->second.tree) {
         if (method)
            Error(method, "no pixel-curve tree: this analysis object could not open rctree");
         return nullptr;
      }
   }
   if (mirovan::fTree) {
      for (const auto &entry : registry)
         if (entry.second.tree == mirovan::fTree && IsOpen(entry.second.file))
            return mirovan::fTree;
   }
   if (method)
      Error(method, "no pixel-curve tree is open: construct a new analysis object");
   return nullptr;
}

TCanvas *LiveCanvas(TCanvas *c)
{
   if (!c || !ROOT::Internal::gROOTLocal)
      return nullptr;
   return gROOT->GetListOfCanvases()->FindObject(c) ? c : nullptr;
}

TCanvas *PixelCanvas()
{
   if (!LiveCanvas(mirovan::fCanvas1))
      mirovan::fCanvas1 = ROOT::Internal::gROOTLocal
                             ? dynamic_cast<TCanvas *>(gROOT->GetListOfCanvases()->FindObject("rcpixel"))
                             : nullptr;
   return mirovan::fCanvas1;
}

} // namespace mirovan_internal

mirovan::mirovan(const char *sample, int scan, const char *rootfile, const char *scanlog)
   : fSample(sample), fScan(scan), fRootFileName(rootfile), fScanLogName(scanlog)
{
   fFile = TFile::Open(fRootFileName.Data(), "READ", "", 1, 0);
   if (!fFile) {
      ConstructionError("unable to open rctree file");
      return;
   }
   Opened &own = Registry()[this];
   own.file = fFile;

   // An object of another kind under the name is no more a tree than a missing one.
   fTree = dynamic_cast<TTree *>(fFile->Get("rctree"));
   if (!fTree) {
      ConstructionError("unable to find rctree in input file");
      return;
   }
   TBranch *branch = fTree->GetBranch("rchist");
   TClass *held = nullptr;
   EDataType type;
   if (!branch) {
      fTree = nullptr;
      ConstructionError("unable to find branch rchist in rctree");
      return;
   }
   if (branch->GetExpectedType(held, type) != 0 || !held || !held->InheritsFrom(TH1D::Class())) {
      fTree = nullptr;
      ConstructionError("branch rchist of rctree does not hold TH1D rocking curves");
      return;
   }

   fHist = new TH1D();
   fShow = new TH1D();
   fTree->SetBranchAddress("rchist", &fHist, nullptr, TH1D::Class(), kOther_t, true);
   fTree->GetEntry(0);
   own.tree = fTree;

   fDistanceScaleFactor = 0.0;
   fPixelAspectRatio = 1.0;
   fAngleScaleFactor = 0.0;
}

mirovan::~mirovan()
{
   auto &registry = Registry();
   auto own = registry.find(this);
   if (own == registry.end())
      return; // nothing was opened, or this is a copy that owns nothing
   const Opened opened = own->second;
   registry.erase(own);

   if (fTree && fTree == opened.tree)
      fTree = nullptr;
   if (fFile == opened.file)
      fFile = nullptr;
   if (!IsOpen(opened.file))
      return; // already closed elsewhere (for instance by ROOT at exit)

   // The shown curve may have been registered in this file's directory; it lives
   // on a canvas, so take it out before the file deletes what it holds.
   if (fShow && fShow->GetDirectory() == opened.file)
      fShow->SetDirectory(nullptr);
   delete opened.file;
}

double mirovan::GetMicronsPerPixel()
{
   fDistanceScaleFactor = 9.0;
   return 9.0;
}

double mirovan::GetPixelAspectRatio()
{
   return 1.06;
}

double mirovan::GetDispersionSlope()
{
   fDispersionSlope = 20.5;
   return 20.5;
}
