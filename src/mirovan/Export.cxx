// Maps and curves as numbers for other tools: 32-bit float TIFF for ImageJ
// and Fiji (libtiff), HDF5 with a NeXus NXdata group for Python, silx and
// darfix (the HDF5 C library), and CSV for spreadsheets. Every file is written
// under a temporary name beside its place and renamed when complete.
#include "mirovan.h"

#include "Internal.h"

#include "TH1D.h"
#include "TH2D.h"
#include "TString.h"

#include <hdf5.h>
#include <tiffio.h>

#include <cerrno>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace mirovan_internal;

const char *const kMethod = "Export";

// What is written, whatever the format: a map (values row by row from the
// lowest v, NaN where the map holds no value) or a curve, with its axes.
struct Table {
   bool map = false;
   TString name, title, quantity; // "hsigma", its title, "peak width"
   TString unit;                  // of the values, plain ("urad", "counts")
   TString xname, yname;          // "u", "v"; or "angle" for a curve
   TString xunit, yunit;          // "mm" or "pixel"; a curve's from its axis title
   TString xlabel, ylabel;        // the axis titles, plain
   std::vector<double> x, y, values;
   double dx = 0, dy = 0;         // size of a pixel, in xunit and yunit
   TString sample;
   int scan = 0;
   int Nx() const
   {
      return static_cast<int>(x.size());
   }
   int Ny() const
   {
      return static_cast<int>(y.size());
   }
};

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

bool WriteCsv(int fd, const Table &t)
{
   FILE *out = fdopen(fd, "w");
   if (!out) {
      close(fd);
      return false;
   }
   auto label = [](const TString &name, const TString &unit) {
      return unit.IsNull() ? name : TString::Format("%s (%s)", name.Data(), unit.Data());
   };
   if (t.map) {
      std::fprintf(out, "%s,%s,%s\n", label(t.xname, t.xunit).Data(), label(t.yname, t.yunit).Data(),
                   label(t.name, t.unit).Data());
      for (int j = 0; j < t.Ny(); ++j)
         for (int i = 0; i < t.Nx(); ++i) {
            const double v = t.values[static_cast<size_t>(j) * t.Nx() + i];
            // No value is an empty field, as a spreadsheet leaves an empty cell.
            std::fprintf(out, "%s,%s,%s\n", Number(t.x[i]).c_str(), Number(t.y[j]).c_str(),
                         std::isnan(v) ? "" : Number(v).c_str());
         }
   } else {
      std::fprintf(out, "%s,%s\n", label(t.xname, t.xunit).Data(), label(t.name, t.unit).Data());
      for (int i = 0; i < t.Nx(); ++i)
         std::fprintf(out, "%s,%s\n", Number(t.x[i]).c_str(), Number(t.values[i]).c_str());
   }
   const bool ok = !std::ferror(out) && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
   return std::fclose(out) == 0 && ok;
}

// ---------------------------------------------------------------------------
// TIFF: one 32-bit float sample a pixel, the first image row the top row of
// the map, as a viewer shows the map. The pixel size is in the resolution
// tags, in pixels per unit, and the unit in the description, where ImageJ
// reads it.

TString gTiffMessage;

void KeepTiffError(const char *module, const char *fmt, va_list ap)
{
   char text[512];
   std::vsnprintf(text, sizeof(text), fmt, ap);
   gTiffMessage = module ? TString::Format("%s: %s", module, text) : TString(text);
}

bool WriteTiff(int fd, const char *name, const Table &t, TString &why)
{
   // libtiff reports on standard error by default; the one line is ours.
   TIFFErrorHandler error = TIFFSetErrorHandler(KeepTiffError);
   TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
   gTiffMessage = "";
   TIFF *tif = TIFFFdOpen(fd, name, "w");
   bool ok = tif != nullptr;
   if (!tif)
      close(fd);
   const TString description = TString::Format("ImageJ=1.11a\nunit=%s\nvunit=%s\ntitle=%s: %s\nquantity=%s\n"
                                               "sample=%s\nscan=%d\n",
                                               t.xunit.Data(), t.unit.Data(), t.name.Data(), t.title.Data(),
                                               t.quantity.Data(), t.sample.Data(), t.scan);
   if (ok) {
      ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(t.Nx())) &&
           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(t.Ny())) &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) &&
           TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(1.0 / t.dx)) &&
           TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(1.0 / t.dy)) &&
           TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
           TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.Data()) &&
           TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, t.name.Data()) &&
           TIFFSetField(tif, TIFFTAG_SOFTWARE, "mirovan");
      std::vector<float> row(t.Nx());
      for (int r = 0; ok && r < t.Ny(); ++r) {
         const int j = t.Ny() - 1 - r;
         for (int i = 0; i < t.Nx(); ++i)
            row[i] = static_cast<float>(t.values[static_cast<size_t>(j) * t.Nx() + i]);
         ok = TIFFWriteScanline(tif, row.data(), r, 0) == 1;
      }
      ok = ok && TIFFFlush(tif) == 1 && fsync(fd) == 0;
      TIFFClose(tif);
   }
   TIFFSetErrorHandler(error);
   TIFFSetWarningHandler(warning);
   why = gTiffMessage;
   return ok;
}

// ---------------------------------------------------------------------------
// HDF5: /entry (NXentry) with the title, the scan and the sample (NXsample),
// and /entry/data (NXdata) with the signal and its axes, each with its units.

class H5Writer {
public:
   explicit H5Writer(const char *name)
   {
      fFile = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
      fOk = fFile >= 0;
      fString = H5Tcopy(H5T_C_S1);
      H5Tset_size(fString, H5T_VARIABLE);
      H5Tset_cset(fString, H5T_CSET_UTF8);
   }
   ~H5Writer()
   {
      H5Tclose(fString);
      if (fFile >= 0)
         H5Fclose(fFile);
   }
   // Closes the file; true when everything was written.
   bool Close()
   {
      if (fFile >= 0)
         fOk = H5Fclose(fFile) >= 0 && fOk;
      fFile = -1;
      return fOk;
   }
   hid_t File() const
   {
      return fFile;
   }
   hid_t Group(hid_t parent, const char *name, const char *nxClass)
   {
      hid_t g = fOk ? H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) : -1;
      Check(g);
      if (g >= 0)
         Attr(g, "NX_class", nxClass);
      return g;
   }
   void Attr(hid_t obj, const char *name, const char *value)
   {
      Strings(obj, name, {value}, false);
   }
   // An array of strings (or one, as a scalar).
   void Strings(hid_t obj, const char *name, const std::vector<const char *> &values, bool array = true)
   {
      if (!fOk)
         return;
      const hsize_t n = values.size();
      hid_t space = array ? H5Screate_simple(1, &n, nullptr) : H5Screate(H5S_SCALAR);
      hid_t a = H5Acreate2(obj, name, fString, space, H5P_DEFAULT, H5P_DEFAULT);
      Check(a >= 0 ? H5Awrite(a, fString, values.data()) : -1);
      if (a >= 0)
         H5Aclose(a);
      H5Sclose(space);
   }
   void Attr(hid_t obj, const char *name, int value)
   {
      if (!fOk)
         return;
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t a = H5Acreate2(obj, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
      Check(a >= 0 ? H5Awrite(a, H5T_NATIVE_INT, &value) : -1);
      if (a >= 0)
         H5Aclose(a);
      H5Sclose(space);
   }
   void Text(hid_t group, const char *name, const char *value)
   {
      if (!fOk)
         return;
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t d = H5Dcreate2(group, name, fString, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      Check(d >= 0 ? H5Dwrite(d, fString, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) : -1);
      if (d >= 0)
         H5Dclose(d);
      H5Sclose(space);
   }
   // A dataset of doubles, with its units and long name; left open for more attributes.
   hid_t Doubles(hid_t group, const char *name, const std::vector<hsize_t> &dims, const double *data,
                 const char *units, const char *longName)
   {
      if (!fOk)
         return -1;
      hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
      hid_t d = H5Dcreate2(group, name, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      Check(d >= 0 ? H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) : -1);
      H5Sclose(space);
      if (d >= 0) {
         if (units && *units)
            Attr(d, "units", units);
         Attr(d, "long_name", longName);
      }
      return d;
   }
   void Close(hid_t obj)
   {
      if (obj < 0)
         return;
      if (H5Iget_type(obj) == H5I_GROUP)
         H5Gclose(obj);
      else
         H5Dclose(obj);
   }

private:
   void Check(herr_t status)
   {
      fOk = fOk && status >= 0;
   }
   hid_t fFile = -1, fString = -1;
   bool fOk = false;
};

bool WriteHdf5(const char *name, const Table &t)
{
   // HDF5 prints its error stack by default; the one line is ours.
   H5E_auto2_t report = nullptr;
   void *data = nullptr;
   H5Eget_auto2(H5E_DEFAULT, &report, &data);
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
   bool ok;
   {
      H5Writer h5(name);
      h5.Attr(h5.File(), "NX_class", "NXroot");
      h5.Attr(h5.File(), "default", "entry");
      h5.Attr(h5.File(), "creator", "mirovan");
      hid_t entry = h5.Group(h5.File(), "entry", "NXentry");
      h5.Attr(entry, "default", "data");
      const TString title = TString::Format("%s: %s of sample %s scan %d", t.name.Data(), t.title.Data(),
                                            t.sample.Data(), t.scan);
      h5.Text(entry, "title", title);
      h5.Text(entry, "entry_identifier", TString::Format("%d", t.scan));
      hid_t sample = h5.Group(entry, "sample", "NXsample");
      h5.Text(sample, "name", t.sample);
      h5.Close(sample);

      hid_t nxdata = h5.Group(entry, "data", "NXdata");
      // The signal goes by the map's name, unless an axis has taken it.
      TString signal = t.name;
      signal.ReplaceAll("/", "_");
      if (signal.IsNull() || signal == t.xname || signal == t.yname)
         signal = "data";
      h5.Attr(nxdata, "signal", signal);
      const TString longName = t.unit.IsNull() ? t.quantity : TString::Format("%s (%s)", t.quantity.Data(), t.unit.Data());
      if (t.map) {
         h5.Strings(nxdata, "axes", {t.yname.Data(), t.xname.Data()});
         h5.Attr(nxdata, TString(t.yname + "_indices"), 0);
         h5.Attr(nxdata, TString(t.xname + "_indices"), 1);
         hid_t d = h5.Doubles(nxdata, signal, {static_cast<hsize_t>(t.Ny()), static_cast<hsize_t>(t.Nx())},
                              t.values.data(), t.unit, longName);
         if (d >= 0)
            h5.Attr(d, "interpretation", "image");
         h5.Close(d);
         h5.Close(h5.Doubles(nxdata, t.yname, {static_cast<hsize_t>(t.Ny())}, t.y.data(), t.yunit, t.ylabel));
      } else {
         h5.Strings(nxdata, "axes", {t.xname.Data()});
         h5.Attr(nxdata, TString(t.xname + "_indices"), 0);
         hid_t d = h5.Doubles(nxdata, signal, {static_cast<hsize_t>(t.Nx())}, t.values.data(), t.unit, longName);
         if (d >= 0)
            h5.Attr(d, "interpretation", "spectrum");
         h5.Close(d);
      }
      h5.Close(h5.Doubles(nxdata, t.xname, {static_cast<hsize_t>(t.Nx())}, t.x.data(), t.xunit, t.xlabel));
      h5.Attr(nxdata, "title", title);
      h5.Close(nxdata);
      h5.Close(entry);
      ok = h5.Close();
   }
   H5Eset_auto2(H5E_DEFAULT, report, data);
   return ok;
}

// ---------------------------------------------------------------------------

// The map as the user sees it: 0, NaN and the quality cut's rejections are no
// values, which the display leaves blank.
Table MapTable(mirovan &obj, const TH2 &map, const Placement &place, const Grid &grid)
{
   Table t;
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
   t.unit = PlainUnit(map.GetZaxis()->GetTitle(), true);
   t.quantity = Bare(PlainUnit(Quantity(map), false));
   return t;
}

Table CurveTable(const TH1 &curve)
{
   Table t;
   const TAxis *xa = curve.GetXaxis();
   for (int i = 1; i <= curve.GetNbinsX(); ++i) {
      t.x.push_back(xa->GetBinCenter(i));
      t.values.push_back(curve.GetBinContent(i));
   }
   t.name = "intensity";
   t.xname = "angle";
   t.title = curve.GetTitle();
   t.xunit = UnitOf(xa->GetTitle());
   t.unit = UnitOf(curve.GetYaxis()->GetTitle());
   t.xlabel = PlainUnit(*xa->GetTitle() ? xa->GetTitle() : "angle", false);
   t.quantity = Bare(PlainUnit(*curve.GetYaxis()->GetTitle() ? curve.GetYaxis()->GetTitle() : "intensity", false));
   return t;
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

   Table table;
   if (map) {
      const Grid grid = RecordOf(this)->grid;
      Placement place;
      if (!grid.Known())
         return Fail("the camera grid is not known yet: call Normalize (or PickOn) first");
      if (!PlaceOnGrid(*map, grid, place))
         return Fail(TString::Format("the bins of map %s do not lie on the %d x %d pixel camera grid of rctree (in "
                                     "pixels or mm): export one of the eight maps, or a crop or copy of one",
                                     map->GetName(), grid.nx, grid.ny));
      table = MapTable(*this, *map, place, grid);
   } else {
      table = CurveTable(*curve);
   }
   table.sample = fSample;
   table.scan = fScan;

   struct stat st;
   if (!recreate && stat(filename, &st) == 0)
      return Fail(TString::Format("%s exists: pass option \"recreate\" to replace it", filename));
   const TString part = TString::Format("%s.%d.part", filename, static_cast<int>(getpid()));
   const int fd = open(part, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
   if (fd < 0)
      return Fail(TString::Format("cannot write %s: %s", filename, std::strerror(errno)));
   bool ok = false;
   TString why;
   switch (format) {
   case Format::kCsv: ok = WriteCsv(fd, table); break;
   case Format::kTiff: ok = WriteTiff(fd, part, table, why); break;
   case Format::kHdf5:
      close(fd);
      ok = WriteHdf5(part, table);
      break;
   case Format::kNone: break;
   }
   const int saved = errno;
   if (!ok) {
      unlink(part);
      return Fail(TString::Format("cannot write %s: %s", filename,
                                  !why.IsNull() ? why.Data() : (saved ? std::strerror(saved) : "the library refused")));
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
