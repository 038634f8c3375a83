// rcfit: the fitting stage for real rocking scans. Reads the camera frames of
// one scan and writes the analysis file that mirovan reads, with its scan log.
//
//    rcfit --out STEM [options] INPUT...
//
// INPUT is one HDF5 file in the NeXus layout of beamline control systems, or
// TIFF frames (files, quoted glob patterns, multi-page TIFF) together with the
// SPEC data file that recorded the scan. Writes STEM.root (tree "rctree",
// branch "rchist", one curve per pixel of the region; the eight maps hbase ...
// hpeak in pixels and rocking steps), STEM.log ("#S N  ascan  MOTOR START END
// INTERVALS TIME" from the recorded positions) and STEM.log.info. STEM.root
// also records the camera's geometry the analysis must use (see TAnalysisFile.h).
#include "CommandLine.h"
#include "TAnalysisFile.h"
#include "TBlockFit.h"
#include "TCurveReader.h"
#include "THdf5Scan.h"
#include "TPixelSize.h"
#include "TScanAxis.h"
#include "TScanTitle.h"
#include "TSpecScan.h"
#include "TTiffStack.h"

#include "TDatime.h"
#include "TError.h"
#include "TH1.h"
#include "TROOT.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <glob.h>
#include <unistd.h>

namespace {

// Turns the camera frames of one scan into an analysis file with one fitted curve per pixel, plus
// its scan log. The command line is parsed completely before any file is touched; then the inputs
// are told apart by content, the scan and its motor positions are opened, and the camera geometry
// is settled. The run then wires three objects together: the reader fills blocks of rows, the fit
// works on them, and the output file appends them and is committed last. A step that fails prints
// its own line and returns false or a null pointer, so callers only pass the failure on. Log,
// geometry and fit record must reach the output before that commit.
const char *const kUsage =
   "usage: rcfit --out STEM [--scan N[.k]] [--roi X0 X1 Y0 Y1] [--dark FILE] [--frames PATH] [--motor NAME]\n"
   "             [--at MOTOR=VALUE] [--written-only] [--pixel-size W[,H]] [--magnification M]\n"
   "             [--dispersion SLOPE] [--model flat|linear] [--gain ADU_PER_PHOTON] [--contrast C]\n"
   "             [--threads T] [--block-rows R] [--force] INPUT...\n"
   "  INPUT           an HDF5 scan file, or TIFF frames (files, quoted globs, multi-page TIFF)\n"
   "                  with the SPEC data file of their scan\n"
   "  --out STEM      writes STEM.root, STEM.log and STEM.log.info\n"
   "  --scan N[.k]    the scan: HDF5 entry /N.k (/N.1 for N), SPEC scan #S N (default: the only one)\n"
   "  --roi X0 X1 Y0 Y1  region in image pixels as a viewer shows them: columns X0..X1 from\n"
   "                  the left, rows Y0..Y1 from the top, from 0, inclusive (default: all)\n"
   "  --dark FILE     dark frame or stack (HDF5 or TIFF), averaged and taken off every frame\n"
   "  --frames PATH   the frames dataset in the HDF5 file (default: the one 3-D dataset)\n"
   "  --motor NAME    the rocking motor, or its dataset PATH (default: the one the title names;\n"
   "                  of a two-motor scan the fast one)\n"
   "  --at M=VALUE    a two-motor scan at the recorded step of motor M nearest VALUE (default: the\n"
   "                  sum over all steps of the motor that does not rock)\n"
   "  --written-only  a scan whose frames were not all written: analyse the written ones\n"
   "  --pixel-size W[,H]  a camera pixel's width and height in um (default: x_pixel_size and\n"
   "                  y_pixel_size of the HDF5 file's detector; for TIFF the built-in 9 x 9.54)\n"
   "  --magnification M  the optics' magnification: the pixel size is divided by M on the sample\n"
   "  --dispersion SLOPE  the dispersion slope to correct, urad/mm (default: 0 for an HDF5 scan,\n"
   "                  the built-in 20.5 for TIFF)\n"
   "  --model M       background under the peak: flat or linear (default: linear)\n"
   "  --gain G        the camera's gain in ADU per photon (default: found from the frames)\n"
   "  --contrast C    peaks lower than C times their background are \"below contrast\" (default 0.05)\n"
   "  --threads T     fitting threads (default: the cores this process may use)\n"
   "  --block-rows R  image rows read and fitted together (default: chosen from the storage)\n"
   "  --force         replace an existing output\n";

// The start values double as "not given". Scan uses -1 because 0 is a number the parser accepts;
// threads, blockRows and gain use 0, which the parser refuses, so a user's value cannot be
// mistaken for it.
struct Options {
   TString out, dark, frames, motor, entry, at;
   TCurveFit::EModel model = TBlockFit::kDefaultModel;
   double gain = 0, contrast = TCurveFit::kDefaultContrast;
   int scan = -1, threads = 0, blockRows = 0;
   double atValue = 0;
   bool roi = false, force = false, writtenOnly = false;
   TString pixelSize, magnification, dispersion; // as given, empty when not
   // Filled by ParseGeometry, and meaningful only where the text of the same option is not empty;
   // otherwise they keep these neutral values.
   double pixel[2] = {0, 0}, times = 1, slope = 0;
   int roiValues[4] = {0, 0, 0, 0};
   std::vector<TString> inputs;
};

// Returns false so that a bool function can report and leave in one statement. A function that
// returns a pointer has to call it first and then return nullptr itself.
bool Fail(const TString &what)
{
   fprintf(stderr, "rcfit error - %s\n", what.Data());
   return false;
}

// A whole field that is a finite number.
bool ParseNumber(const TString &text, double &value)
{
   // Both refusals are needed before strtod. An empty text would leave end on the terminator and
   // pass as 0, and leading blanks would be skipped silently.
   char *end = nullptr;
   if (text.IsNull() || isspace(static_cast<unsigned char>(text[0])))
      return false;
   value = std::strtod(text, &end);
   // The end test refuses trailing text such as "9um". strtod also reads "nan" and "inf", and
   // returns infinity for "1e999"; isfinite refuses those. The value has been written even when
   // the answer is false, so callers must not use it then.
   return *end == '\0' && std::isfinite(value);
}

// --pixel-size W[,H] (H = W when left out), --magnification M, --dispersion SLOPE.
bool ParseGeometry(Options &o)
{
   if (!o.pixelSize.IsNull()) {
      // For "9,9.54" the comma is at 1, so W is "9" and H is "9.54"; the length asked for H is
      // longer than what remains and is cut at the end of the string. "9," gives an empty H and
      // "9,9,9" gives "9,9", and ParseNumber refuses both.
      const Ssiz_t comma = o.pixelSize.First(',');
      const TString w = comma < 0 ? o.pixelSize : TString(o.pixelSize(0, comma));
      const TString h = comma < 0 ? o.pixelSize : TString(o.pixelSize(comma + 1, o.pixelSize.Length()));
      if (!ParseNumber(w, o.pixel[0]) || !ParseNumber(h, o.pixel[1]) || !(o.pixel[0] > 0) || !(o.pixel[1] > 0))
         return Fail(TString::Format("option --pixel-size needs W or W,H in um, numbers greater than 0, not \"%s\"",
                                     o.pixelSize.Data()));
   }
   if (!o.magnification.IsNull() && !(ParseNumber(o.magnification, o.times) && o.times > 0))
      return Fail(TString::Format("option --magnification needs a number greater than 0, not \"%s\"",
                                  o.magnification.Data()));
   if (!o.dispersion.IsNull() && !ParseNumber(o.dispersion, o.slope))
      return Fail(TString::Format("option --dispersion needs a slope in urad/mm (0 for none), not \"%s\"",
                                  o.dispersion.Data()));
   return true;
}

// Reads the arguments once from left to right, then checks what depends on several options, so
// their order on the command line does not matter. On false the options may be half filled and
// must not be used.
bool Parse(int argc, char **argv, Options &o)
{
   for (int i = 1; i < argc; ++i) {
      const TString a = argv[i];
      if (!a.BeginsWith("--")) {
         o.inputs.push_back(a);
         continue;
      }
      if (a == "--force" || a == "--written-only") {
         (a == "--force" ? o.force : o.writtenOnly) = true;
         continue;
      }
      // A value is taken as it stands, even when it begins with a minus sign, so "--dispersion -3"
      // works. With "--roi 0 9 0" as the whole command line, i is 1 and argc is 5: 1 + 4 >= 5, and
      // the missing fourth number is caught before argv is read past its end.
      const int need = a == "--roi" ? 4 : 1;
      if (i + need >= argc)
         return Fail(TString::Format("option %s needs %s", a.Data(), need == 4 ? "four values" : "a value"));
      const TString v = argv[i + 1];
      // Options that take one whole number share this table: the target inside the options and the
      // lowest value allowed. A new one needs only a row here, as the last branch below searches
      // the table.
      struct Number {
         const char *flag;
         int *value, lowest;
      } numbers[] = {{"--scan", &o.scan, 0}, {"--threads", &o.threads, 1}, {"--block-rows", &o.blockRows, 1}};
      bool known = true;
      if (a == "--out")
         o.out = v;
      else if (a == "--dark")
         o.dark = v;
      else if (a == "--frames")
         o.frames = v;
      else if (a == "--motor")
         o.motor = v;
      else if (a == "--model") {
         if (!TCurveFit::ModelFromName(v, o.model))
            return Fail(TString::Format("option --model takes flat or linear, not \"%s\"", v.Data()));
      } else if (a == "--gain") {
         if (!ParseNumber(v, o.gain) || !(o.gain > 0))
            return Fail(TString::Format("option --gain needs a number of ADU per photon above 0, not \"%s\"", v.Data()));
      } else if (a == "--contrast") {
         if (!ParseNumber(v, o.contrast) || !(o.contrast >= 0))
            return Fail(TString::Format("option --contrast needs a number of at least 0, not \"%s\"", v.Data()));
      } else if (a == "--pixel-size")
         o.pixelSize = v;
      else if (a == "--magnification")
         o.magnification = v;
      else if (a == "--dispersion")
         o.dispersion = v;
      else if (a == "--scan" && v.Contains(".")) {
         // An HDF5 entry N.k.
         const Ssiz_t dot = v.First('.');
         // Only a value with a dot comes here; a plain N falls through to the table. "12.3" gives
         // scan 12 and entry "12.3". The entry is rebuilt from the parsed numbers, so "+07.1"
         // becomes "7.1".
         int k = 0;
         if (!ParseInt(v(0, dot), 0, o.scan) || !ParseInt(v(dot + 1, v.Length()), 1, k))
            return Fail(TString::Format("option --scan needs N or N.k, whole numbers, not \"%s\"", v.Data()));
         o.entry = TString::Format("%d.%d", o.scan, k);
      } else if (a == "--at") {
         // The test is eq > 0 and not eq >= 0, so that "=5", which names no motor, leaves the name
         // empty and is refused like a text without "=". "phi=1.5" splits into "phi" and 1.5.
         const Ssiz_t eq = v.First('=');
         o.at = eq > 0 ? TString(v(0, eq)) : TString();
         const TString value = eq > 0 ? TString(v(eq + 1, v.Length())) : TString();
         if (o.at.IsNull() || !value.IsFloat())
            return Fail(TString::Format("option --at needs MOTOR=VALUE, a motor and a number, not \"%s\"", v.Data()));
         o.atValue = value.Atof();
      }
      else if (a == "--roi") {
         // The values are stored in the order X0 X1 Y0 Y1. Here each is only checked to be a whole
         // number; their order is checked after the loop, and their upper limits in Run, once the
         // size of the frames is known.
         o.roi = true;
         for (int k = 0; k < 4; ++k)
            if (!ParseInt(argv[i + 1 + k], 0, o.roiValues[k]))
               return Fail(TString::Format("option --roi needs four whole numbers of at least 0, not \"%s\"",
                                           argv[i + 1 + k]));
      } else {
         known = false;
         for (const Number &n : numbers) {
            if (a != n.flag)
               continue;
            known = true;
            if (!ParseInt(v, n.lowest, *n.value))
               return Fail(TString::Format("option %s needs a whole number of at least %d, not \"%s\"", n.flag,
                                           n.lowest, v.Data()));
         }
      }
      if (!known)
         return Fail(TString::Format("unknown option %s", a.Data()));
      // Steps over the values only; the loop's own increment steps over the flag.
      i += need;
   }
   if (!ParseGeometry(o))
      return false;
   if (o.out.IsNull())
      return Fail("option --out STEM is required");
   if (o.inputs.empty())
      return Fail("no input: give an HDF5 scan, or TIFF frames and the SPEC data file of their scan");
   if (o.roi && (o.roiValues[0] > o.roiValues[1] || o.roiValues[2] > o.roiValues[3]))
      return Fail(TString::Format("option --roi needs X0 <= X1 and Y0 <= Y1, not %d %d %d %d", o.roiValues[0],
                                  o.roiValues[1], o.roiValues[2], o.roiValues[3]));
   return true;
}

// Names as given, and quoted glob patterns expanded (in the order of their numbers).
bool Expand(const TString &name, std::vector<TString> &files)
{
   if (!name.Contains("*") && !name.Contains("?") && !name.Contains("["))
      return files.push_back(name), true;
   // AccessPathName returns true when the file can NOT be reached. An existing file whose real
   // name holds brackets, such as "scan[1].tif", is therefore taken as a file before its name is
   // tried as a pattern.
   if (!gSystem->AccessPathName(name))
      return files.push_back(name), true;
   glob_t g;
   const int rc = glob(name, 0, nullptr, &g);
   std::vector<TString> found;
   // The matches are read only when glob succeeded; with no match, or after an error, the list
   // stays empty and is reported below. The names are copied because globfree releases the
   // originals.
   for (std::size_t i = 0; rc == 0 && i < g.gl_pathc; ++i)
      found.push_back(g.gl_pathv[i]);
   globfree(&g);
   if (found.empty())
      return Fail(name + ": no file matches");
   // Only the matches of this pattern are sorted, and then appended, so names collected earlier
   // keep their places. Plain names pass through this function unchecked; whether they exist is
   // for the caller to test.
   TTiffStack::SortNumbered(found);
   files.insert(files.end(), found.begin(), found.end());
   return true;
}

// The inputs sorted by kind, told apart by their contents.
struct Inputs {
   TString hdf5, spec;
   std::vector<TString> tiff;
   std::vector<TString> all; // every input file, which no output may replace
};

// Accepts two combinations: one HDF5 file alone, or at least one TIFF file with exactly one SPEC
// file. OpenScan relies on this when it takes the first TIFF file without asking whether there is
// one.
bool Classify(const Options &o, Inputs &in)
{
   std::vector<TString> files;
   for (const TString &name : o.inputs)
      if (!Expand(name, files))
         return false;
   in.all = files;
   for (const TString &f : files) {
      // Tested before the contents are looked at, so that a mistyped name is reported as missing
      // and not as a file of an unknown kind.
      if (gSystem->AccessPathName(f))
         return Fail(f + ": no such file");
      if (THdf5Scan::IsHdf5(f)) {
         if (!in.hdf5.IsNull())
            return Fail(f + ": one HDF5 scan at a time (" + in.hdf5 + " is given too)");
         in.hdf5 = f;
      } else if (TTiffStack::IsTiff(f)) {
         in.tiff.push_back(f);
      } else if (TSpecScan::IsSpec(f)) {
         if (!in.spec.IsNull())
            return Fail(f + ": one SPEC data file at a time (" + in.spec + " is given too)");
         in.spec = f;
      } else {
         return Fail(f + ": neither an HDF5 file, a TIFF file nor a SPEC data file");
      }
   }
   // Expand sorted each pattern by itself and left plain names as typed. The frames pair with the
   // recorded points by position, so the whole set has to be in one order, whichever way it was
   // given.
   TTiffStack::SortNumbered(in.tiff);
   if (!in.hdf5.IsNull() && (!in.tiff.empty() || !in.spec.IsNull()))
      return Fail(in.hdf5 + ": an HDF5 scan holds its frames and positions; give it alone");
   if (!in.tiff.empty() && in.spec.IsNull())
      return Fail(in.tiff[0] + ": TIFF frames need the SPEC data file of their scan among the inputs");
   // The SPEC name is filled here: there is at least one input, each file fell into one of the
   // three kinds, and two of them are empty.
   if (in.hdf5.IsNull() && in.tiff.empty())
      return Fail(in.spec + ": a SPEC data file holds positions, not frames; give the TIFF frames too");
   return true;
}

// The frames of a dark: an HDF5 file (its one 2-D or 3-D dataset) or TIFF.
std::unique_ptr<TFrameStack> OpenDark(const TString &name)
{
   // A null result means that the reason has been printed already; the caller adds nothing.
   std::vector<TString> files;
   if (!Expand(name, files))
      return nullptr;
   // Testing a single name is enough: several files can only come from a pattern, and glob
   // returned those from the disk.
   if (files.size() == 1 && gSystem->AccessPathName(files[0])) {
      Fail(files[0] + ": no such file");
      return nullptr;
   }
   if (files.size() == 1 && THdf5Scan::IsHdf5(files[0])) {
      auto h = std::make_unique<THdf5Scan>();
      if (!h->Open(files[0], -1, "", "", true)) {
         Fail(h->GetError());
         return nullptr;
      }
      return h;
   }
   for (const TString &f : files) {
      if (!TTiffStack::IsTiff(f)) {
         Fail(f + ": a dark is an HDF5 file or TIFF frames");
         return nullptr;
      }
   }
   auto t = std::make_unique<TTiffStack>();
   if (!t->Open(files, false)) { // dark frames are averaged: their numbers need not run on
      Fail(t->GetError());
      return nullptr;
   }
   return t;
}

// The scan: its frames, where they come from, and the motor's recorded positions.
struct Scan {
   // Owned here and used by reference in Run, so the Scan must outlive the reader and the fit.
   std::unique_ptr<TFrameStack> frames;
   TString source;    // the file of the frames
   TString detector;  // the HDF5 group of the camera, empty for TIFF
   TString positionsFile; // the file of the recorded positions
   TString description, title, motor;
   std::vector<double> positions;
   // May be larger than the number of frames, for instance when a scan was stopped; Run then uses
   // the first positions and says so.
   long long recorded = 0; // positions the file records
   std::vector<TString> notices;
   int number = 1;
   int summed = 1;  // stored frames summed into each point (two-motor scan)
   TString other;   // what was done with the other motor of a two-motor scan
};

bool OpenScan(const Options &o, const Inputs &in, Scan &s)
{
   if (!in.hdf5.IsNull()) {
      auto h = std::make_unique<THdf5Scan>();
      // What the reader is to select is set before Open, because the positions, the number of
      // summed frames and the treatment of the other motor are read from it right afterwards.
      if (!o.at.IsNull())
         h->SetAt(o.at, o.atValue);
      h->SetWrittenOnly(o.writtenOnly);
      if (!h->Open(in.hdf5, !o.entry.IsNull() ? o.entry : o.scan >= 0 ? TString::Format("%d", o.scan) : TString(),
                   o.frames, o.motor))
         return Fail(h->GetError());
      s.source = s.positionsFile = in.hdf5;
      // The reader knows the camera's group (through links, copies and the NeXus chain).
      s.detector = h->GetDetectorGroup().IsNull() ? TPixelSize::DetectorGroup(h->GetFramesPath()) : h->GetDetectorGroup();
      s.title = h->GetTitle();
      s.motor = h->GetMotor();
      s.positions = h->GetPositions();
      s.recorded = h->GetRecordedPositions();
      s.summed = h->GetSummedFrames();
      s.other = h->GetOtherTreatment();
      // The number asked for wins. Otherwise the file's own is used, raised to 1 when it is lower,
      // so that the scan log gets a usable scan number.
      s.number = o.scan >= 0 ? o.scan : std::max(1, h->GetScanNumber());
      for (const TString &n : h->GetNotices())
         s.notices.push_back(n);
      // The log carries only a whole number, so the user is told when it does not follow plainly
      // from the request. With --scan 3.2 the entry "/3.2" differs from "/3.1" and the notice
      // appears; with --scan 3 and entry "/3.1" it does not. Without --scan it appears in either
      // case.
      if (o.scan < 0 || h->GetEntry() != TString::Format("/%d.1", s.number))
         s.notices.push_back(TString::Format("entry %s is scan %d of the scan log: construct the library object "
                                             "with scan number %d",
                                             h->GetEntry().Data(), s.number, s.number));
      s.description = TString::Format("%s %s \"%s\", frames %s, positions %s", in.hdf5.Data(), h->GetEntry().Data(),
                                      h->GetTitle().Data(), h->GetFramesPath().Data(), h->GetMotorPath().Data());
      // Has to come last in this branch: after the move h is empty, and the lines above still ask
      // it for names and positions.
      s.frames = std::move(h);
      return true;
   }
   // Options that mean something only for HDF5 are refused here and not ignored, so that a user
   // does not believe they took effect. The conditional picks the first that applies.
   if (!o.frames.IsNull() || !o.entry.IsNull() || !o.at.IsNull() || o.writtenOnly)
      return Fail(in.tiff[0] + ": " +
                  (!o.frames.IsNull() ? "--frames names a dataset of an HDF5 file"
                   : !o.entry.IsNull() ? "--scan N.k names an entry of an HDF5 file; a SPEC scan is --scan N"
                   : !o.at.IsNull()    ? "--at is for a two-motor HDF5 scan"
                                       : "--written-only is for an HDF5 scan"));
   TSpecScan spec;
   if (!spec.Open(in.spec, o.scan, o.motor))
      return Fail(spec.GetError());
   auto t = std::make_unique<TTiffStack>();
   if (!t->Open(in.tiff))
      return Fail(t->GetError());
   s.source = in.tiff[0];
   s.positionsFile = in.spec;
   s.title = spec.GetTitle();
   s.motor = spec.GetMotor();
   s.positions = spec.GetPositions();
   s.recorded = static_cast<long long>(s.positions.size());
   s.number = spec.GetScanNumber();
   s.description = TString::Format("%zu TIFF file%s from %s, scan %d \"%s\" of %s", in.tiff.size(),
                                   in.tiff.size() == 1 ? "" : "s", in.tiff[0].Data(), spec.GetScanNumber(),
                                   spec.GetTitle().Data(), in.spec.Data());
   s.frames = std::move(t);
   return true;
}

// Pixels of a block whose curve has a step that is not finite.
long NonFinitePixels(const TBlockFit::TBlock &b, int nx, int points)
{
   // The counts lie pixel after pixel, with all steps of one together: pixel p starts at p *
   // points. With 50 steps, pixel 2 has elements 100 to 149. A pixel counts once, however many of
   // its steps are NaN or infinite.
   long n = 0;
   for (std::size_t p = 0; p < static_cast<std::size_t>(b.fRows) * nx; ++p) {
      const double *c = &b.fCounts[p * points];
      n += !std::all_of(c, c + points, [](double v) { return std::isfinite(v); });
   }
   return n;
}

TString Figure(double x)
{
   // Nine significant digits without trailing zeros: 0.1 prints as "0.1" and 12.3456789012 as
   // "12.3456789".
   return TString::Format("%.9g", x);
}

// The camera's geometry to record, and where each number came from.
struct Geometry {
   // The height comes to 9.54, the figure in the usage text. These values stay in force wherever
   // FindGeometry finds nothing better, and the two texts below must change together with the
   // numbers they explain.
   double width = 9.0, height = 9.0 * 1.06, slope = 20.5; // the library's built-in constants
   TString sizeFrom = "the built-in constants", slopeFrom = "the built-in constant";
   TString notice; // what was taken from the built-in constants, when anything was
   TString Record() const { return "rcfit: pixel size (" + sizeFrom + "), dispersion slope (" + slopeFrom + ")"; }
   TString Summary() const
   {
      return TString::Format("geometry: pixels of %g x %g um on the sample (%s), dispersion slope %g urad/mm (%s)",
                             width, height, sizeFrom.Data(), slope, slopeFrom.Data());
   }
};

// From the flags first, then from the HDF5 file (x_pixel_size, y_pixel_size
// of the detector; no dispersion); what neither gives is built in, and a
// notice says so.
bool FindGeometry(const Options &o, const Inputs &in, const Scan &s, Geometry &g)
{
   // Tells whether the size is the camera's own. A built-in size must not be divided by a
   // magnification, and it has to be named in the notice.
   bool sized = false;
   // With the option given, the file's size is not read at all, so the option also gets past a
   // file whose recorded size cannot be read.
   if (!o.pixelSize.IsNull()) {
      g.width = o.pixel[0];
      g.height = o.pixel[1];
      g.sizeFrom = "--pixel-size " + o.pixelSize;
      sized = true;
   } else if (!in.hdf5.IsNull()) {
      TPixelSize size;
      if (!size.Read(in.hdf5, s.detector))
         return Fail(size.GetError() + " (--pixel-size W[,H] gives the size instead)");
      // A size that is absent is no error: Read succeeds, the size stays unknown and the built-in
      // one remains. Only a failed Read stops the run.
      if (size.IsKnown()) {
         g.width = size.GetWidth();
         g.height = size.GetHeight();
         g.sizeFrom = size.GetSource() + " in " + in.hdf5;
         sized = true;
      }
   }
   if (!o.magnification.IsNull()) {
      if (!sized)
         return Fail(TString::Format("%s: --magnification divides the camera's pixel size, which %s: give "
                                     "--pixel-size W[,H] too",
                                     s.source.Data(),
                                     in.hdf5.IsNull() ? "TIFF frames do not record"
                                                      : ("no x_pixel_size under " + s.detector + " records").Data()));
      // Runs after the size is settled, whichever source it had: --pixel-size 6.5 with
      // --magnification 10 records 0.65 x 0.65 um. The source text grows with it, so the file
      // tells how the number arose.
      g.width /= o.times;
      g.height /= o.times;
      g.sizeFrom += ", divided by --magnification " + o.magnification;
   }
   if (!o.dispersion.IsNull()) {
      g.slope = o.slope;
      g.slopeFrom = "--dispersion " + o.dispersion;
   } else if (!in.hdf5.IsNull()) {
      // The built-in slope must not stay for an HDF5 scan: the analysis would then correct a
      // dispersion that nobody gave. This zero counts as settled and is not listed in the notice.
      g.slope = 0;
      g.slopeFrom = "none given for an HDF5 scan";
   }
   // Collects what was taken from the constants. For TIFF input without any geometry option it
   // reads "pixels of 9 x 9.54 um and a dispersion slope of 20.5 urad/mm"; when it stays empty
   // there is no notice.
   TString builtin;
   if (!sized)
      builtin = TString::Format("pixels of %g x %g um", g.width, g.height);
   if (o.dispersion.IsNull() && in.hdf5.IsNull())
      builtin += TString(builtin.IsNull() ? "" : " and ") +
                 TString::Format("a dispersion slope of %g urad/mm", g.slope);
   const TString input = in.hdf5.IsNull() ? TString("the TIFF + SPEC input") : in.hdf5 + " (" + s.detector + ")";
   if (!builtin.IsNull())
      g.notice = TString::Format("rcfit: %s records no camera geometry: the built-in %s are recorded (--pixel-size "
                                 "W[,H], --magnification M and --dispersion SLOPE give the camera's)",
                                 input.Data(), builtin.Data());
   return true;
}

// A one-line progress bar on stderr that is redrawn in place. It stays silent when stderr is not a
// terminal, so that a log file is not filled with carriage returns. The unit text is kept as a
// pointer and must outlive the object; the callers pass literals.
class TProgress {
public:
   TProgress(int rows, const char *unit) : fRows(rows), fUnit(unit), fOn(isatty(fileno(stderr))) { fClock.Start(); }
   void Show(int done)
   {
      if (!fOn)
         return;
      // Computed in double, since the whole-number product could overflow. With 50 of 200 rows
      // done, 30 * 50 / 200 = 7.5 gives 7 marks and 23 dots.
      const int width = 30, filled = static_cast<int>(static_cast<double>(width) * done / fRows);
      const double elapsed = fClock.RealTime();
      // RealTime stops a running TStopwatch; without this call the elapsed time would stand still
      // after the first redraw.
      fClock.Continue();
      // Assumes that the rest goes at the pace so far: 10 s for 50 of 200 rows leaves 10 * 150 /
      // 50 = 30 s. With nothing done there is no pace, and 0 is shown.
      const double left = done > 0 ? elapsed * (fRows - done) / done : 0;
      fprintf(stderr, "\rrcfit: [%s%s] %3d %%  %d of %d %s  %.0f s left ", TString('#', filled).Data(),
              TString('.', width - filled).Data(), static_cast<int>(100.0 * done / fRows), done, fRows, fUnit, left);
      fflush(stderr);
   }
   void Clear()
   {
      if (fOn)
         fprintf(stderr, "\r%*s\r", 79, "");
   }

private:
   int fRows;
   const char *fUnit;
   bool fOn;
   TStopwatch fClock;
};

// Carries out the whole run and returns true only after the output has been committed. What can be
// refused cheaply comes first (inputs, frame count, axis, region), so that a bad request fails
// before an output is opened.
bool Run(const Options &o)
{
   TStopwatch clock;
   Inputs in;
   Scan scan;
   Geometry geometry;
   // The order matters: OpenScan needs the sorted inputs, and FindGeometry needs the detector
   // group that OpenScan found.
   if (!Classify(o, in) || !OpenScan(o, in, scan) || !FindGeometry(o, in, scan, geometry))
      return false;
   TFrameStack &frames = *scan.frames;

   const TScanTitle title(scan.title);
   if (frames.GetFrames() == 0)
      return Fail(scan.source + ": the scan holds no frames");
   // TIFF frames and the SPEC points pair one to one: fewer frames than
   // points means frames lost (a file cut short, or missing at the end).
   if (!in.tiff.empty() && static_cast<int>(scan.positions.size()) > frames.GetFrames())
      return Fail(TString::Format("%s: the TIFF frames end with this file at frame %d, but scan %d of %s recorded %zu "
                                  "points: frames are missing or the file is truncated",
                                  in.tiff.back().Data(), frames.GetFrames(), scan.number, in.spec.Data(),
                                  scan.positions.size()));
   // Made before the reader, which has to know whether the positions decrease in order to take the
   // frames from last to first.
   TScanAxis axis;
   if (!axis.Set(scan.positions, frames.GetFrames(), scan.motor))
      return Fail(scan.positionsFile + ": " + axis.GetError());

   // Both ends are inclusive, hence the -1; a region of columns 0 to 99 is 100 pixels wide.
   int x0 = 0, x1 = frames.GetColumns() - 1, y0 = 0, y1 = frames.GetRows() - 1;
   if (o.roi) {
      const int *r = o.roiValues;
      if (r[1] > x1 || r[3] > y1)
         return Fail(TString::Format("%s: the region x %d .. %d, y %d .. %d lies outside the frames (x 0 .. %d, "
                                     "y 0 .. %d)",
                                     scan.source.Data(), r[0], r[1], r[2], r[3], x1, y1));
      x0 = r[0];
      x1 = r[1];
      y0 = r[2];
      y1 = r[3];
   }
   TCurveReader reader(frames, x0, x1, y0, y1, axis.IsReversed());
   std::unique_ptr<TFrameStack> dark;
   // Starts with the scan's files and gains the dark's, so that the output can refuse to overwrite
   // one of them.
   std::vector<TString> inputs = in.all;
   if (!o.dark.IsNull()) {
      dark = OpenDark(o.dark);
      if (!dark)
         return false;
      // The answer can be ignored, because OpenDark has just expanded the same name with success.
      Expand(o.dark, inputs);
      if (!reader.SetDark(*dark))
         return Fail(o.dark + ": " + reader.GetError());
   }
   const int nx = reader.GetNx(), ny = reader.GetNy(), points = reader.GetPoints();
   // More threads than usable cores are not started: --threads 64 on 8 cores runs 8, and a line
   // further down says so.
   const int cores = UsableCores(), threads = std::min(ThreadsOrCores(o.threads), cores);
   const int blockRows = o.blockRows > 0 ? std::min(o.blockRows, ny) : TCurveReader::BlockRows(frames, nx, ny, dark != nullptr);

   frames.SetThreads(threads);
   if (dark)
      dark->SetThreads(threads);
   TAnalysisFile out(o.out, nx, ny, points);
   out.SetWriters(threads);
   out.RemoveOnSignals();
   // The inputs are handed over before Open, the step at which existing files may be replaced.
   out.SetInputs(inputs);
   const bool opened = out.Open(o.force);
   for (const TString &notice : out.GetNotices()) // also what it put right before it failed
      printf("rcfit: %s\n", notice.Data());
   if (!opened)
      return Fail(out.GetError());
   // As many at once as the fit runs: its workers, the reader's four helpers,
   // the thread that fills a block and the one that fits it.
   std::string why;
   if (!ThreadsStart(threads + 6, why))
      return Fail(TString::Format("cannot start %d fitting threads: %s (try fewer with --threads)", threads,
                                  why.c_str()));
   if (o.threads > threads)
      printf("rcfit: --threads %d: this process may use %d core%s, and fits with as many threads\n", o.threads, cores,
             cores == 1 ? "" : "s");

   // What was found, and what was made of it.
   printf("rcfit: %s\n", scan.description.Data());
   for (const TString &n : scan.notices)
      printf("rcfit: %s\n", n.Data());
   printf("rcfit: %d frames of %d x %d pixels (%s, %s); region x %d .. %d, y %d .. %d: %d x %d pixels\n", points,
          frames.GetColumns(), frames.GetRows(), TFrameStack::SampleName(frames.GetSample()),
          frames.GetLayout().Data(), x0, x1, y0, y1, nx, ny);
   printf("rcfit: motor %s, %d points from %s to %s, mean step %s (recorded steps %s to %s, r.m.s. spread %.2f %%)\n",
          scan.motor.Data(), points, Figure(axis.GetStart()).Data(), Figure(axis.GetEnd()).Data(),
          Figure(axis.GetStep()).Data(), Figure(axis.GetMinStep()).Data(), Figure(axis.GetMaxStep()).Data(),
          100 * axis.GetStepRms() / axis.GetStep());
   if (axis.IsReversed())
      printf("rcfit: the recorded positions of %s decrease; the frames are taken last to first, so that the curves "
             "run upwards in angle\n",
             scan.motor.Data());
   if (title.IsKnown() && title.GetPoints() != points && !o.writtenOnly)
      printf("rcfit: the title \"%s\" announces %d points, the scan holds %d frames; the %d frames are used\n",
             scan.title.Data(), title.GetPoints(), points, points);
   if (scan.recorded > points && !o.writtenOnly)
      printf("rcfit: %lld recorded positions of %s for %d frames; the first %d are used\n", scan.recorded,
             scan.motor.Data(), points, points);
   if (!geometry.notice.IsNull())
      printf("%s\n", geometry.notice.Data());
   if (dark)
      printf("rcfit: dark %s, %d frame%s averaged, taken off every frame\n", o.dark.Data(), dark->GetFrames(),
             dark->GetFrames() == 1 ? "" : "s");
   // If the file stores whole frames, each block of rows would unpack every frame again. The
   // scratch copy avoids that; it is not needed when one block covers the region, since a single
   // pass then reads everything.
   const bool regroup = frames.Regroups() && blockRows < ny;
   if (regroup)
      printf("rcfit: the file stores whole frames: each is unpacked once into a scratch file beside the output "
             "(%.0f MB, gone at the end), laid out by rows, from which blocks of %d rows are read\n",
             double(points) * nx * ny * frames.GetSampleSize() / (1024.0 * 1024.0), blockRows);
   // Brings the report out before the progress bar starts on stderr, as the two streams are
   // buffered separately.
   fflush(stdout);
   TProgress unpacking(points, "frames unpacked");
   // Has to succeed before the first Read, and gets the same block size as the fit below, for
   // which the scratch file is laid out.
   const bool ready = reader.Prepare(blockRows, TAnalysisFile::Directory(o.out), [&](int f) { unpacking.Show(f); });
   if (regroup)
      unpacking.Clear();
   if (!ready)
      return Fail(reader.GetError());

   // The scan log: the header mirovan calibrates from, and the recorded positions.
   const int intervals = axis.GetIntervals();
   // A point summed over the other motor's steps counted for all of them.
   const double time = title.GetTime() * scan.summed;
   std::ostringstream log;
   log << "#F " << gSystem->BaseName(out.GetName(".log")) << "\n#C rcfit from " << scan.source << "\n\n"
       << TAnalysisFile::ScanHeader(scan.number, "ascan", scan.motor, axis.GetStart(), axis.GetEnd(), intervals, time)
       << "\n#C " << scan.title << "\n";
   if (!scan.other.IsNull())
      log << "#C " << scan.other
          << (scan.summed > 1 ? TString::Format(": count time %d x %g per point", scan.summed, title.GetTime())
                              : TString())
          << "\n";
   log << "#C start, end and step from the recorded positions of " << scan.motor << "; mean step "
       << Figure(axis.GetStep()) << "\n#N 1\n#L " << scan.motor << "\n";
   // Written in the order of the curve's steps. Reversed with 5 points, i = 0 takes position 4 and
   // i = 4 takes position 0. Positions beyond the number of frames are left out.
   for (int i = 0; i < points; ++i)
      log << TString::Format("%.9f", scan.positions[axis.IsReversed() ? points - 1 - i : i]) << "\n";
   log << "\n";
   // Read once, so that date and time belong to the same moment even around midnight.
   TDatime now;
   const TString info = TString(TAnalysisFile::InfoTitle()) + "\n" +
                        TAnalysisFile::InfoLine(scan.number, "ascan", scan.motor, axis.GetStart(), axis.GetEnd(),
                                                intervals, time,
                                                TString::Format("%04d-%02d-%02d", now.GetYear(), now.GetMonth(),
                                                                now.GetDay()),
                                                TString::Format("%02d:%02d:%02d", now.GetHour(), now.GetMinute(),
                                                                now.GetSecond())) +
                        "\n";
   out.SetLog(log.str(), info);
   out.SetGeometry(geometry.width, geometry.height, geometry.slope, geometry.Record());

   // Gets the reader's sizes and block height, because the read function below fills the buffers
   // that this object provides. It is declared after the output, which its help function refers
   // to, and so is destroyed before it.
   TBlockFit fit(nx, ny, points, blockRows, threads, dark != nullptr);
   fit.SetModel(o.model);
   fit.SetGain(o.gain);
   fit.SetContrast(o.contrast);
   fit.SetHelp([&] { out.Help(); }); // the fit's workers, once done, write curves of the block before
   TProgress progress(ny, "rows");
   TString readError;
   long nonFinite = 0; // pixels with a step that is not finite (NaN, inf): masked pixels, a dark's NaN
   const bool done = fit.Run(
      [&](TBlockFit::TBlock &b) {
         // On a thread of its own: nothing may leave it by an exception.
         try {
            // The variances are wanted only when the block has room for them; an empty vector is
            // passed on as a null pointer.
            if (reader.Read(b.fRow0, b.fRows, b.fCounts.data(), b.fVariance.empty() ? nullptr : b.fVariance.data()))
               return true;
            // The message is kept and not printed here, as this runs on another thread while the
            // progress line is being drawn. It is used once the run has returned.
            readError = reader.GetError();
         } catch (const std::bad_alloc &) {
            readError = scan.source + ": out of memory reading rows of the frames";
         } catch (const std::exception &e) {
            readError = scan.source + ": reading rows of the frames failed: " + e.what();
         }
         return false;
      },
      [&](const TBlockFit::TBlock &b) {
         // A plain sum without a lock, which relies on the blocks being handed over one at a time.
         nonFinite += NonFinitePixels(b, nx, points);
         return out.Append(b);
      },
      [&](int rows) { progress.Show(rows); }, [&] { out.WarmUpTree(); });
   progress.Clear();
   if (!done)
      return Fail(readError.IsNull() ? out.GetError() : readError);
   // Comes after the fit, when its results are complete, and before Commit, which finishes the
   // file.
   out.RecordFit(fit);
   if (!out.Commit())
      return Fail(out.GetError());

   const TString masked =
      nonFinite == 0 ? TString()
                     : TString::Format("; %ld with steps that are not finite (NaN or inf), their curves kept as "
                                       "recorded and fitted on their finite steps",
                                       nonFinite);
   printf("rcfit: wrote %s, %s and %s: %d x %d pixels of %d steps; %s%s; %s; %d thread%s, blocks of %d rows; %.1f s\n",
          out.GetName(".root").Data(), out.GetName(".log").Data(), out.GetName(".log.info").Data(), nx, ny, points,
          fit.Summary().Data(), masked.Data(), geometry.Summary().Data(), threads, threads == 1 ? "" : "s", blockRows,
          clock.RealTime());
   printf("rcfit: %s; background %s, contrast %g; %ld pixel%s went to the Minuit2 fit\n",
          fit.GetNoise().Describe().c_str(), TCurveFit::ModelName(o.model), o.contrast, fit.GetMinuit2(),
          fit.GetMinuit2() == 1 ? "" : "s");
   return true;
}

// After a successful run every output file is closed and renamed into place,
// and no thread runs: ROOT's teardown (its lists of classes and files, the
// interpreter; 20-30 ms) has nothing left to do for the output, so the
// process ends once its own streams are flushed. The sanitizer build ends as
// usual, for its check of leaks at exit.
int EndAfterOutput()
{
   // _Exit does not flush stdio. Without these calls the closing summary could be lost when stdout
   // goes to a pipe or a file.
   std::fflush(stdout);
   std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
   return 0;
#else
   std::_Exit(0);
#endif
}

} // namespace

// Exit status 0 means that the output is in place or help was shown, 1 that the run failed, and 2
// that the command line was not understood.
int main(int argc, char **argv)
{
   // Looked for before parsing, so that help appears even beside wrong or incomplete options.
   for (int i = 1; i < argc; ++i) {
      if (TString(argv[i]) == "--help" || TString(argv[i]) == "-h") {
         fputs(kUsage, stdout);
         return 0;
      }
   }
   Options o;
   if (!Parse(argc, argv, o)) {
      fputs(kUsage, stderr);
      return 2;
   }
   // Must precede the first thread that uses ROOT. The next line keeps new histograms out of
   // ROOT's current directory, so that they belong to the code that makes them.
   ROOT::EnableThreadSafety();
   TH1::AddDirectory(false);
   const int rc = RunGuarded("rcfit", [&] { return Run(o) ? 0 : 1; });
   // By now Run has returned and its objects are destroyed, so ending the process abruptly skips
   // no destructor of the output. A failed run leaves by the ordinary return.
   return rc == 0 ? EndAfterOutput() : rc;
}
