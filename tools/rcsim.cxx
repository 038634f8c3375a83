// rcsim: a realistic rocking-curve topography sample, as the earlier fitting
// stage leaves it for mirovan.
//
//    rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12] [--threads T]
//          [--frames hdf5,tiff] [--no-fit] [--type uint16] [--compression gzip] [--chunk-rows 32]
//
// writes STEM.root (tree "rctree", branch "rchist": one TH1D of `steps` bins from
// 0 to `steps` per pixel, entry k = column k % nx + 1, row k / nx + 1; the maps
// hbase hamp hmu hsigma hmean hrms hmax hpeak, nx x ny bins over 0..nx, 0..ny,
// angles in rocking steps), STEM.log (a scan log in the SPEC convention) and
// STEM.log.info (its one-line-per-scan companion). With --frames it also writes
// the scan as a camera records it, one frame per step, image row 0 at the top
// (map row ny), with the rocking motor's recorded positions, which are uneven
// by up to 3 % of a step (the counts are simulated at those positions):
// - hdf5: STEM.h5 in the NeXus layout of beamline control systems: entry
//   /SCAN.1 with the title "fscan th START STEP POINTS 1", the frames in
//   instrument/camera/data (steps x ny x nx, chunks of 1 x chunk-rows x nx,
//   or of whole frames with --chunk-rows 0; gzip, lz4, bitshuffle (with LZ4)
//   or none), linked from measurement/camera, and the positions in
//   instrument/positioners/th;
// - tiff: a series STEM_0001.tif ... (one strip per row, uncompressed) and the
//   SPEC data file STEM.spec whose scan SCAN records th for every frame.
// --no-fit writes the frames alone, without fitting.
//
// The simulated camera has 9 um pixels and rows 9 x 1.06 um high; one rocking
// step is 0.0000286 degrees (0.499 urad). With u = column and v = row as
// fractions of the frame, (u, v) = ((ix - 0.5) / nx, (iy - 0.5) / ny):
// - slit shadow: the first nx / 25 columns (at least one) record nothing;
// - crystal: a rounded plate, |(u - 0.52) / 0.42|^4 + |(v - 0.5) / 0.44|^4 <= 1;
//   outside it, and outside the shadow, pixels see a flat dark level of 4 counts;
// - inside, a Gaussian rocking curve of 3 urad r.m.s. on a baseline of 20 counts,
//   its height 400 counts at the centre of the beam and less towards the top and
//   bottom of the frame;
// - peak position: lattice bending 40 (u - 0.5)^2 urad, plus 6 urad beyond a
//   low-angle boundary running from u = 0.62 at the bottom (v = 0) to u = 0.70 at
//   the top, minus the dispersion tilt 20.5 urad/mm x (yc(iy) - yc(ny >> 1)),
//   yc being row centres in mm, which the library's dispersion correction
//   removes again; the whole centred in the scan;
// - a damaged region, the disc of radius 0.13 around (0.30, 0.68), with curves
//   2.5 times broader and less than half as high.
// Counts are Poisson. Every curve then goes through the fitting stage (TPixelFit)
// that rcfit uses on real scans: a failed fit, or one without a real peak inside
// the scan, leaves 0 in hbase, hamp, hmu and hsigma, which mirovan's quality cut
// rejects. The fit runs on every core unless --threads says otherwise; the
// result depends on the seed alone, not on the number of threads.
#include "CommandLine.h"
#include "TAnalysisFile.h"
#include "TBlockFit.h"

#include "TH1.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TRandom3.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <vector>

#include <hdf5.h>
#include <tiffio.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const double kStepDegrees = 0.0000286; // rocking step of the sample's scan
const double kStartDegrees = 17.45;    // start angle of the sample's scan
const double kMicronsPerPixel = 9.0;   // camera pixel width
const double kPixelAspectRatio = 1.06; // row height over pixel width
const double kDispersionSlope = 20.5;  // urad per mm along v
const double kRadPerDegree = 0.017453292519943295;
const double kUradPerStep = kStepDegrees * kRadPerDegree * 1e6;

struct Options {
   TString out, frames, type = "uint16", compression = "gzip";
   int nx = 120, ny = 100, steps = 200, seed = 1, scan = 12, threads = 0, chunkRows = 32; // threads 0: every core
   bool fit = true, hdf5 = false, tiff = false;
};

void Usage(FILE *to)
{
   fprintf(to, "usage: rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12]\n"
               "             [--threads T (default: all cores)]\n"
               "             [--frames hdf5,tiff] [--no-fit] [--type uint16|uint32|float]\n"
               "             [--compression gzip|lz4|bitshuffle|none] [--chunk-rows 32 (0: whole frames)]\n");
}

bool Fail(const char *what)
{
   fprintf(stderr, "rcsim error - %s\n", what);
   return false;
}

bool Parse(int argc, char **argv, Options &o)
{
   struct Number {
      const char *flag;
      int *value;
      int lowest;
   } numbers[] = {{"--nx", &o.nx, 1},     {"--ny", &o.ny, 1},     {"--steps", &o.steps, 4},
                  {"--seed", &o.seed, 0}, {"--scan", &o.scan, 0}, {"--threads", &o.threads, 1},
                  {"--chunk-rows", &o.chunkRows, 0}};
   struct Choice {
      const char *flag;
      TString *value;
      const char *allowed; // separated and surrounded by "|"
   } choices[] = {{"--type", &o.type, "|uint16|uint32|float|"},
                  {"--compression", &o.compression, "|gzip|lz4|bitshuffle|none|"}};
   for (int i = 1; i < argc; ++i) {
      const TString flag = argv[i];
      if (flag == "--no-fit") {
         o.fit = false;
         continue;
      }
      if (i + 1 >= argc)
         return Fail(TString::Format("option %s needs a value", flag.Data()));
      const TString value = argv[++i];
      if (flag == "--out") {
         o.out = value;
         continue;
      }
      if (flag == "--frames") {
         o.frames = value;
         std::unique_ptr<TObjArray> list(value.Tokenize(","));
         list->SetOwner(true);
         for (TObject *t : *list) {
            const TString name = static_cast<TObjString *>(t)->String();
            if (name == "hdf5")
               o.hdf5 = true;
            else if (name == "tiff")
               o.tiff = true;
            else
               return Fail(TString::Format("option --frames takes hdf5, tiff or both, not \"%s\"", value.Data()));
         }
         continue;
      }
      bool chosen = false;
      for (const Choice &c : choices) {
         if (flag != c.flag)
            continue;
         chosen = true;
         if (value.Contains("|") || !TString(c.allowed).Contains("|" + value + "|"))
         {
            TString allowed = TString(c.allowed)(1, strlen(c.allowed) - 2);
            allowed.ReplaceAll("|", ", ");
            return Fail(TString::Format("option %s takes one of %s, not \"%s\"", c.flag, allowed.Data(), value.Data()));
         }
         *c.value = value;
      }
      if (chosen)
         continue;
      bool known = false;
      for (const Number &n : numbers) {
         if (flag != n.flag)
            continue;
         known = true;
         if (!ParseInt(value, n.lowest, *n.value))
            return Fail(TString::Format("option %s needs a whole number of at least %d, not \"%s\"", n.flag, n.lowest,
                                        value.Data()));
      }
      if (!known)
         return Fail(TString::Format("unknown option %s", flag.Data()));
   }
   if (o.out.IsNull())
      return Fail("option --out STEM is required");
   if (!o.fit && !o.hdf5 && !o.tiff)
      return Fail("--no-fit writes frames only: give --frames hdf5, tiff or both");
   // Bounds that keep the memory in hand: the maps of the whole frame and two
   // rows of curves are held at once.
   if (static_cast<double>(o.nx) * o.ny > 4e6 || static_cast<double>(o.nx) * o.steps > 1e7)
      return Fail("the sample is too large (at most 4e6 pixels, and nx x steps at most 1e7)");
   return true;
}

// ---------------------------------------------------------------------------
// The crystal.

struct Truth {
   bool shadow;                 // in the slit shadow: no counts at all
   double base, amp, mu, sigma; // counts and rocking steps; amp 0 outside the crystal
};

Truth Simulate(const Options &o, int ix, int iy)
{
   const double u = (ix - 0.5) / o.nx, v = (iy - 0.5) / o.ny;
   Truth t{ix <= std::max(1, o.nx / 25), 0, 0, 0.5 * o.steps, 1};
   if (t.shadow)
      return t;
   t.base = 4;
   const double eu = (u - 0.52) / 0.42, ev = (v - 0.5) / 0.44;
   if (std::pow(eu, 4) + std::pow(ev, 4) > 1)
      return t;

   // Angles in urad, relative to the middle of the scan.
   const double rowHeight = kMicronsPerPixel * kPixelAspectRatio / 1000; // mm
   const double yc = (iy - 0.5) * rowHeight, yref = (std::max(1, o.ny >> 1) - 0.5) * rowHeight;
   const double tilt = kDispersionSlope * (yc - yref);
   const double bending = 40 * (u - 0.5) * (u - 0.5);
   const double boundary = u > 0.62 + 0.08 * v ? 6 : 0;
   const bool damaged = std::hypot(u - 0.30, v - 0.68) < 0.13;
   const double theta = bending + boundary - 4 - tilt;

   t.base = 20;
   t.amp = 400 * std::exp(-0.5 * std::pow((v - 0.5) / 0.6, 2)) * (damaged ? 0.45 : 1);
   t.mu = 0.5 * o.steps + theta / kUradPerStep;
   t.sigma = (damaged ? 7.5 : 3) / kUradPerStep;
   return t;
}

// ---------------------------------------------------------------------------
// Rows of pixels, simulated block by block. Each row has its own generator,
// seeded from the seed and the row, so that the counts do not depend on how
// rows are grouped.

// Where the motor really was at each step, in steps from the start: the
// nominal grid plus an encoder's uneven few per cent, the same for every pixel.
std::vector<double> RecordedSteps(const Options &o)
{
   TRandom3 rng(static_cast<UInt_t>(o.seed) * 2246822519u + 7u);
   std::vector<double> at(o.steps);
   for (int s = 0; s < o.steps; ++s)
      at[s] = s + rng.Uniform(-0.03, 0.03);
   return at;
}

void SimulateRows(const Options &o, const std::vector<double> &at, TBlockFit::TBlock &b)
{
   for (int r = 0; r < b.fRows; ++r) {
      const int iy = b.fRow0 + r, n = o.steps;
      TRandom3 rng(static_cast<UInt_t>(o.seed) * 2654435761u + static_cast<UInt_t>(iy) * 40503u + 1u);
      for (int ix = 1; ix <= o.nx; ++ix) {
         double *counts = &b.fCounts[(static_cast<std::size_t>(r) * o.nx + (ix - 1)) * n];
         const Truth t = Simulate(o, ix, iy);
         for (int s = 0; s < n; ++s) {
            const double z = (at[s] + 0.5 - t.mu) / t.sigma;
            counts[s] = t.shadow ? 0 : rng.Poisson(t.base + t.amp * std::exp(-0.5 * z * z));
         }
      }
   }
}

// ---------------------------------------------------------------------------
// The scan as a camera records it. A block of map rows is a band of image
// rows, map row iy being image row ny - iy.

// One frame band in image order, top row first, counts converted to the type.
template <typename T>
void Band(const Options &o, const TBlockFit::TBlock &b, std::vector<char> &out)
{
   out.resize(static_cast<std::size_t>(o.steps) * b.fRows * o.nx * sizeof(T));
   T *band = reinterpret_cast<T *>(out.data());
   for (int k = 0; k < b.fRows; ++k)
      for (int ix = 0; ix < o.nx; ++ix)
         for (int s = 0; s < o.steps; ++s)
            band[(static_cast<std::size_t>(s) * b.fRows + (b.fRows - 1 - k)) * o.nx + ix] =
               static_cast<T>(b.fCounts[(static_cast<std::size_t>(k) * o.nx + ix) * o.steps + s]);
}

std::size_t SampleSize(const Options &o)
{
   return o.type == "uint16" ? 2 : 4;
}

void ToImage(const Options &o, const TBlockFit::TBlock &b, std::vector<char> &out)
{
   if (o.type == "uint16")
      Band<std::uint16_t>(o, b, out);
   else if (o.type == "uint32")
      Band<std::uint32_t>(o, b, out);
   else
      Band<float>(o, b, out);
}

class TFramesOut {
public:
   virtual ~TFramesOut() = default;
   virtual bool Write(const TBlockFit::TBlock &b, const std::vector<char> &band) = 0;
   virtual bool Close() = 0;
};

class TNexusOut : public TFramesOut {
public:
   TNexusOut(const Options &o, const std::vector<double> &at) : fOpt(o), fName(o.out + ".h5")
   {
      H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
      fFile = H5Fcreate(fName, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
      if (fFile < 0)
         return;
      const TString entry = TString::Format("/%d.1", o.scan);
      Group(entry, "NXentry");
      Group(entry + "/instrument", "NXinstrument");
      Group(entry + "/instrument/camera", "NXdetector");
      Group(entry + "/instrument/positioners", "NXcollection");
      Group(entry + "/measurement", "NXcollection");
      Text(entry + "/title", TString::Format("fscan th %.7f %.7f %d 1", kStartDegrees, kStepDegrees, o.steps));
      Text(entry + "/start_time", "2026-12-01T08:40:00");

      std::vector<double> degrees(at.size());
      for (std::size_t s = 0; s < at.size(); ++s)
         degrees[s] = kStartDegrees + at[s] * kStepDegrees;
      hsize_t n = degrees.size();
      hid_t space = H5Screate_simple(1, &n, nullptr);
      hid_t d = H5Dcreate2(fFile, entry + "/instrument/positioners/th", H5T_IEEE_F64LE, space, H5P_DEFAULT,
                           H5P_DEFAULT, H5P_DEFAULT);
      fOk = d >= 0 && H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, degrees.data()) >= 0;
      H5Dclose(d);
      H5Sclose(space);

      hsize_t dims[3] = {hsize_t(o.steps), hsize_t(o.ny), hsize_t(o.nx)};
      const hsize_t band = o.chunkRows == 0 ? o.ny : std::min(o.chunkRows, o.ny);
      hsize_t chunk[3] = {1, band, hsize_t(o.nx)};
      hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
      H5Pset_chunk(dcpl, 3, chunk);
      if (o.compression == "gzip") {
         H5Pset_deflate(dcpl, 4);
      } else if (o.compression == "lz4") {
         H5Pset_filter(dcpl, 32004, H5Z_FLAG_MANDATORY, 0, nullptr);
      } else if (o.compression == "bitshuffle") {
         // Block size chosen by the filter, then LZ4; the filter puts its
         // version and the element size in front of these itself.
         const unsigned values[2] = {0, 2};
         H5Pset_filter(dcpl, 32008, H5Z_FLAG_MANDATORY, 2, values);
      }
      // Blocks of map rows need not line up with the chunks: keep a band of
      // every frame (or, for chunks of whole frames, every frame) in the cache
      // until it is complete, so that each chunk is written once.
      const std::size_t bytes = static_cast<std::size_t>(band) * o.nx * SampleSize(o) * o.steps * 2;
      hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
      H5Pset_chunk_cache(dapl, 100003, bytes, 1.0);
      space = H5Screate_simple(3, dims, nullptr);
      const hid_t type = o.type == "uint16" ? H5T_STD_U16LE : o.type == "uint32" ? H5T_STD_U32LE : H5T_IEEE_F32LE;
      fData = H5Dcreate2(fFile, entry + "/instrument/camera/data", type, space, H5P_DEFAULT, dcpl, dapl);
      H5Sclose(space);
      H5Pclose(dcpl);
      H5Pclose(dapl);
      fOk = fOk && fData >= 0 &&
            H5Lcreate_soft(entry + "/instrument/camera/data", fFile, entry + "/measurement/camera", H5P_DEFAULT,
                           H5P_DEFAULT) >= 0;
   }
   ~TNexusOut() override { Close(); }

   bool IsOk() const { return fOk; }
   const TString &GetName() const { return fName; }

   bool Write(const TBlockFit::TBlock &b, const std::vector<char> &band) override
   {
      const hid_t mem = o_type();
      hsize_t start[3] = {0, hsize_t(fOpt.ny - b.fRow0 - b.fRows + 1), 0};
      hsize_t count[3] = {hsize_t(fOpt.steps), hsize_t(b.fRows), hsize_t(fOpt.nx)};
      hid_t file = H5Dget_space(fData), space = H5Screate_simple(3, count, nullptr);
      H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr);
      const bool ok = H5Dwrite(fData, mem, space, file, H5P_DEFAULT, band.data()) >= 0;
      H5Sclose(space);
      H5Sclose(file);
      return ok;
   }

   bool Close() override
   {
      bool ok = true;
      if (fData >= 0)
         ok = H5Dclose(fData) >= 0;
      if (fFile >= 0)
         ok = H5Fclose(fFile) >= 0 && ok;
      fData = fFile = -1;
      return ok;
   }

private:
   hid_t o_type() const
   {
      return fOpt.type == "uint16" ? H5T_NATIVE_UINT16 : fOpt.type == "uint32" ? H5T_NATIVE_UINT32 : H5T_NATIVE_FLOAT;
   }

   void Group(const TString &path, const char *nxClass)
   {
      hid_t g = H5Gcreate2(fFile, path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      Attribute(g, "NX_class", nxClass);
      H5Gclose(g);
   }

   static void Attribute(hid_t at, const char *name, const char *value)
   {
      hid_t type = H5Tcopy(H5T_C_S1);
      H5Tset_size(type, strlen(value));
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
      H5Awrite(a, type, value);
      H5Aclose(a);
      H5Sclose(space);
      H5Tclose(type);
   }

   void Text(const TString &path, const TString &value)
   {
      hid_t type = H5Tcopy(H5T_C_S1);
      H5Tset_size(type, H5T_VARIABLE);
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t d = H5Dcreate2(fFile, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      const char *text = value.Data();
      H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text);
      H5Dclose(d);
      H5Sclose(space);
      H5Tclose(type);
   }

   const Options &fOpt;
   TString fName;
   hid_t fFile = -1, fData = -1;
   bool fOk = false;
};

class TTiffOut : public TFramesOut {
public:
   TTiffOut(const Options &o, const std::vector<double> &at) : fOpt(o)
   {
      // Every frame's file stays open while its rows arrive, a strip per row.
      rlimit files;
      if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < rlim_t(o.steps + 64)) {
         files.rlim_cur = std::min<rlim_t>(files.rlim_max, o.steps + 64);
         setrlimit(RLIMIT_NOFILE, &files);
      }
      const int digits = std::max(4, static_cast<int>(std::log10(o.steps)) + 1);
      for (int s = 0; s < o.steps; ++s) {
         const TString name = TString::Format("%s_%0*d.tif", o.out.Data(), digits, s + 1);
         TIFF *t = TIFFOpen(name, "w");
         if (!t) {
            fError = name;
            return;
         }
         fTiffs.push_back(t);
         TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(o.nx));
         TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(o.ny));
         TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
         TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * SampleSize(o)));
         TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(o.type == "float" ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
         TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
         TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
         TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
         TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
      }
      fSpec = SpecText(o, at);
   }
   ~TTiffOut() override { Close(); }

   const TString &GetError() const { return fError; }

   bool Write(const TBlockFit::TBlock &b, const std::vector<char> &band) override
   {
      const std::size_t row = static_cast<std::size_t>(fOpt.nx) * SampleSize(fOpt);
      const int top = fOpt.ny - b.fRow0 - b.fRows + 1;
      for (int s = 0; s < fOpt.steps; ++s)
         for (int r = 0; r < b.fRows; ++r)
            if (TIFFWriteEncodedStrip(fTiffs[s], top + r,
                                      const_cast<char *>(&band[(static_cast<std::size_t>(s) * b.fRows + r) * row]),
                                      row) < 0)
               return false;
      return true;
   }

   bool Close() override
   {
      for (TIFF *t : fTiffs)
         TIFFClose(t);
      fTiffs.clear();
      if (fSpec.IsNull())
         return true;
      std::ofstream spec((fOpt.out + ".spec").Data());
      spec << fSpec;
      fSpec = "";
      return static_cast<bool>(spec);
   }

private:
   // The SPEC data file of the scan: its header with the nominal scan, and
   // one line per frame with the recorded position.
   static TString SpecText(const Options &o, const std::vector<double> &at)
   {
      std::ostringstream spec;
      spec << "#F " << gSystem->BaseName(o.out + ".spec") << "\n#E 1796114400\n#D Tue Dec 01 08:40:00 2026\n"
           << "#C rcsim  User = topo\n\n"
           << TAnalysisFile::ScanHeader(o.scan, "ascan", "th", kStartDegrees,
                                        kStartDegrees + (o.steps - 1) * kStepDegrees, o.steps - 1, 1)
           << "\n#D Tue Dec 01 08:40:00 2026\n#T 1  (Seconds)\n#C frames " << gSystem->BaseName(o.out)
           << "_*.tif\n#N 4\n#L th  Epoch  Monitor  Detector\n";
      for (int s = 0; s < o.steps; ++s)
         spec << TString::Format("%.9f %d %d %d\n", kStartDegrees + at[s] * kStepDegrees, 2 * s, 100000 + (s * 7919) % 911,
                                 2000 + (s * 104729) % 3001);
      spec << "\n";
      return spec.str();
   }

   const Options &fOpt;
   std::vector<TIFF *> fTiffs;
   TString fSpec, fError;
};

// ---------------------------------------------------------------------------
// The scan log and its companion.

struct Scan {
   int number;
   const char *type, *motor;
   double start, end;
   int intervals;
   double time;
   const char *comment;
};

// The scans of the session: alignment before the sample's rocking scan, checks
// after it, and later scans whose numbers begin with the sample's digits (with
// other steps), as a log that has run for a while holds them.
std::vector<Scan> Session(const Options &o)
{
   std::vector<Scan> scans;
   const double sampleEnd = kStartDegrees + o.steps * kStepDegrees;
   for (int k = 1; k < o.scan; ++k) {
      switch (k % 4) {
      case 1: scans.push_back({k, "ascan", "chi", -1, 1, 20, 0.5, "alignment"}); break;
      case 2: scans.push_back({k, "dscan", "tz", -0.2, 0.2, 8, 0.2, "height"}); break;
      case 3: scans.push_back({k, "ascan", "th", 17.40, 17.50, 10, 0.5, "coarse rocking"}); break;
      default: scans.push_back({k, "timescan", "", 0, 0, 6, 1, "beam check"}); break;
      }
   }
   scans.push_back({o.scan, "ascan", "th", kStartDegrees, sampleEnd, o.steps, 1, "rocking scan of the sample"});
   scans.push_back({o.scan + 1, "ascan", "th", 17.44, 17.46, 10, 0.5, "coarse rocking"});
   scans.push_back({o.scan + 2, "timescan", "", 0, 0, 6, 1, "beam check"});
   for (int k = 10 * o.scan; k < 10 * o.scan + 2 && k > o.scan + 2; ++k)
      scans.push_back({k, "ascan", "th", 17.452, 17.452 + 10 * 0.0000143 * (k % 10 + 1), 10 * (k % 10 + 1), 0.5,
                       "fine rocking, other position"});
   return scans;
}

TString Header(const Scan &s)
{
   if (TString(s.type) == "timescan")
      return TString::Format("#S %d  timescan %g 0", s.number, s.time);
   return TAnalysisFile::ScanHeader(s.number, s.type, s.motor, s.start, s.end, s.intervals, s.time);
}

TString LogText(const TString &name, const std::vector<Scan> &scans)
{
   std::ostringstream log;
   const long epoch = 1796112000; // 2026-12-01 08:00 UTC
   log << "#F " << gSystem->BaseName(name) << "\n#E " << epoch << "\n#D Tue Dec 01 08:00:00 2026\n"
       << "#C rcsim  User = topo\n#O0     th     chi      tz      tx\n\n";
   long clock = epoch + 120;
   for (const Scan &s : scans) {
      log << Header(s) << "\n#D Tue Dec 01 "
          << TString::Format("%02ld:%02ld:%02ld", 8 + (clock - epoch) / 3600, (clock - epoch) / 60 % 60,
                             (clock - epoch) % 60)
          << " 2026\n#T " << s.time << "  (Seconds)\n#P0 " << TString::Format("%.5f", kStartDegrees)
          << " 0.12 1.5 -0.33\n#C " << s.comment << "\n#N 4\n";
      const bool timed = TString(s.type) == "timescan";
      log << "#L " << (timed ? "Time" : s.motor) << "  Epoch  Monitor  Detector\n";
      for (int i = 0; i <= s.intervals; ++i) {
         const double x = timed ? i * s.time : s.start + (s.end - s.start) * i / s.intervals;
         log << TString::Format(timed ? "%g" : "%.9f", x) << " " << clock - epoch << " " << 100000 + (i * 7919) % 911
             << " " << 2000 + (i * 104729) % 3001 << "\n";
         clock += static_cast<long>(s.time + 1);
      }
      log << "\n";
      clock += 60;
   }
   return log.str();
}

TString InfoText(const std::vector<Scan> &scans)
{
   TString info = TString(TAnalysisFile::InfoTitle()) + "\n";
   int minute = 2;
   for (const Scan &s : scans) {
      const bool timed = TString(s.type) == "timescan";
      info += TAnalysisFile::InfoLine(s.number, s.type, timed ? "-" : s.motor, s.start, s.end, s.intervals, s.time,
                                      "2026-12-01", TString::Format("%02d:%02d:00", 8 + minute / 60, minute % 60));
      info += "\n";
      minute += 3;
   }
   return info;
}

// ---------------------------------------------------------------------------

bool Run(const Options &o)
{
   TStopwatch clock;
   TString error;
   if (!TAnalysisFile::MakeDirectory(o.out, error))
      return Fail(error);
   const std::vector<double> at = RecordedSteps(o);

   std::vector<std::unique_ptr<TFramesOut>> frames;
   TString wrote;
   if (o.hdf5) {
      auto h = std::make_unique<TNexusOut>(o, at);
      if (!h->IsOk())
         return Fail(h->GetName() + ": cannot be written (the " + o.compression + " filter missing?)");
      wrote += ", " + h->GetName();
      frames.push_back(std::move(h));
   }
   if (o.tiff) {
      auto t = std::make_unique<TTiffOut>(o, at);
      if (!t->GetError().IsNull())
         return Fail(t->GetError() + ": cannot be written");
      wrote += TString::Format(", %s_*.tif (%d frames), %s.spec", o.out.Data(), o.steps, o.out.Data());
      frames.push_back(std::move(t));
   }
   std::vector<char> band;
   auto writeFrames = [&](const TBlockFit::TBlock &b) {
      if (frames.empty())
         return true;
      ToImage(o, b, band);
      for (auto &f : frames)
         if (!f->Write(b, band))
            return Fail("writing the frames failed");
      return true;
   };
   auto closeFrames = [&] {
      bool ok = true;
      for (auto &f : frames)
         ok = f->Close() && ok;
      return ok || Fail("writing the frames failed");
   };

   // Blocks of about a million curve bins.
   const int blockRows = std::max(1, std::min(o.ny, 1000000 / std::max(1, o.nx * o.steps)));
   const bool progress = isatty(fileno(stderr));
   auto report = [&](int rows) {
      if (progress)
         fprintf(stderr, "\rrcsim: %d of %d rows", rows, o.ny);
   };

   if (!o.fit) {
      TBlockFit::TBlock b;
      b.fCounts.resize(static_cast<std::size_t>(blockRows) * o.nx * o.steps);
      for (int row0 = 1; row0 <= o.ny; row0 += blockRows) {
         b.fRow0 = row0;
         b.fRows = std::min(blockRows, o.ny - row0 + 1);
         SimulateRows(o, at, b);
         if (!writeFrames(b))
            return false;
         report(row0 + b.fRows - 1);
      }
      if (progress)
         fprintf(stderr, "\r%*s\r", 40, "");
      if (!closeFrames())
         return false;
      printf("rcsim: wrote %s: %d x %d pixels of %d steps; %.1f s\n", wrote.Data() + 2, o.nx, o.ny, o.steps,
             clock.RealTime());
      return true;
   }

   TAnalysisFile out(o.out, o.nx, o.ny, o.steps);
   out.RemoveOnSignals();
   if (!out.Open(true))
      return Fail(out.GetError());
   const std::vector<Scan> scans = Session(o);
   out.SetLog(LogText(out.GetName(".log"), scans), InfoText(scans));
   TBlockFit fit(o.nx, o.ny, o.steps, blockRows, ThreadsOrCores(o.threads), false);
   const bool done = fit.Run([&](TBlockFit::TBlock &b) { return SimulateRows(o, at, b), true; },
                             [&](const TBlockFit::TBlock &b) { return out.Append(b) && writeFrames(b); }, report);
   if (progress)
      fprintf(stderr, "\r%*s\r", 40, "");
   out.RecordFit(fit);
   if (!done || !out.Commit())
      return out.GetError().IsNull() ? false : Fail(out.GetError());
   if (!closeFrames())
      return false;

   printf("rcsim: wrote %s, %s and %s%s: %d x %d pixels of %d steps; %s; %.1f s\n", out.GetName(".root").Data(),
          out.GetName(".log").Data(), out.GetName(".log.info").Data(), wrote.Data(), o.nx, o.ny, o.steps,
          fit.Summary().Data(), clock.RealTime());
   return true;
}

} // namespace

int main(int argc, char **argv)
{
   for (int i = 1; i < argc; ++i) {
      if (TString(argv[i]) == "--help" || TString(argv[i]) == "-h") {
         Usage(stdout);
         return 0;
      }
   }
   Options o;
   if (!Parse(argc, argv, o)) {
      Usage(stderr);
      return 2;
   }
   ROOT::EnableThreadSafety();
   TH1::AddDirectory(false);
   return Run(o) ? 0 : 1;
}
