// rcsim: a realistic rocking-curve topography sample, as the earlier fitting
// stage leaves it for mirovan, and the scan it came from as a beamline writes it.
//
//    rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12] [--threads T]
//          [--frames hdf5,tiff] [--no-fit] [--type uint16] [--compression gzip] [--chunk-rows 32]
//          [--layout plain|beamline] [--frames-per-file 100] [--scan2d OTHER,N,STEP]
//          [--camera scmos] [--pedestal ADU] [--gain ADU_PER_PHOTON] [--read-noise ADU]
//
// writes STEM.root (tree "rctree", branch "rchist": one TH1D of `steps` bins from
// 0 to `steps` per pixel, entry k = column k % nx + 1, row k / nx + 1; the maps
// hbase hamp hmu hsigma hmean hrms hmax hpeak, nx x ny bins over 0..nx, 0..ny,
// angles in rocking steps; the camera's geometry), STEM.log (a scan log in the
// SPEC convention) and STEM.log.info (its one-line-per-scan companion). With
// --frames it also writes the scan as a camera records it, one frame per step,
// image row 0 at the top (map row ny), with the rocking motor's recorded
// positions, which are uneven by up to 3 % of a step (the counts are simulated
// at those positions):
// - hdf5: STEM.h5, entry /SCAN.1 with the title "fscan th START STEP POINTS 1"
//   (THdf5Writer): --layout plain (the default) puts the frames in
//   instrument/camera/data (steps x ny x nx, chunks of 1 x chunk-rows x nx, or
//   of whole frames with --chunk-rows 0; gzip, lz4, bitshuffle (with LZ4) or
//   none), linked from measurement/camera, and the positions in
//   instrument/positioners/th; --layout beamline writes them as control
//   systems do: the frames in files STEM_camera_0000.h5 ... of
//   --frames-per-file frames each, reached through a virtual dataset (or, with
//   --frames-per-file 0, one file reached through an external link), a copy in
//   measurement/camera, UTF-8 strings, the pixel size, encoder positions in
//   instrument/th/value;
// - tiff: a series STEM_0001.tif ... (one strip per row, uncompressed) and the
//   SPEC data file STEM.spec whose scan SCAN records th for every frame.
// --no-fit writes the frames alone, without fitting.
// --scan2d OTHER,N,STEP makes it a two-motor scan (HDF5 only): N steps of the
// motor OTHER, STEP degrees apart and centred on 0, each a rocking scan of th,
// titled "fscan2d th START STEP POINTS OTHER START2 STEP2 N 1"; STEM.root then
// holds the curves summed over OTHER.
//
// The crystal is TCrystalModel's: 9 um pixels, rows 9 x 1.06 um high, one
// rocking step 0.0000286 degrees (0.499 urad). Counts are Poisson photons,
// unless a camera turns them into ADU: --pedestal, --gain (ADU per photon),
// --read-noise, or --camera scmos for a beamline's sCMOS camera (pedestal 2600,
// gain 2.5, read noise 3, spikes, stray light around the crystal, broad
// asymmetric curves towards its edge; the other flags then change it).
// Every curve then goes through the fitting stage (TPixelFit) that rcfit uses
// on real scans: a failed fit, or one without a real peak inside the scan,
// leaves 0 in hbase, hamp, hmu and hsigma, which mirovan's quality cut rejects.
// The fit runs on every core unless --threads says otherwise; the result
// depends on the seed alone, not on the number of threads.
#include "CommandLine.h"
#include "TAnalysisFile.h"
#include "TBlockFit.h"
#include "TCrystalModel.h"
#include "THdf5Writer.h"
#include "TSpecWriter.h"
#include "TTiffWriter.h"

#include "TH1.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TStopwatch.h"
#include "TString.h"
#include "TSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

using TModel = TCrystalModel;

struct Options {
   TString out, frames, type = "uint16", compression = "gzip", layout = "plain", other, camera;
   int nx = 120, ny = 100, steps = 200, seed = 1, scan = 12, threads = 0, chunkRows = 32; // threads 0: every core
   int framesPerFile = 100, steps2 = 1;
   double step2 = 0; // degrees
   TCrystalModel::TCamera cam;
   bool fit = true, hdf5 = false, tiff = false, framesPerFileGiven = false;
};

void Usage(FILE *to)
{
   fprintf(to, "usage: rcsim --out STEM [--nx 120] [--ny 100] [--steps 200] [--seed 1] [--scan 12]\n"
               "             [--threads T (default: all cores)]\n"
               "             [--frames hdf5,tiff] [--no-fit] [--type uint16|uint32|float]\n"
               "             [--compression gzip|lz4|bitshuffle|none] [--chunk-rows 32 (0: whole frames)]\n"
               "             [--layout plain|beamline] [--frames-per-file 100 (0: one external file)]\n"
               "             [--scan2d OTHER,N,STEP] [--camera scmos] [--pedestal ADU]\n"
               "             [--gain ADU_PER_PHOTON] [--read-noise ADU]\n");
}

bool Fail(const char *what)
{
   fprintf(stderr, "rcsim error - %s\n", what);
   return false;
}

// A finite number, all of the text, at least `lowest`.
bool ParseNumber(const TString &text, double lowest, double &value)
{
   char *end = nullptr;
   const double x = std::strtod(text.Data(), &end);
   if (text.IsNull() || *end != '\0' || !std::isfinite(x) || x < lowest)
      return false;
   value = x;
   return true;
}

// OTHER,N,STEP: a motor name, at least two steps, a step other than 0.
bool ParseScan2d(const TString &value, Options &o)
{
   std::unique_ptr<TObjArray> parts(value.Tokenize(","));
   parts->SetOwner(true);
   const bool three = parts->GetEntries() == 3 && value.CountChar(',') == 2;
   const TString name = three ? static_cast<TObjString *>(parts->At(0))->String() : "";
   if (!three || name.IsNull() || name == "th" || name.Contains(" ") ||
       !ParseInt(static_cast<TObjString *>(parts->At(1))->String(), 2, o.steps2) ||
       !ParseNumber(static_cast<TObjString *>(parts->At(2))->String(), -1e3, o.step2) || o.step2 == 0)
      return Fail(TString::Format("option --scan2d takes OTHER,N,STEP (a motor other than th, at least 2 steps, a "
                                  "step other than 0), not \"%s\"",
                                  value.Data()));
   o.other = name;
   return true;
}

bool Parse(int argc, char **argv, Options &o)
{
   struct Number {
      const char *flag;
      int *value;
      int lowest;
   } numbers[] = {{"--nx", &o.nx, 1},     {"--ny", &o.ny, 1},     {"--steps", &o.steps, 4},
                  {"--seed", &o.seed, 0}, {"--scan", &o.scan, 0}, {"--threads", &o.threads, 1},
                  {"--chunk-rows", &o.chunkRows, 0}, {"--frames-per-file", &o.framesPerFile, 0}};
   struct Real {
      const char *flag;
      double *value;
      double lowest;
   } reals[] = {{"--pedestal", &o.cam.fPedestal, 0}, {"--gain", &o.cam.fGain, 1e-3},
                {"--read-noise", &o.cam.fReadNoise, 0}};
   struct Choice {
      const char *flag;
      TString *value;
      const char *allowed; // separated and surrounded by "|"
   } choices[] = {{"--type", &o.type, "|uint16|uint32|float|"},
                  {"--compression", &o.compression, "|gzip|lz4|bitshuffle|none|"},
                  {"--layout", &o.layout, "|plain|beamline|"},
                  {"--camera", &o.camera, "|scmos|"}};
   // The camera's preset first, so that the other flags change it.
   for (int i = 1; i + 1 < argc; ++i)
      if (TString(argv[i]) == "--camera")
         TCrystalModel::TCamera::Preset(argv[i + 1], o.cam);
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
      o.framesPerFileGiven = o.framesPerFileGiven || flag == "--frames-per-file";
      if (flag == "--scan2d") {
         if (!ParseScan2d(value, o))
            return false;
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
      for (const Real &n : reals) {
         if (flag != n.flag)
            continue;
         known = true;
         if (!ParseNumber(value, n.lowest, *n.value))
            return Fail(TString::Format("option %s needs a number of at least %g, not \"%s\"", n.flag, n.lowest,
                                        value.Data()));
      }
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
   if (o.steps2 > 1 && o.tiff)
      return Fail("--scan2d writes its frames to HDF5 only, not to TIFF");
   if (o.layout != "beamline" && o.framesPerFileGiven)
      return Fail("option --frames-per-file belongs to --layout beamline");
   // Bounds that keep the memory in hand: the maps of the whole frame and two
   // rows of curves are held at once.
   if (static_cast<double>(o.nx) * o.ny > 4e6 || static_cast<double>(o.nx) * o.steps * o.steps2 > 1e7)
      return Fail("the sample is too large (at most 4e6 pixels, and nx x steps at most 1e7)");
   return true;
}

// The motors' recorded positions, frame by frame: the rocking motor fastest.
std::vector<THdf5Writer::TMotor> Motors(const Options &o, const TModel &m)
{
   const int frames = m.GetFrames();
   std::vector<THdf5Writer::TMotor> motors(o.steps2 > 1 ? 2 : 1);
   motors[0].fName = "th";
   for (int f = 0; f < frames; ++f)
      motors[0].fPositions.push_back(TModel::kStartDegrees + m.GetRecordedSteps()[f % o.steps] * TModel::kStepDegrees);
   if (o.steps2 > 1) {
      motors[1].fName = o.other;
      for (int f = 0; f < frames; ++f)
         motors[1].fPositions.push_back(m.SecondPosition(f / o.steps) / TModel::kUradPerDegree);
   }
   return motors;
}

TString Title(const Options &o, const TModel &m)
{
   if (o.steps2 == 1)
      return TString::Format("fscan th %.7f %.7f %d 1", TModel::kStartDegrees, TModel::kStepDegrees, o.steps);
   return TString::Format("fscan2d th %.7f %.7f %d %s %.7f %.7f %d 1", TModel::kStartDegrees, TModel::kStepDegrees,
                          o.steps, o.other.Data(), m.SecondPosition(0) / TModel::kUradPerDegree, o.step2, o.steps2);
}

// The SPEC data file beside the TIFF frames: its header with the nominal
// scan, and one line per frame with the recorded position.
TSpecWriter SpecFile(const Options &o, const TModel &m)
{
   TSpecWriter spec(o.out + ".spec", 1796114400, "Tue Dec 01 08:40:00 2026", {"#C rcsim  User = topo"});
   std::vector<TString> points;
   for (int s = 0; s < o.steps; ++s)
      points.push_back(TString::Format("%.9f %d %d %d", TModel::kStartDegrees + m.GetRecordedSteps()[s] * TModel::kStepDegrees,
                                       2 * s, 100000 + (s * 7919) % 911, 2000 + (s * 104729) % 3001));
   spec.AddScan(TAnalysisFile::ScanHeader(o.scan, "ascan", "th", TModel::kStartDegrees,
                                          TModel::kStartDegrees + (o.steps - 1) * TModel::kStepDegrees, o.steps - 1, 1),
                "Tue Dec 01 08:40:00 2026", 1, {"#C frames " + TString(gSystem->BaseName(o.out)) + "_*.tif"},
                {"th", "Epoch", "Monitor", "Detector"}, points);
   return spec;
}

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
   const double sampleEnd = TModel::kStartDegrees + o.steps * TModel::kStepDegrees;
   for (int k = 1; k < o.scan; ++k) {
      switch (k % 4) {
      case 1: scans.push_back({k, "ascan", "chi", -1, 1, 20, 0.5, "alignment"}); break;
      case 2: scans.push_back({k, "dscan", "tz", -0.2, 0.2, 8, 0.2, "height"}); break;
      case 3: scans.push_back({k, "ascan", "th", 17.40, 17.50, 10, 0.5, "coarse rocking"}); break;
      default: scans.push_back({k, "timescan", "", 0, 0, 6, 1, "beam check"}); break;
      }
   }
   scans.push_back({o.scan, "ascan", "th", TModel::kStartDegrees, sampleEnd, o.steps, 1, "rocking scan of the sample"});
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
   const long epoch = 1796112000; // 2026-12-01 08:00 UTC
   TSpecWriter log(name, epoch, "Tue Dec 01 08:00:00 2026",
                   {"#C rcsim  User = topo", "#O0     th     chi      tz      tx"});
   long clock = epoch + 120;
   for (const Scan &s : scans) {
      const TString date = TString::Format("Tue Dec 01 %02ld:%02ld:%02ld 2026", 8 + (clock - epoch) / 3600,
                                           (clock - epoch) / 60 % 60, (clock - epoch) % 60);
      const bool timed = TString(s.type) == "timescan";
      std::vector<TString> points;
      for (int i = 0; i <= s.intervals; ++i) {
         const double x = timed ? i * s.time : s.start + (s.end - s.start) * i / s.intervals;
         points.push_back(TString::Format(timed ? "%g" : "%.9f", x) +
                          TString::Format(" %ld %d %d", clock - epoch, 100000 + (i * 7919) % 911,
                                          2000 + (i * 104729) % 3001));
         clock += static_cast<long>(s.time + 1);
      }
      log.AddScan(Header(s), date, s.time,
                  {TString::Format("#P0 %.5f 0.12 1.5 -0.33", TModel::kStartDegrees), TString("#C ") + s.comment},
                  {timed ? "Time" : s.motor, "Epoch", "Monitor", "Detector"}, points);
      clock += 60;
   }
   return log.GetText();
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
   // The output is claimed before any frame file is written: with a fit the
   // analysis file takes the lock on the stem and makes the directory, else
   // the directory is made here. A run that fails removes the frame files it
   // wrote (they are unfinished) and the directories it made.
   std::unique_ptr<TAnalysisFile> out;
   std::vector<TString> made;
   if (o.fit) {
      out = std::make_unique<TAnalysisFile>(o.out, o.nx, o.ny, o.steps);
      out->SetWriters(ThreadsOrCores(o.threads));
      out->RemoveOnSignals();
      const bool opened = out->Open(true);
      for (const TString &notice : out->GetNotices())
         printf("rcsim: %s\n", notice.Data());
      if (!opened)
         return Fail(out->GetError());
   } else {
      TString error;
      if (!TAnalysisFile::MakeDirectory(o.out, error, &made))
         return Fail(error);
   }
   std::vector<std::unique_ptr<TFrameWriter>> writers;
   bool finished = false;
   struct Unfinished {
      std::vector<std::unique_ptr<TFrameWriter>> &writers;
      const std::vector<TString> &made;
      const bool &finished;
      ~Unfinished()
      {
         if (finished)
            return;
         std::vector<TString> files;
         for (auto &w : writers)
            files.insert(files.end(), w->GetFiles().begin(), w->GetFiles().end());
         writers.clear();
         for (const TString &f : files)
            gSystem->Unlink(f);
         TAnalysisFile::RemoveDirectories(made);
      }
   } unfinished{writers, made, finished};

   TModel model(o.nx, o.ny, o.steps, o.seed);
   model.SetCamera(o.cam);
   if (o.steps2 > 1)
      model.SetSecondMotor(o.steps2, o.step2 * TModel::kUradPerDegree);
   const int frames = model.GetFrames();
   const TString steps = o.steps2 > 1 ? TString::Format("%d x %d steps (th x %s)", o.steps, o.steps2, o.other.Data())
                                      : TString::Format("%d steps", o.steps);

   TFrameWriter::TFormat format;
   format.fColumns = o.nx;
   format.fRows = o.ny;
   format.fFrames = frames;
   format.fType = o.type;
   std::unique_ptr<TSpecWriter> spec;
   TString wrote;
   if (o.hdf5) {
      THdf5Writer::TLayout l;
      l.fEntry = TString::Format("%d.1", o.scan);
      l.fTitle = Title(o, model);
      l.fStartTime = "2026-12-01T08:40:00";
      l.fCompression = o.compression;
      l.fChunkRows = o.chunkRows;
      l.fBeamline = o.layout == "beamline";
      l.fFramesPerFile = o.framesPerFile;
      l.fPixelWidth = TModel::kMicronsPerPixel;
      l.fPixelHeight = TModel::kMicronsPerPixel * TModel::kPixelAspectRatio;
      l.fMotors = Motors(o, model);
      auto h = std::make_unique<THdf5Writer>(o.out + ".h5", format, l);
      if (!h->IsOk())
         return Fail(h->GetError());
      wrote += ", " + h->GetName();
      for (const TString &f : h->GetFrameFiles())
         wrote += ", " + f;
      writers.push_back(std::move(h));
   }
   if (o.tiff) {
      auto t = std::make_unique<TTiffWriter>(o.out, format);
      if (!t->GetError().IsNull())
         return Fail(t->GetError());
      wrote += TString::Format(", %s (%d frames), %s.spec", t->GetPattern().Data(), o.steps, o.out.Data());
      writers.push_back(std::move(t));
      spec = std::make_unique<TSpecWriter>(SpecFile(o, model));
   }

   // Fills a block with the summed curves, and writes its frames on the way
   // (blocks are filled one after another, in row order).
   std::vector<double> all;
   std::vector<char> band;
   auto fill = [&](TBlockFit::TBlock &b) {
      const std::size_t pixels = static_cast<std::size_t>(b.fRows) * o.nx;
      double *curves = b.fCounts.data();
      if (frames != o.steps) {
         all.resize(pixels * frames);
         curves = all.data();
      }
      model.Simulate(b.fRow0, b.fRows, curves);
      if (frames != o.steps)
         for (std::size_t p = 0; p < pixels; ++p)
            for (int s = 0; s < o.steps; ++s) {
               double sum = 0;
               for (int j = 0; j < o.steps2; ++j)
                  sum += all[p * frames + j * o.steps + s];
               b.fCounts[p * o.steps + s] = sum;
            }
      if (writers.empty())
         return true;
      TFrameWriter::Band(format, b.fRows, curves, band);
      for (auto &w : writers)
         if (!w->Write(o.ny - b.fRow0 - b.fRows + 1, b.fRows, band.data()))
            return Fail(w->GetError());
      return true;
   };
   auto closeFrames = [&] {
      for (auto &w : writers)
         if (!w->Close())
            return Fail(w->GetError());
      return !spec || spec->Write() || Fail(spec->GetError());
   };

   // Blocks of about a million samples of the frames.
   const int blockRows = std::max(1, std::min(o.ny, 1000000 / std::max(1, o.nx * frames)));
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
         if (!fill(b))
            return false;
         report(row0 + b.fRows - 1);
      }
      if (progress)
         fprintf(stderr, "\r%*s\r", 40, "");
      if (!closeFrames())
         return false;
      finished = true;
      printf("rcsim: wrote %s: %d x %d pixels of %s; %.1f s\n", wrote.Data() + 2, o.nx, o.ny, steps.Data(),
             clock.RealTime());
      return true;
   }

   const std::vector<Scan> scans = Session(o);
   out->SetLog(LogText(out->GetName(".log"), scans), InfoText(scans));
   out->SetGeometry(TModel::kMicronsPerPixel, TModel::kMicronsPerPixel * TModel::kPixelAspectRatio,
                    TModel::kDispersionSlope, "rcsim: the simulated camera");
   TBlockFit fit(o.nx, o.ny, o.steps, blockRows, ThreadsOrCores(o.threads), false);
   fit.SetHelp([&] { out->Help(); }); // the fit's workers, once done, write curves of the block before
   const bool done = fit.Run(fill, [&](const TBlockFit::TBlock &b) { return out->Append(b); }, report);
   if (progress)
      fprintf(stderr, "\r%*s\r", 40, "");
   out->RecordFit(fit);
   // The frames are complete before the analysis file goes in with them.
   if (!done || !closeFrames())
      return out->GetError().IsNull() ? false : Fail(out->GetError());
   if (!out->Commit())
      return Fail(out->GetError());
   finished = true;

   printf("rcsim: wrote %s, %s and %s%s: %d x %d pixels of %s; %s; %.1f s\n", out->GetName(".root").Data(),
          out->GetName(".log").Data(), out->GetName(".log.info").Data(), wrote.Data(), o.nx, o.ny, steps.Data(),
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
   return RunGuarded("rcsim", [&] { return Run(o) ? 0 : 1; });
}
