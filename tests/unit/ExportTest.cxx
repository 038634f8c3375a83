// Maps and curves exported to TIFF, HDF5 and CSV, read back with libtiff, the
// HDF5 library and plain text reading.
#include "Fixtures.h"
#include "Programs.h"

#include "mirovan.h"

#include "TGraph.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TSystem.h"

#include <hdf5.h>
#include <tiffio.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test exports a ROOT object through mirovan::Export and compares the file, the return code
// and the printed text with expectations worked out separately in the test. SetUp gives every test
// an emptied folder, a fresh analysis fAna and the map fMap filled with known values. Run makes
// the export and captures its output, and Want tells what a bin should read back as. The helpers
// between the fixture and the tests turn HDF5 objects and CSV lines into plain strings and
// vectors, so that the tests mostly compare values. The grid size is tied to the cut pixel (6, 4),
// the top right corner, and to the "6 x 4" in an expected error text.
const int kNx = 6, kNy = 4;

class ExportTest : public MirovanTest {
protected:
   void SetUp() override
   {
      MirovanTest::SetUp();
      // Files of an earlier run would be kept, as Export keeps them.
      for (const auto &f : std::filesystem::directory_iterator(fDir))
         std::filesystem::remove_all(f.path());
      // Every pixel passes the quality cut but (6, 4).
      fAna = OpenConverted(Path("e.root"), kNx, kNy, [](int ix, int iy) { return ix == 6 && iy == 4; });
      // hsigma, converted, with values that a float cannot hold exactly, and
      // a 0 (no value) at (2, 1).
      fMap = static_cast<TH2D *>(gROOT->FindObject("hsigma"));
      // A fatal failure here leaves SetUp before the null pointer is used, and googletest then
      // skips the test body.
      ASSERT_NE(fMap, nullptr);
      // The contents encode the position: bin (3, 2) holds 400 + 20 + 3 + 0.1 = 423.1. With at
      // most 6 columns no two filled bins are equal, so a flipped, transposed or shifted export
      // shows up. The cut pixel gets an ordinary number too (446.1), so its NaN in the file can
      // come only from the cut.
      for (int iy = 1; iy <= kNy; ++iy)
         for (int ix = 1; ix <= kNx; ++ix)
            fMap->SetBinContent(ix, iy, ix == 2 && iy == 1 ? 0.0 : 400 + 10 * iy + ix + 0.1);
   }
   void TearDown() override
   {
      // The base class cleans up while the analysis still exists; fAna is destroyed afterwards,
      // not left to the fixture's destructor.
      MirovanTest::TearDown();
      fAna.reset();
   }

   // Export's result, standard output and standard error.
   struct Output {
      // 0 after a successful export, 1 after a refused or failed one.
      int rc;
      std::string out, err;
   };
   Output Run(TObject *what, const std::string &file, const char *option = "")
   {
      // googletest allows one capture per stream at a time, so both must be ended before the next
      // Run. It captures at the level of the file descriptor, which takes in printf as well as C++
      // streams.
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int rc = fAna->Export(what, file.c_str(), option);
      std::string out = testing::internal::GetCapturedStdout();
      return {rc, out, testing::internal::GetCapturedStderr()};
   }

   // What the map holds at bin (ix, iy), as exported: NaN for no value. Bin
   // (1, 1) is camera pixel (ox + 1, oy + 1).
   double Want(int ix, int iy, int ox, int oy) const
   {
      // The zero is looked up in the map itself, so it needs no offset, but the cut pixel is known
      // by its camera position. In the crop, where ox = oy = 1, pixel (6, 4) is bin (5, 3). The
      // zero at (2, 1) lies in row 1, outside the crop, which leaves one NaN there against two in
      // the whole map.
      const double v = fMap->GetBinContent(ix, iy);
      return v == 0 || (ix + ox == 6 && iy + oy == 4) ? std::nan("") : v;
   }

   std::unique_ptr<mirovan> fAna;
   // Found by name in ROOT's directory and not owned here, so nothing in this class deletes it.
   TH2D *fMap = nullptr;
};

bool Same(double got, double want)
{
   // NaN compares unequal even to itself, so a wanted NaN needs its own test. Numbers must match
   // exactly, without a tolerance.
   return std::isnan(want) ? std::isnan(got) : got == want;
}

// ---------------------------------------------------------------------------
// HDF5 read-back helpers.

std::string StringAttr(hid_t obj, const char *name)
{
   hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
   // A missing attribute gives a text that no test expects, so the comparison fails with a
   // readable message.
   if (a < 0)
      return "<none>";
   // With a variable-length memory type HDF5 allocates each string itself and fills the array with
   // pointers to them.
   hid_t type = H5Tcopy(H5T_C_S1);
   H5Tset_size(type, H5T_VARIABLE);
   H5Tset_cset(type, H5T_CSET_UTF8);
   hid_t space = H5Aget_space(a);
   // 1 for a single string, 2 for a list such as the axes, which comes back joined as "v,u".
   const hssize_t n = H5Sget_simple_extent_npoints(space);
   std::vector<char *> values(n);
   H5Aread(a, type, values.data());
   std::string joined;
   for (hssize_t i = 0; i < n; ++i)
      joined += (i ? "," : "") + std::string(values[i]);
   // Frees the strings HDF5 allocated. It needs the type and the space still open, and has to
   // follow the loop that copies the texts.
   H5Dvlen_reclaim(type, space, H5P_DEFAULT, values.data());
   H5Sclose(space);
   H5Tclose(type);
   H5Aclose(a);
   return joined;
}

int IntAttr(hid_t obj, const char *name)
{
   // Stays -1 if the attribute cannot be opened or read, which matches neither of the dimension
   // indices 0 and 1 that are asked for.
   int v = -1;
   hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
   H5Aread(a, H5T_NATIVE_INT, &v);
   H5Aclose(a);
   return v;
}

std::string StringData(hid_t file, const char *path)
{
   hid_t d = H5Dopen2(file, path, H5P_DEFAULT);
   hid_t type = H5Tcopy(H5T_C_S1);
   H5Tset_size(type, H5T_VARIABLE);
   // The read stores one pointer here, so the dataset must hold a single string. If the read fails
   // the pointer stays null and the result is an empty string.
   char *value = nullptr;
   H5Dread(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value);
   std::string s = value ? value : "";
   // The library allocated the string, so the library's own function must free it, once s has its
   // copy.
   H5free_memory(value);
   H5Tclose(type);
   H5Dclose(d);
   return s;
}

std::vector<double> Doubles(hid_t file, const char *path, std::vector<hsize_t> &dims)
{
   hid_t d = H5Dopen2(file, path, H5P_DEFAULT);
   hid_t space = H5Dget_space(d);
   // The rank sizes dims before HDF5 writes the extents into it; what an earlier call left there
   // is replaced.
   dims.assign(H5Sget_simple_extent_ndims(space), 0);
   H5Sget_simple_extent_dims(space, dims.data(), nullptr);
   std::vector<double> v(H5Sget_simple_extent_npoints(space));
   // HDF5 converts the stored number type to double. The values come in one flat run with the last
   // dimension fastest: the whole map gives dims {4, 6} and 24 values.
   H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
   H5Sclose(space);
   H5Dclose(d);
   return v;
}

std::vector<std::string> Lines(const std::string &path)
{
   // A file that cannot be opened gives no lines. A newline at the end of the file does not add an
   // empty last line.
   std::ifstream in(path);
   std::vector<std::string> lines;
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

std::vector<std::string> Fields(const std::string &line)
{
   std::vector<std::string> f;
   std::stringstream in(line);
   for (std::string field; std::getline(in, field, ',');)
      f.push_back(field);
   // getline reports no field after a closing comma, yet that is how a pixel without a value is
   // written. "0.0135,0.00477," gives two fields in the loop and the empty third one here.
   if (!line.empty() && line.back() == ',')
      f.push_back("");
   return f;
}

// The map and a crop of it, as the user sees them, in each format.
TEST_F(ExportTest, MapsReadBackAsTheyAreSeen)
{
   // The whole map has to come first, because Crop changes the fMap that both passes export.
   for (bool crop : {false, true}) {
      SCOPED_TRACE(crop ? "cropped to columns 2-6, rows 2-4" : "whole map");
      if (crop) {
         // Crop takes the limits by address, so they have to be variables.
         int x0 = 2, x1 = 6, y0 = 2, y1 = 4;
         fAna->Crop(fMap, &x0, &x1, &y0, &y1);
      }
      // The crop starts at column 2 and row 2, so its bin (1, 1) is camera pixel (2, 2) and both
      // offsets are 1.
      const int ox = crop ? 1 : 0, oy = crop ? 1 : 0; // camera pixel of bin (1, 1), less one
      const int nx = fMap->GetNbinsX(), ny = fMap->GetNbinsY();
      const std::string stem = Path(crop ? "crop" : "map");

      // TIFF: 32-bit float, the top image row the map's top row, pixels per mm.
      Output r = Run(fMap, stem + ".tif");
      EXPECT_EQ(r.rc, 0) << r.err;
      EXPECT_EQ(r.out, "hsigma written to " + stem + ".tif\n");
      TIFF *tif = TIFFOpen((stem + ".tif").c_str(), "r");
      ASSERT_NE(tif, nullptr);
      // TIFFGetField writes through untyped variable arguments, so each variable must have exactly
      // the type libtiff uses for its tag; a wrong width would overwrite memory or leave bytes
      // unset.
      uint32_t width = 0, height = 0;
      uint16_t bits = 0, format = 0, unit = 0;
      float xres = 0, yres = 0;
      // Points into memory of the open TIFF, so it is not freed here and must not be used after
      // TIFFClose.
      const char *description = nullptr;
      TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
      TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
      TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format);
      TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
      TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
      TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
      TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
      EXPECT_EQ(int(width), nx);
      EXPECT_EQ(int(height), ny);
      EXPECT_EQ(bits, 32);
      EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
      // A pixel is 0.009 mm wide, about 111.1 pixels per mm. Rows are 1.06 times as high, about
      // 104.8 per mm, so swapped resolutions would be noticed.
      EXPECT_FLOAT_EQ(xres, float(1 / 0.009));
      EXPECT_FLOAT_EQ(yres, float(1 / (0.009 * 1.06)));
      // TIFF has units for inch and centimetre but none for millimetre, so the unit is carried by
      // the description.
      EXPECT_EQ(unit, RESUNIT_NONE);
      ASSERT_NE(description, nullptr);
      EXPECT_EQ(std::string(description), "ImageJ=1.11a\nunit=mm\nvunit=urad\ntitle=hsigma: hsigma\n"
                                          "quantity=peak width\nsample=quartz\nscan=12\n");
      std::vector<float> row(width);
      // This r is the image row and hides the Output r outside the loop.
      for (uint32_t r = 0; r < height; ++r) {
         ASSERT_EQ(TIFFReadScanline(tif, row.data(), r, 0), 1);
         for (int ix = 1; ix <= nx; ++ix) {
            // Images count rows from the top, the map from the bottom: with ny = 4, image row 0 is
            // bin row 4 and image row 3 is bin row 1.
            const double want = Want(ix, ny - int(r), ox, oy);
            // The file holds floats, so the wanted double is rounded the same way first; 411.1 in
            // bin (1, 1) would otherwise never match.
            EXPECT_TRUE(Same(row[ix - 1], std::isnan(want) ? want : float(want)))
               << "image (" << ix - 1 << ", " << r << "): " << row[ix - 1];
         }
      }
      TIFFClose(tif);

      // HDF5: NXdata with the map as its signal, its axes in mm, and units.
      r = Run(fMap, stem + ".h5");
      EXPECT_EQ(r.rc, 0) << r.err;
      hid_t file = H5Fopen((stem + ".h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
      ASSERT_GE(file, 0);
      EXPECT_EQ(StringAttr(file, "default"), "entry");
      hid_t entry = H5Gopen2(file, "entry", H5P_DEFAULT);
      EXPECT_EQ(StringAttr(entry, "NX_class"), "NXentry");
      EXPECT_EQ(StringAttr(entry, "default"), "data");
      EXPECT_EQ(StringData(file, "entry/title"), "hsigma: hsigma of sample quartz scan 12");
      EXPECT_EQ(StringData(file, "entry/entry_identifier"), "12");
      EXPECT_EQ(StringData(file, "entry/sample/name"), "quartz");
      hid_t data = H5Gopen2(file, "entry/data", H5P_DEFAULT);
      EXPECT_EQ(StringAttr(data, "NX_class"), "NXdata");
      EXPECT_EQ(StringAttr(data, "signal"), "hsigma");
      // The axes are named in the order of the dimensions, slowest first, which the two index
      // attributes below confirm.
      EXPECT_EQ(StringAttr(data, "axes"), "v,u");
      EXPECT_EQ(IntAttr(data, "v_indices"), 0);
      EXPECT_EQ(IntAttr(data, "u_indices"), 1);
      std::vector<hsize_t> dims;
      const std::vector<double> values = Doubles(file, "entry/data/hsigma", dims);
      ASSERT_EQ(dims, (std::vector<hsize_t>{hsize_t(ny), hsize_t(nx)}));
      // No flip here, unlike the TIFF: bin (3, 2) of the whole map is value 1 * 6 + 2 = 8. The
      // values are doubles, so they must match without rounding.
      for (int iy = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix)
            EXPECT_TRUE(Same(values[(iy - 1) * nx + ix - 1], Want(ix, iy, ox, oy))) << ix << ", " << iy;
      const std::vector<double> u = Doubles(file, "entry/data/u", dims), v = Doubles(file, "entry/data/v", dims);
      ASSERT_EQ(int(u.size()), nx);
      ASSERT_EQ(int(v.size()), ny);
      // The axes hold pixel centres in camera coordinates, so a crop keeps its place: its first
      // column is at (1 + 1 - 0.5) * 0.009 = 0.0135 mm, not 0.0045. The comparison allows a few
      // last-place roundings, as the product may be formed in another order.
      for (int ix = 1; ix <= nx; ++ix)
         EXPECT_DOUBLE_EQ(u[ix - 1], (ix + ox - 0.5) * 0.009);
      for (int iy = 1; iy <= ny; ++iy)
         EXPECT_DOUBLE_EQ(v[iy - 1], (iy + oy - 0.5) * 0.009 * 1.06);
      for (const char *name : {"hsigma", "u", "v"}) {
         hid_t d = H5Dopen2(data, name, H5P_DEFAULT);
         EXPECT_EQ(StringAttr(d, "units"), std::string(name) == "hsigma" ? "urad" : "mm") << name;
         H5Dclose(d);
      }
      hid_t d = H5Dopen2(data, "hsigma", H5P_DEFAULT);
      EXPECT_EQ(StringAttr(d, "long_name"), "peak width (urad)");
      H5Dclose(d);
      // By default HDF5 keeps a file open while handles to its objects remain, so these are closed
      // before the file.
      H5Gclose(data);
      H5Gclose(entry);
      H5Fclose(file);

      // CSV: a header, then u, v and the value of every pixel, exactly.
      r = Run(fMap, stem + ".csv");
      EXPECT_EQ(r.rc, 0) << r.err;
      const std::vector<std::string> lines = Lines(stem + ".csv");
      // 25 lines for the whole map, 16 for the crop of 5 by 3 pixels. Pixels without a value keep
      // their line.
      ASSERT_EQ(int(lines.size()), 1 + nx * ny);
      EXPECT_EQ(lines[0], "u (mm),v (mm),hsigma (urad)");
      // k starts at 1 to pass over the header and advances with the columns, so the line order is
      // tested as well: u runs fastest.
      for (int iy = 1, k = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix, ++k) {
            const std::vector<std::string> f = Fields(lines[k]);
            ASSERT_EQ(f.size(), 3u) << lines[k];
            EXPECT_DOUBLE_EQ(std::stod(f[0]), (ix + ox - 0.5) * 0.009);
            EXPECT_DOUBLE_EQ(std::stod(f[1]), (iy + oy - 0.5) * 0.009 * 1.06);
            const double want = Want(ix, iy, ox, oy);
            // A missing value must be an empty field, not a text like "nan" or a 0. Other values
            // must survive printing and parsing unchanged, which takes up to 17 significant
            // digits.
            if (std::isnan(want))
               EXPECT_EQ(f[2], "");
            else
               EXPECT_EQ(std::stod(f[2]), want);
         }
   }
   // Everything was written under a temporary name and renamed.
   for (const auto &f : std::filesystem::directory_iterator(fDir))
      EXPECT_EQ(f.path().string().find(".part"), std::string::npos) << f.path();
}

// A curve goes to CSV (angle, intensity) and to HDF5 as a one-dimensional NXdata.
TEST_F(ExportTest, CurveReadsBackWithItsAxis)
{
   // A static member of mirovan, set by the time SetUp has opened the data; it is borrowed here
   // and not deleted.
   TH1D *rcurve = mirovan::fShow;
   ASSERT_NE(rcurve, nullptr);
   ASSERT_EQ(Run(rcurve, Path("rcurve.csv")).rc, 0);
   const std::vector<std::string> lines = Lines(Path("rcurve.csv"));
   ASSERT_EQ(int(lines.size()), 1 + rcurve->GetNbinsX());
   EXPECT_EQ(lines[0], "angle (urad),intensity (counts)");
   for (int i = 1; i <= rcurve->GetNbinsX(); ++i) {
      const std::vector<std::string> f = Fields(lines[i]);
      // Exact comparison, so the bin centres too must be written with enough digits to give back
      // the same double.
      EXPECT_EQ(std::stod(f[0]), rcurve->GetXaxis()->GetBinCenter(i));
      EXPECT_EQ(std::stod(f[1]), rcurve->GetBinContent(i));
   }
   ASSERT_EQ(Run(rcurve, Path("rcurve.h5")).rc, 0);
   hid_t file = H5Fopen(Path("rcurve.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
   hid_t data = H5Gopen2(file, "entry/data", H5P_DEFAULT);
   EXPECT_EQ(StringAttr(data, "signal"), "intensity");
   EXPECT_EQ(StringAttr(data, "axes"), "angle");
   std::vector<hsize_t> dims;
   // Both calls fill the same dims, which is not looked at afterwards; the length of y is what
   // counts.
   const std::vector<double> y = Doubles(file, "entry/data/intensity", dims), x = Doubles(file, "entry/data/angle", dims);
   ASSERT_EQ(int(y.size()), rcurve->GetNbinsX());
   for (int i = 1; i <= rcurve->GetNbinsX(); ++i) {
      EXPECT_EQ(x[i - 1], rcurve->GetXaxis()->GetBinCenter(i));
      EXPECT_EQ(y[i - 1], rcurve->GetBinContent(i));
   }
   hid_t d = H5Dopen2(data, "angle", H5P_DEFAULT);
   EXPECT_EQ(StringAttr(d, "units"), "urad");
   H5Dclose(d);
   H5Gclose(data);
   H5Fclose(file);
}

// An existing file is kept unless the option is "recreate".
TEST_F(ExportTest, ExistingFileIsKeptUnlessRecreate)
{
   const std::string path = WriteText(Path("kept.csv"), "mine\n");
   Output r = Run(fMap, path);
   EXPECT_EQ(r.rc, 1);
   EXPECT_EQ(r.err, "mirovan::Export error - " + path + " exists: pass option \"recreate\" to replace it\n");
   // The refusal must also leave the old content alone, not just report an error.
   EXPECT_EQ(Lines(path), std::vector<std::string>{"mine"});
   r = Run(fMap, path, "recreate");
   EXPECT_EQ(r.rc, 0) << r.err;
   EXPECT_EQ(Lines(path)[0], "u (mm),v (mm),hsigma (urad)");
}

// An HDF5 export onto a full disk: one line with the reason, no file, and a
// session that ends as it should (HDF5 once left a freed file behind when the
// last close of a file failed, and its own clean-up at exit crashed on it).
TEST_F(ExportTest, FullDiskIsOneLineAndTheSessionEndsCleanly)
{
#ifdef __SANITIZE_ADDRESS__
   GTEST_SKIP() << "the session is ROOT's own interpreter, which cannot load a sanitized library";
#endif
   // ROOT runs the function named like the macro file, so full.C has to define full().
   const std::string full = Path("full"), macro = Path("full.C");
   // The stream is a temporary, closed at the end of this statement, so the macro is complete on
   // disk before the shell starts ROOT.
   std::ofstream(macro) << "void full() {\n"
                        << "   mirovan m(\"quartz\", 12, \"" << Path("e.root") << "\", \"no.log\");\n"
                        << "   mirovan::fAngleScaleFactor = 2.0;\n"
                        << "   m.Normalize();\n"
                        << "   printf(\"export %d\\n\", m.Export((TH2D *)gROOT->FindObject(\"hsigma\"), \"" << full
                        << "/m.h5\"));\n"
                        << "}\n";
   // A separate process is needed because the exit itself is under test. echo must follow root
   // directly, since $? is the status of the last command. ls -A also lists names that begin with
   // a dot, so a hidden leftover would show.
   const std::string script = "ROOT_HIST=0 " + std::string(ROOT_BIN_DIR) + "/root -b -l -n -q " + macro + " >" +
                              Path("out") + " 2>" + Path("err") + "; echo $? >" + Path("rc") + "; ls -A " + full +
                              " >" + Path("left");
   // 12 kB take the file's first metadata, not the map.
   if (!InTmpfs(full, "size=12k", script))
      GTEST_SKIP() << "no tmpfs can be mounted here";
   // A crash during clean-up at exit would give another status, even though the export had already
   // returned.
   EXPECT_EQ(Slurp(Path("rc")), "0\n");
   EXPECT_NE(Slurp(Path("out")).find("export 1"), std::string::npos) << Slurp(Path("out"));
   // The whole of standard error is compared, so an error trace printed by HDF5 itself would fail
   // the test.
   EXPECT_EQ(Slurp(Path("err")), "mirovan::Export error - cannot write " + full + "/m.h5: No space left on device\n");
   EXPECT_EQ(Slurp(Path("left")), "");
}

// Bad input: one line saying what to do, result 1, no file.
TEST_F(ExportTest, BadInputIsRefused)
{
   // Its bins are 0.2 by 0.25 wide, which is neither one pixel nor the pixel size in mm.
   TH2D offGrid("off", "", 5, 0, 1, 4, 0, 1);
   TGraph graph(3);
   graph.SetName("g");
   TH1D *rcurve = mirovan::fShow;
   const struct {
      const char *what;
      TObject *object;
      std::string file;
      const char *option;
      // Without the common prefix and the newline, which the loop adds.
      std::string error;
   } cases[] = {
      {"nothing", nullptr, Path("a.csv"), "", "nothing to export: pass a map (TH2D) or a curve (TH1D)"},
      {"a graph", &graph, Path("a.csv"), "", "g is a TGraph: Export takes a map (TH2D) or a curve (TH1D)"},
      {"unknown extension", fMap, Path("a.png"), "",
       Path("a.png") + " has an extension Export does not know: name it .tif, .tiff, .h5 or .csv"},
      {"unknown option", fMap, Path("a.csv"), "update",
       "unknown option \"update\": pass \"\" to keep an existing file or \"recreate\" to replace it"},
      {"a curve as an image", rcurve, Path("a.tif"), "",
       "rcurve is a curve: write it to .h5 or .csv; an image file holds a map"},
      {"off the grid", &offGrid, Path("a.tif"), "",
       "the bins of map off do not lie on the 6 x 4 pixel camera grid of rctree (in pixels or mm): export one of "
       "the eight maps, or a crop or copy of one"},
      {"no such folder", fMap, Path("none/a.h5"), "",
       "cannot write " + Path("none/a.h5") + ": No such file or directory"},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      Output r = Run(c.object, c.file, c.option);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "mirovan::Export error - " + c.error + "\n");
      EXPECT_FALSE(std::filesystem::exists(c.file));
   }
   // Catches leftovers under other names than the one asked for: a temporary file, or the folder
   // "none" if Export had created it. The converted e.root from SetUp may stay.
   for (const auto &f : std::filesystem::directory_iterator(fDir))
      EXPECT_EQ(f.path().extension(), ".root") << f.path();
}

} // namespace
