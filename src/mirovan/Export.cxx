// Maps and curves as numbers for other tools: 32-bit float TIFF for ImageJ
// and Fiji (libtiff), HDF5 with a NeXus NXdata group for Python, silx and
// darfix (the HDF5 C library), and CSV for spreadsheets. Every file is written
// under a temporary name beside its place and renamed when complete.
#include "mirovan.h"

#include "Internal.h"
#include "writers/Writers.h"

#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"

#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <libgen.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mirovan_internal;

const char *const kMethod = "Export";

// The unit in the last parentheses of an axis title, plain: "urad" of
// "rocking angle (#mu^{}rad)"; the title itself without any.
TString UnitOf(const char *title)
{
   TString t = PlainUnit(title, true);
   const Ssiz_t open = t.Last('('), close = t.Last(')');
   if (open != kNPOS && close > open)
      return t(open + 1, close - open - 1);
   return "";
}

// The name of a quantity without its unit: "peak width" of "peak width (urad)".
TString Bare(const TString &label)
{
   TString t = label;
   const Ssiz_t open = t.Last('(');
   if (open != kNPOS)
      t.Remove(open);
   return t.Strip(TString::kBoth);
}

std::string Number(double v)
{
   char text[32];
   const auto r = std::to_chars(text, text + sizeof(text), v);
   return std::string(text, r.ptr);
}

// Writes "mirovan::Export error - <what>" and gives the failed result.
int Fail(const TString &what)
{
   Error(kMethod, what);
   return 1;
}

// ---------------------------------------------------------------------------
// CSV: a header line, then one line a pixel (u, v, value) or a bin.

bool WriteCsv(int fd, const ExportTable &t)
{
   FILE *out = fdopen(fd, "w");
   if (!out) {
      close(fd);
      return false;
   }
   auto label = [](const std::string &name, const std::string &unit) {
      return unit.empty() ? name : name + " (" + unit + ")";
   };
   if (t.map) {
      std::fprintf(out, "%s,%s,%s\n", label(t.xname, t.xunit).c_str(), label(t.yname, t.yunit).c_str(),
                   label(t.name, t.unit).c_str());
      for (int j = 0; j < t.Ny(); ++j)
         for (int i = 0; i < t.Nx(); ++i) {
            const double v = t.values[static_cast<size_t>(j) * t.Nx() + i];
            // No value is an empty field, as a spreadsheet leaves an empty cell.
            std::fprintf(out, "%s,%s,%s\n", Number(t.x[i]).c_str(), Number(t.y[j]).c_str(),
                         std::isnan(v) ? "" : Number(v).c_str());
         }
   } else {
      std::fprintf(out, "%s,%s\n", label(t.xname, t.xunit).c_str(), label(t.name, t.unit).c_str());
      for (int i = 0; i < t.Nx(); ++i)
         std::fprintf(out, "%s,%s\n", Number(t.x[i]).c_str(), Number(t.values[i]).c_str());
   }
   const bool ok = !std::ferror(out) && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
   return std::fclose(out) == 0 && ok;
}

// ---------------------------------------------------------------------------

// The map as the user sees it: 0, NaN and the quality cut's rejections are no
// values, which the display leaves blank.
ExportTable MapTable(mirovan &obj, const TH2 &map, const Placement &place, const Grid &grid)
{
   ExportTable t;
   t.map = true;
   const TAxis *xa = map.GetXaxis(), *ya = map.GetYaxis();
   // On the grid a bin is either one pixel wide (pixel units) or a pixel's size in mm.
   const bool pixels = std::fabs(xa->GetBinWidth(1) - 1.0) < 1e-6;
   const double mm = obj.GetMicronsPerPixel() / 1000.0;
   t.dx = pixels ? 1.0 : mm;
   t.dy = pixels ? 1.0 : mm * obj.GetPixelAspectRatio();
   t.xname = "u";
   t.yname = "v";
   t.xunit = t.yunit = pixels ? "pixel" : "mm";
   t.xlabel = pixels ? "u (pixels)" : "u (mm)";
   t.ylabel = pixels ? "v (pixels)" : "v (mm)";
   for (int i = 1; i <= map.GetNbinsX(); ++i)
      t.x.push_back(xa->GetBinCenter(i));
   for (int j = 1; j <= map.GetNbinsY(); ++j)
      t.y.push_back(ya->GetBinCenter(j));
   const TH2 *quality = QualityCut(grid);
   const double none = std::numeric_limits<double>::quiet_NaN();
   for (int j = 1; j <= map.GetNbinsY(); ++j)
      for (int i = 1; i <= map.GetNbinsX(); ++i) {
         const double v = map.GetBinContent(i, j);
         const bool rejected = quality && quality->GetBinContent(place.ox + i, place.oy + j) == 0;
         t.values.push_back(v == 0 || rejected ? none : v);
      }
   t.name = map.GetName();
   t.title = map.GetTitle();
   t.unit = PlainUnit(map.GetZaxis()->GetTitle(), true).Data();
   t.quantity = Bare(PlainUnit(Quantity(map), false)).Data();
   return t;
}

ExportTable CurveTable(const TH1 &curve)
{
   ExportTable t;
   const TAxis *xa = curve.GetXaxis();
   for (int i = 1; i <= curve.GetNbinsX(); ++i) {
      t.x.push_back(xa->GetBinCenter(i));
      t.values.push_back(curve.GetBinContent(i));
   }
   t.name = "intensity";
   t.xname = "angle";
   t.title = curve.GetTitle();
   t.xunit = UnitOf(xa->GetTitle()).Data();
   t.unit = UnitOf(curve.GetYaxis()->GetTitle()).Data();
   t.xlabel = PlainUnit(*xa->GetTitle() ? xa->GetTitle() : "angle", false).Data();
   t.quantity = Bare(PlainUnit(*curve.GetYaxis()->GetTitle() ? curve.GetYaxis()->GetTitle() : "intensity", false)).Data();
   return t;
}

// The writers' library, beside this one, loaded once with its symbols (and
// those of libtiff and HDF5) kept to itself. Null, with why, when it cannot be.
void *Writers(TString &why)
{
   static TString failed;
   static void *handle = [] {
      Dl_info self;
      if (!dladdr(reinterpret_cast<void *>(&Writers), &self) || !self.dli_fname) {
         failed = "the writers library cannot be found: where libmirovan is loaded from is not known";
         return static_cast<void *>(nullptr);
      }
      std::string dir = self.dli_fname;
      dir = dirname(&dir[0]);
      const std::string path = dir + "/libmirovanwriters.so";
      void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h)
         failed = TString::Format("the writers library cannot be loaded: %s", dlerror());
      return h;
   }();
   why = failed;
   return handle;
}

enum class Format { kNone, kTiff, kHdf5, kCsv };

Format FormatOf(const TString &filename)
{
   TString name = filename;
   name.ToLower();
   if (name.EndsWith(".tif") || name.EndsWith(".tiff"))
      return Format::kTiff;
   if (name.EndsWith(".h5") || name.EndsWith(".hdf5") || name.EndsWith(".nxs"))
      return Format::kHdf5;
   if (name.EndsWith(".csv"))
      return Format::kCsv;
   return Format::kNone;
}

} // namespace

int mirovan::Export(TObject *what, const char *filename, const char *option)
{
   if (!what)
      return Fail("nothing to export: pass a map (TH2D) or a curve (TH1D)");
   if (!filename || !*filename)
      return Fail("no file name: pass one ending in .tif, .tiff, .h5 or .csv");
   TString opt = option ? option : "";
   opt.ToLower();
   const bool recreate = opt == "recreate";
   if (!opt.IsNull() && !recreate)
      return Fail(TString::Format("unknown option \"%s\": pass \"\" to keep an existing file or \"recreate\" to "
                                  "replace it",
                                  option));
   const Format format = FormatOf(filename);
   if (format == Format::kNone)
      return Fail(TString::Format("%s has an extension Export does not know: name it .tif, .tiff, .h5 or .csv",
                                  filename));
   auto *map = dynamic_cast<TH2 *>(what);
   auto *curve = dynamic_cast<TH1 *>(what);
   if (!curve || what->InheritsFrom("TH3"))
      return Fail(TString::Format("%s is a %s: Export takes a map (TH2D) or a curve (TH1D)", what->GetName(),
                                  what->ClassName()));
   if (!map && format == Format::kTiff)
      return Fail(TString::Format("%s is a curve: write it to .h5 or .csv; an image file holds a map", what->GetName()));
   if (!Serves(this, kMethod))
      return 1;

   ExportTable table;
   if (map) {
      const Grid grid = RecordOf(this)->grid;
      Placement place;
      if (!grid.Known())
         return Fail("the camera grid is not known yet: call Normalize (or PickOn) first");
      if (!PlaceOnGrid(*map, grid, GeometryOf(*this), place))
         return Fail(TString::Format("the bins of map %s do not lie on the %d x %d pixel camera grid of rctree (in "
                                     "pixels or mm): export one of the eight maps, or a crop or copy of one",
                                     map->GetName(), grid.nx, grid.ny));
      table = MapTable(*this, *map, place, grid);
   } else {
      table = CurveTable(*curve);
   }
   table.sample = fSample.Data();
   table.scan = fScan;

   struct stat st;
   if (!recreate && stat(filename, &st) == 0)
      return Fail(TString::Format("%s exists: pass option \"recreate\" to replace it", filename));
   const TString part = TString::Format("%s.%d.part", filename, static_cast<int>(getpid()));
   const int fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
   if (fd < 0)
      return Fail(TString::Format("cannot write %s: %s", filename, std::strerror(errno)));
   bool ok = false;
   std::string why;
   TString unloaded;
   errno = 0;
   if (format == Format::kCsv) {
      ok = WriteCsv(fd, table);
   } else if (void *writers = Writers(unloaded)) {
      if (format == Format::kTiff) {
         auto write = reinterpret_cast<decltype(&mirovan_write_tiff)>(dlsym(writers, "mirovan_write_tiff"));
         ok = write && write(table, fd, part, why);
      } else {
         close(fd);
         auto write = reinterpret_cast<decltype(&mirovan_write_nexus)>(dlsym(writers, "mirovan_write_nexus"));
         ok = write && write(table, part, why);
      }
   } else {
      close(fd);
      why = unloaded.Data();
   }
   const int saved = errno;
   if (!ok) {
      unlink(part);
      return Fail(TString::Format("cannot write %s: %s", filename,
                                  saved ? std::strerror(saved) : (why.empty() ? "the library refused" : why.c_str())));
   }
   // Without "recreate" a file that appeared meanwhile is kept too: a link
   // fails where a file exists.
   int placed = recreate ? rename(part, filename) : link(part, filename);
   if (!recreate && placed != 0 && errno != EEXIST) {
      placed = stat(filename, &st) == 0 ? (errno = EEXIST, -1) : rename(part, filename);
   }
   const int err = errno;
   if (placed != 0) {
      unlink(part);
      if (err == EEXIST)
         return Fail(TString::Format("%s exists: pass option \"recreate\" to replace it", filename));
      return Fail(TString::Format("cannot write %s: %s", filename, std::strerror(err)));
   }
   if (!recreate)
      unlink(part);
   std::cout << what->GetName() << " written to " << filename << std::endl;
   return 0;
}
