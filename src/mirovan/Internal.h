// Helpers shared by the implementation files of mirovan; not part of its interface.
#ifndef MIROVAN_INTERNAL_H
#define MIROVAN_INTERNAL_H

#include "TString.h"

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class TAxis;
class TCanvas;
class TCutG;
class TCurveStore;
class TReaderCurve;
class TFile;
class TH1D;
class TH2;
class TH2D;
class TTree;
class mirovan;

namespace mirovan_internal {

// The eight fit-result maps, in the order in which every operation takes them.
constexpr const char *kMapNames[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};

// The camera's built-in constants: the geometry of a file that records none.
constexpr double kMicronsPerPixel = 9.0;
constexpr double kPixelAspectRatio = 1.06;
constexpr double kDispersionSlope = 20.5; // urad/mm

// Writes "mirovan::<method> error - <what>" to standard error as one flushed line.
void Error(const char *method, const char *what);

// ---------------------------------------------------------------------------
// Per-object state (Object.cxx). The class keeps only its constructor
// arguments; what each object owns or has learnt lives here.

// The camera's pixel grid that the tree was written for: nx x ny pixels, 0 .. nx
// and 0 .. ny in pixel units, 0 .. nx m and 0 .. ny m a in mm.
struct Grid {
   int nx = 0, ny = 0;
   bool Known() const
   {
      return nx > 0 && ny > 0;
   }
};

// The camera's geometry an object converts with, as GetMicronsPerPixel,
// GetPixelAspectRatio and GetDispersionSlope hand it out: the record in its
// file, SetGeometry's, or the built-in constants.
struct Geometry {
   double microns = kMicronsPerPixel; // a pixel's width on the sample
   double aspect = kPixelAspectRatio; // its height over its width
   double slope = kDispersionSlope;   // urad/mm along v, 0 = none
   TString source = "built-in constants";
};

struct Record {
   TFile *file = nullptr;  // the file this object opened, null if the open failed
   TTree *tree = nullptr;  // its bound pixel-curve tree, null if construction failed
   long serial = 0;        // which construction this is, 0 for a failed one
   TH1D *rcurve = nullptr; // its whole-crystal curve: a result, never deleted by the library
   Grid grid;              // known once the eight maps were seen consistent
   Geometry geometry;
   bool converted = false; // the maps were converted with `geometry`, which is now fixed
   double step = 0.0;      // step calibration cache while this object is not the active one
   int headerSteps = 0;    // number of steps in the scan header that gave headerStep
   double headerStep = 0.0;
   std::shared_ptr<TCurveStore> store; // the picker's compact copy of the tree, if made
   std::shared_ptr<TReaderCurve> checker; // looks at an entry before the picker has ROOT read it
};

// The record of obj, null for an object that has none (a copy).
Record *RecordOf(const mirovan *obj);

// The newest successfully constructed live object, the one the statics
// describe; null when none is (the active one was destroyed).
const mirovan *Active();
long ActiveSerial();

// True when obj is the active object. Otherwise, with a method name, says why
// not and what to do.
bool Serves(const mirovan *obj, const char *method = nullptr);

// The pixel-curve tree, when it may be read: obj (the active object when null)
// serves and its file is still open. Otherwise null; with a method name it also
// says why. The picker passes neither: events are then ignored quietly.
TTree *ReadableTree(const mirovan *obj = nullptr, const char *method = nullptr);

// Makes the library forget obj (the shown curve, a canvas, an object's rcurve)
// when it is deleted behind its back.
void Keep(TObject *obj);

// Puts h on show in mirovan::fShow. What was shown before is deleted only when
// it is a transient of the library (a pixel clone or a slice); a whole-crystal
// curve is a result and stays. `transient` tells which kind h is. Should the
// user delete h, the library forgets it.
void ShowInstead(TH1D *h, bool transient);

// The abscissa of a pixel curve or the whole-crystal curve in microradians, u
// per rocking step, with the titles every picture of a curve shares (Picker.cxx).
extern const char *const kAngleTitle;     // "rocking angle (#mu^{}rad)"
extern const char *const kIntensityTitle; // "intensity (counts)"
void InMicrorad(TH1D &curve, double u);
// Draws a curve on `canvas` as the whole-crystal curve is drawn: in
// microradians, with its fit and the box of its parameters.
void ShowCurve(TH1D *curve, TCanvas *canvas);

// ---------------------------------------------------------------------------
// Calibration (Calibration.cxx).

// Empty when u can convert rocking steps to microradians, else why not (0, a
// descending scan, not finite), naming the value and the scan.
TString UnusableStep(double u, int scan);

// The geometry that `file` records (see TAnalysisFile.h), or the built-in one
// when it records none; a record that cannot be used is said so on standard
// error, and the built-in one is taken.
Geometry RecordedGeometry(TFile &file);

// The geometry in words, for a notice: "pixels of 6.5 x 6.5 um on the sample,
// dispersion slope 0 urad/mm (SOURCE)".
TString Describe(const Geometry &geometry);

// The geometry in force for obj: its own, or the built-in one for an object
// without a record. The active object's is also what the statics report.
const Geometry &GeometryOf(const mirovan &obj);

// Says so on standard output when the scan header's number of steps cannot be
// the pixel curves' `bins` (a scan of n intervals has n or n + 1 points).
void CheckStepsAgainstBins(const mirovan &m, int bins);

// ---------------------------------------------------------------------------
// The eight maps and Normalize (Normalize.cxx).

// Where the eight maps lie on the camera grid: each is the whole grid or a crop
// of it (its bins on the grid's pixels), and the eight are in the same units.
struct MapLayout {
   Grid grid;
   int ox[8] = {}, oy[8] = {}; // map m's bin (1, 1) is camera pixel (ox + 1, oy + 1)
   bool whole[8] = {};         // map m covers the whole grid
   bool pixels = false;        // still in pixel units, to be converted
};

// Finds the null ones among `maps` by name and checks that the eight can be
// converted together against `tree`, on the `known` grid when there is one
// (else the grid of the largest map) and its `geometry`; empty when they can,
// else why not, and then `layout` says where they lie.
TString CheckMaps(TH2D *maps[8], TTree *tree, const Grid &known = Grid(), MapLayout *layout = nullptr,
                  const Geometry &geometry = Geometry());

// The dispersion shift of row iy in microradians: the slope times the
// distance of the row's centre on `rows` (mm) from that of the reference row
// ny >> 1; a map of one row is its own reference.
double RowShift(const TAxis &rows, int iy, double slope);

// A curve sampled by linear interpolation at every bin centre of `axis` moved
// by a row's shift, as TH1::Interpolate does it (flat beyond the outer bin
// centres), and added to a sum: the whole-crystal curve and the curves of
// regions. All pixels of a row share the shift, so the bins and weights are
// found once per row and each pixel costs one multiply-add per bin.
class RowSampling {
public:
   explicit RowSampling(const TAxis &axis);
   // The shift in the curves' own abscissa (rocking steps).
   void SetShift(double shift);
   // Adds the curve, sampled at this row's abscissae, to sum[0 .. bins - 1].
   // Samples that draw on a bin that is not finite (NaN, infinite: masked
   // pixels of processed frames) are left out. Returns how many of the curve's
   // bins are not finite.
   int AddTo(const TH1D &curve, double *sum) const;

private:
   const TAxis &fAxis;
   std::vector<int> fLo, fHi;
   std::vector<double> fW;
   double fShift = 0.0;
};

enum class Pass { kDone, kRefused, kPartial };
// Normalize itself: kRefused changed nothing; kPartial converted the maps and
// built the curve, leaving out pixel curves that could not be read.
Pass RunNormalize(mirovan &m, TH2D *const args[8]);

// Sums of pixel curves (Normalize.cxx): the whole-crystal curve and the curve
// of a region of the crystal are made by the one pass below.

// Which pixels to sum: rows row0 .. row1 of the camera grid, nx pixels wide,
// and of those only the ones `take` marks (nx a row, from row0) unless it is
// empty.
struct PixelSelection {
   int nx = 0, row0 = 1, row1 = 0;
   std::vector<char> take;
   bool Takes(int ix, int iy) const
   {
      return take.empty() || take[static_cast<size_t>(iy - row0) * nx + (ix - 1)];
   }
};

// A sum of pixel curves and what it met on the way.
struct CurveSum {
   std::vector<double> sum;                   // by bin of the abscissa
   Long64_t summed = 0;                       // curves added
   Long64_t unread = 0, firstUnread = -1;     // curves that could not be read, left out
   Long64_t nonFinite = 0, spoilt = 0;        // non-finite bins left out, and the curves that had them
   Long64_t firstSpoilt = -1;                 // the first of those curves
   std::vector<std::pair<Long64_t, int>> odd; // entries binned unlike entry 0, with their bins, in order
};

// `curve` emptied on the binning of mirovan::fHist as a tree entry left it
// (rocking steps), belonging to no directory; a new one when null.
void FreshCurve(TH1D *&curve);

// RowShift of every row of `rows` (by row, from 1).
std::vector<double> RowShifts(const TAxis &rows, double slope);

// The sum of the selected pixels' curves, each sampled at the bin centres of
// `abscissa` (rocking steps) moved back by the shift of its row (`shift`, in
// rocking steps, by row). Each row is summed apart and the rows are added in
// order, so the sum has the same bits on the calling thread and on any number
// of readers. A sample that a non-finite bin spoils is left out.
class CurveSummer {
public:
   CurveSummer();
   ~CurveSummer();
   // With implicit multithreading on, opens one reader for each block of the
   // rows of `sel`; empty when every one could, else why not. Nothing is read.
   TString Open(const char *file, Long64_t entries, const PixelSelection &sel);
   int Count() const;
   // Sums on the readers, or through `tree` into mirovan::fHist when there are
   // none; then closes the readers.
   void Sum(TTree *tree, const TAxis &abscissa, const std::vector<double> &shift, const PixelSelection &sel,
            int steps0, CurveSum &out);

private:
   struct Readers;
   std::unique_ptr<Readers> fReaders;
};

// ---------------------------------------------------------------------------
// Regions of the crystal (Region.cxx), shared by the region curves and the
// distributions of map values.

// Empty when `cut` can outline a region on a map with the axes of `map`: at
// least 3 points, and a part of its frame inside the cut's extent; else why not.
TString BadCut(const TCutG &cut, const TH2 &map);

// The map whose 0 bins are the quality cut's rejections: hbase, found by name,
// when it covers the whole camera grid; else null, and `why` says why.
const TH2 *QualityCut(const Grid &grid, TString *why = nullptr);

// A result of this object that the library keeps under `name` (a region
// curve, a distribution): the same histogram again on every call, until the
// user deletes it. Null when there is none yet; the caller makes it and sets
// its kMustCleanup bit, by which the library learns of its deletion.
TH1D *&Result(const mirovan &obj, const TString &name);

// A unit as the axis titles give it ("#mu^{}rad"), for plain text: "urad"
// when ascii, else "µrad".
TString PlainUnit(const char *title, bool ascii);

// ---------------------------------------------------------------------------
// Readers on threads of their own (Readers.cxx), used only while the user has
// ROOT's implicit multithreading on, which also makes ROOT thread-safe.

// A progress figure on standard error, only when that is a terminal and the
// pass has run for a while. It is written after whatever the line holds and
// erased with backspaces, so the notices on standard output stay intact.
class Progress {
public:
   explicit Progress(Long64_t total);
   ~Progress();
   Progress(const Progress &) = delete;
   Progress &operator=(const Progress &) = delete;

   void Tick(Long64_t done)
   {
      if ((done & 255) == 0)
         Update(done);
   }
   void Update(Long64_t done);

private:
   Long64_t fTotal;
   bool fOn;
   long long fStart; // ms
   long fLast = 0;
   TString fText;
};

// A read-only handle on the pixel-curve file of one reader: its own file, its
// tree rctree, and the curve that the branch rchist is read into. Made and
// closed on the calling thread; between the two, only its reader touches it.
struct OwnTree {
   std::unique_ptr<TFile> file;
   TTree *tree = nullptr; // null when the file could not be opened or read
   std::unique_ptr<TH1D *> curve;

   OwnTree() = default;
   OwnTree(OwnTree &&other) noexcept;
   OwnTree &operator=(OwnTree &&other) noexcept;
   ~OwnTree();
   void Close();
   // Reads `entry` into the curve; > 0 when it was read (see TReaderCurve::Read).
   Int_t Read(Long64_t entry);
};

// The number of readers to share `items` rows or blocks: the size of ROOT's
// thread pool while implicit multithreading is on (ROOT::EnableImplicitMT),
// at most one per item; 0, meaning the calling thread alone, when it is off.
int ReaderCount(Long64_t items);

// Reads branch rchist of `tree` into the histogram *curve points to.
void BindCurve(TTree *tree, TH1D **curve);

// Opens file `name` again for a reader; its tree is null when the file or a
// tree rctree with at least `entries` curves in branch rchist cannot be read.
// With `binsOnly` the curves read hold only their bins and X axis (see
// TReaderCurve), which is all that a pass over their contents needs.
OwnTree OpenOwnTree(const char *name, Long64_t entries, bool binsOnly = false);

// Runs work(0) .. work(count - 1) on threads of their own and waits for them,
// showing on the calling thread how many of `total` items the counters that
// each work(i) advances add up to.
void RunOnThreads(int count, Long64_t total, const std::function<void(int, std::atomic<Long64_t> &)> &work);

// Shares work(reader, piece, done) for pieces 0 .. pieces - 1 among `count`
// readers on threads of their own: each takes the next piece not yet taken
// when it is through with one, so a reader that the machine's other work
// slows down takes fewer. work adds the items it did to `done`.
void RunInPieces(int count, int pieces, Long64_t total,
                 const std::function<void(int, int, std::atomic<Long64_t> &)> &work);

// The pieces that `items` (rows, entries) are cut into for `count` readers:
// some to each, so that the last ones to end are short.
int PieceCount(int count, Long64_t items);

// ---------------------------------------------------------------------------
// The picker's fetch (CurveStore.cxx).

// With implicit multithreading on, makes obj's compact copy of its tree for the
// picker, unless it has one; readers on the thread pool fill it.
void PrepareFetch(mirovan &obj);

// The curve of `entry` of the active object's tree in mirovan::fHist, as
// tree->GetEntry(entry) leaves it there: from the compact copy where it holds
// the entry, else from the tree. Null when the entry cannot be read.
TH1D *FetchCurve(TTree *tree, Long64_t entry);

// ---------------------------------------------------------------------------
// The camera grid (Grid.cxx).

// Where a map lies on the camera grid: its bin (1, 1) is camera pixel
// (ox + 1, oy + 1).
struct Placement {
   int ox = 0, oy = 0;
   bool pixels = false; // the bin edges are in pixel units, not mm
};

// True when every bin edge of `map` lies on `grid`, in pixel units or in mm
// of `geometry`, and the map lies inside it; `place` then says where.
bool PlaceOnGrid(const TH2 &map, const Grid &grid, const Geometry &geometry, Placement &place);

// ---------------------------------------------------------------------------
// Canvases and the look of a map (Draw.cxx).

// The axis titles name the units, so that they go wherever the map goes (a
// crop, a file). SetUnits titles a map in mm (with urad for angles) or in
// pixels (and rocking steps); ShowUnits in the units it is in, told by the
// pixel test or by the titles it was given before. A colour title of the
// user's own is kept unless the map holds angles; with keepForeign, an X
// title of the user's own keeps every title.
extern const char *const kMicroradTitle; // "#mu^{}rad", the colour axis of angle maps
void SetUnits(TH2 &map, bool mm);
void ShowUnits(TH2 &map, bool keepForeign = false);
// What the map holds, for the axis of a profile: "peak width (#mu^{}rad)".
TString Quantity(const TH2 &map);

// The colour range over the populated bins (neither 0, which marks a rejected
// pixel, nor NaN), from the 0.5th to the 99.5th percentile, so that a few
// outliers around the crystal do not flatten it; drawn with kMapOption, the
// bins outside take the end colours and only the 0 bins stay blank. False,
// range left as it was, when no bin is populated.
extern const char *const kMapOption; // "colz0"
bool RangeOverPopulated(TH2 &map);

// Draws h's line as steps over the bins that gap() does not pick out, leaving
// gaps there: runs that go with h in its list of functions, in place of its
// own line (Slice.cxx).
void StepsWithGaps(TH1D &h, const std::function<bool(int bin)> &gap);

// Null when Draw can show a map, else why not.
const char *DrawBlocker();

// c itself while ROOT still lists it among its canvases, else null: the user may
// have closed the window behind the library's back.
TCanvas *LiveCanvas(TCanvas *c);

// The single-pixel canvas to draw on, stored in mirovan::fCanvas1: the one open
// (mirovan::fCanvas1, else a canvas named "rcpixel": a new canvas of that name
// would make ROOT delete it, and the user may have moved the window), else a
// new one at (x, 10) with the top and left margins 0.12 and 0.15, moved right
// of the map canvas when the two would overlap.
TCanvas *PixelCanvas(int x);

} // namespace mirovan_internal

#endif
