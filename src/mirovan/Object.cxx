// The analysis object: construction, destruction, and the bookkeeping of what
// each object owns, which keeps the shared tree and file safe and tells the
// active object from the others.
#include "mirovan.h"

#include "Internal.h"

#include "TBranch.h"
#include "TCanvas.h"
#include "TClass.h"
#include "TDirectory.h"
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

using mirovan_internal::Record;

// What each live analysis object opened and learnt, keyed by the object. The
// statics only describe the active object, so this is what lets a destructor
// close exactly its own file, and lets operations tell the objects apart.
std::map<const mirovan *, Record> &Registry()
{
   // Never destroyed: ROOT deletes the files and trees that an object left
   // open after the statics of this library are gone, and tells Forget.
   static auto *registry = new std::map<const mirovan *, Record>;
   return *registry;
}

const mirovan *gActive = nullptr; // the newest successful construction still alive
long gSerial = 0;                 // constructions that succeeded so far
TH1D *gTransient = nullptr;       // the pixel clone or slice the library last put on show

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

const char *const kNoneOpen = "no pixel-curve tree is open: construct a new analysis object";

// Forgets a shown histogram or a whole-crystal curve that the user deletes, so
// that the library never deletes or fills it again. ROOT tells every object on
// its list of cleanups when an object marked kMustCleanup goes.
class Forget : public TObject {
public:
   void RecursiveRemove(TObject *obj) override
   {
      if (obj == gTransient)
         gTransient = nullptr;
      if (obj == mirovan::fShow)
         mirovan::fShow = nullptr;
      // A closed window's canvas is freed, and a new canvas may take its
      // address: a pointer left behind would then pass for the live one.
      if (obj == mirovan::fCanvas1)
         mirovan::fCanvas1 = nullptr;
      if (obj == mirovan::fCanvas2)
         mirovan::fCanvas2 = nullptr;
      for (auto &entry : Registry())
         if (entry.second.rcurve == obj)
            entry.second.rcurve = nullptr;
   }
};

} // namespace

namespace mirovan_internal {

void Keep(TObject *obj)
{
   // Made once and never deleted: ROOT may clear its lists at exit in any order.
   static Forget *forget = [] {
      auto *f = new Forget;
      gROOT->GetListOfCleanups()->Add(f);
      return f;
   }();
   (void)forget;
   obj->SetBit(kMustCleanup);
}

} // namespace mirovan_internal

namespace mirovan_internal {

void Error(const char *method, const char *what)
{
   std::cerr << "mirovan::" << method << " error - " << what << std::endl;
}

Record *RecordOf(const mirovan *obj)
{
   auto &registry = Registry();
   auto found = registry.find(obj);
   return found == registry.end() ? nullptr : &found->second;
}

const mirovan *Active()
{
   return gActive;
}

long ActiveSerial()
{
   const Record *r = gActive ? RecordOf(gActive) : nullptr;
   return r ? r->serial : 0;
}

bool Serves(const mirovan *obj, const char *method)
{
   const Record *own = RecordOf(obj);
   if (!own || !own->tree) {
      if (method)
         Error(method, "no pixel-curve tree: this analysis object could not open rctree");
      return false;
   }
   if (obj == gActive)
      return true;
   if (method) {
      if (gActive)
         Error(method, TString::Format("a newer analysis object (file %s) has taken over: call that one, or "
                                       "construct this one again",
                                       gActive->fRootFileName.Data()));
      else
         Error(method, kNoneOpen);
   }
   return false;
}

TTree *ReadableTree(const mirovan *obj, const char *method)
{
   if (!obj)
      obj = gActive;
   if (!obj) {
      if (method)
         Error(method, kNoneOpen);
      return nullptr;
   }
   if (!Serves(obj, method))
      return nullptr;
   const Record *own = RecordOf(obj);
   if (!IsOpen(own->file)) { // closed behind the library's back, and the tree with it
      if (method)
         Error(method, kNoneOpen);
      return nullptr;
   }
   return own->tree;
}

void ShowInstead(TH1D *h, bool transient)
{
   TH1D *old = mirovan::fShow;
   mirovan::fShow = h;
   if (old && old == gTransient && old != h) {
      gTransient = nullptr;
      delete old;
   }
   if (transient)
      gTransient = h;
   if (h)
      Keep(h);
}

} // namespace mirovan_internal

mirovan::mirovan(const char *sample, int scan, const char *rootfile, const char *scanlog)
    : fSample(sample), fScan(scan), fRootFileName(rootfile), fScanLogName(scanlog)
{
   // A construction that fails takes nothing over: the statics, and the
   // current directory, stay those of the active object.
   Record &own = Registry()[this];
   own = Record();
   TDirectory *previous = gDirectory;
   auto fail = [&](const char *what) {
      if (previous)
         previous->cd();
      ConstructionError(what);
   };
   TFile *file = TFile::Open(fRootFileName.Data(), "READ", "", 1, 0);
   if (!file) {
      fail("unable to open rctree file");
      return;
   }
   own.file = file;

   // An object of another kind under the name is no more a tree than a missing one.
   TTree *tree = dynamic_cast<TTree *>(file->Get("rctree"));
   if (!tree) {
      fail("unable to find rctree in input file");
      return;
   }
   TBranch *branch = tree->GetBranch("rchist");
   TClass *held = nullptr;
   EDataType type;
   if (!branch) {
      fail("unable to find branch rchist in rctree");
      return;
   }
   if (branch->GetExpectedType(held, type) != 0 || !held || !held->InheritsFrom(TH1D::Class())) {
      fail("branch rchist of rctree does not hold TH1D rocking curves");
      return;
   }

   // The object that was active keeps its calibration for its own later calls.
   if (Record *was = gActive ? mirovan_internal::RecordOf(gActive) : nullptr)
      was->step = fAngleScaleFactor;

   fFile = file;
   fTree = tree;
   // Neither belongs to a directory, so closing a file the user opened cannot
   // delete them behind the library's back.
   fHist = new TH1D();
   fHist->SetDirectory(nullptr);
   fShow = new TH1D();
   fShow->SetDirectory(nullptr);
   fTree->SetBranchAddress("rchist", &fHist, nullptr, TH1D::Class(), kOther_t, true);
   fTree->GetEntry(0);
   own.tree = tree;
   own.serial = ++gSerial;
   own.geometry = mirovan_internal::RecordedGeometry(*file);
   gActive = this;

   // The statics report the geometry in force.
   fDistanceScaleFactor = own.geometry.microns;
   fPixelAspectRatio = own.geometry.aspect;
   fDispersionSlope = own.geometry.slope;
   fAngleScaleFactor = 0.0;
   std::cout << "mirovan: " << mirovan_internal::Describe(own.geometry) << std::endl;
}

mirovan::~mirovan()
{
   auto &registry = Registry();
   auto own = registry.find(this);
   if (own == registry.end())
      return; // a copy, which owns nothing
   own->second.checker.reset(); // its basket before the file it came from
   const Record opened = own->second;
   registry.erase(own);
   if (gActive == this)
      gActive = nullptr; // none is active until the next construction

   if (fTree && fTree == opened.tree)
      fTree = nullptr;
   if (fFile && fFile == opened.file)
      fFile = nullptr;
   if (!IsOpen(opened.file))
      return; // none, or already closed elsewhere (for instance by ROOT at exit)

   // The shown curve may have been put in this file's directory by hand; it
   // lives on a canvas, so take it out before the file deletes what it holds.
   if (fShow && fShow->GetDirectory() == opened.file)
      fShow->SetDirectory(nullptr);
   delete opened.file;
}
