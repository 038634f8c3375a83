// mirovan: interactive analysis of X-ray rocking-curve topography.
//
// One analysis object is active at a time: the newest one constructed
// successfully. Everything the operations share lives in static members, which
// describe the active object, because the point picker is entered from a
// canvas command ("rcPointPicker") with no object at hand; other objects
// decline their operations. The object itself holds only its four constructor
// arguments; what each one owns is kept beside it by the library.
//
// The class deliberately has no base class, no virtual functions and no
// ClassDef: its dictionary comes from a LinkDef entry alone, so the class
// layout is exactly what is declared here.
#ifndef MIROVAN_H
#define MIROVAN_H

#include "TString.h"

#include <string>

class TCanvas;
class TCutG;
class TFile;
class TH1D;
class TH2D;
class TObject;
class TTree;
typedef struct _object PyObject;

class mirovan {
public:
   mirovan(const char *sample, int scan, const char *rootfile, const char *scanlog);
   ~mirovan();

   // The camera's geometry in force: recorded in the file, set with
   // SetGeometry, else the built-in 9 um, 1.06 and 20.5 urad/mm.
   double GetMicronsPerPixel();  // a pixel's width on the sample, um
   double GetPixelAspectRatio(); // its height over its width
   double GetDispersionSlope();  // urad/mm, 0 = none
   // The geometry for this object, for files that record none; before the
   // maps are converted (0 when set, 1 when refused).
   int SetGeometry(double micronsPerPixel, double aspectRatio, double dispersionSlope);
   // Microradians per rocking step from the scan log (0 when not found).
   double GetMicroradPerStep();

   // Map processing. A null map argument of Normalize is looked up by name;
   // Crop crops the map in place and returns it.
   int Normalize(TH2D *hbase = nullptr, TH2D *hamp = nullptr, TH2D *hmu = nullptr, TH2D *hsigma = nullptr,
                 TH2D *hmean = nullptr, TH2D *hrms = nullptr, TH2D *hmax = nullptr, TH2D *hpeak = nullptr);
   int RemoveDispersion(TH2D *map, double slope = 0);
   TH2D *Crop(TH2D *map, int *ix0, int *ix1, int *iy0, int *iy1);
   // The same with the bounds by value, as Python passes them: Crop(hmu, 0, 0, 0, 0).
   TH2D *Crop(TH2D *map, int ix0, int ix1, int iy0, int iy1);

   // Display and interaction.
   int Draw(TH2D *map);
   int PickOn(TH2D *map);
   static void PointPicker();
   static void PointFit(TH1D *curve);
   int SliceY(TH2D *map, int iy);
   int SliceX(TH2D *map, int ix);

   // Numbers for a report. A region is a graphical cut (a TCutG in the maps'
   // axis units, "CUTG" from the canvas toolbar), a rectangle of camera pixels
   // (inclusive bounds from 1, as Crop takes them) or, with neither, the whole
   // crystal: of these, the pixels that pass the quality cut. The histograms
   // returned are kept by the object, filled again by the next call for the
   // same region, and never deleted by the library.
   TH1D *RegionCurve(TCutG *cut = nullptr);
   TH1D *RegionCurve(int ix0, int ix1, int iy0, int iy1);
   TH1D *Distribution(TH2D *map, TCutG *cut = nullptr);
   // A map or a curve to .tif/.tiff (32-bit float), .h5 (NeXus NXdata) or
   // .csv; option "recreate" replaces an existing file. 0 when written.
   int Export(TObject *what, const char *filename, const char *option = "");

   // Run by PyROOT when Python first uses the class: there, a static pointer
   // that holds nothing reads as None.
   static void __cppyy_pythonize__(PyObject *klass, const std::string &name);

   TString fSample;       // sample name
   int fScan;             // scan number
   TString fRootFileName; // ROOT file with the pixel-curve tree
   TString fScanLogName;  // scan log; also the stem of its ".info" companion

   static TH1D *fShow;                 // histogram shown on the single-pixel canvas
   static TH1D *fHist;                 // pixel curve the branch "rchist" is read into
   static TTree *fTree;                // tree "rctree" of the open file (null when none)
   static TFile *fFile;                // file opened by the newest construction (null when none)
   static TCanvas *fCanvas1;           // single-pixel canvas "rcpixel"
   static TCanvas *fCanvas2;           // map canvas "mirovan"
   // The active object's geometry, for inspection (set it with SetGeometry).
   static double fDispersionSlope;     // urad/mm
   static double fPixelAspectRatio;    // pixel height over width
   static double fDistanceScaleFactor; // microns per pixel
   static double fAngleScaleFactor;    // urad per rocking step; 0 = not yet known
};

#endif
