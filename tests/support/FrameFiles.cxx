/*
 * Writes the input files of the tests: HDF5 scans, TIFF images and SPEC text. Frames turns a
 * spec's value function into raw pixel bytes, and both WriteNexus and WriteTiff store what it
 * returns, so one spec gives the same pixels in either format. FileType, MemType and Size each map
 * the type name and must agree with the branches in Frames. Positions and peaks come from fixed
 * formulas, so a test can work out the expected result.
 */
#include "FrameFiles.h"

#include <hdf5.h>
#include <tiffio.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// The layout in the file is little-endian whatever the machine; MemType gives the layout in
// memory, and HDF5 converts between the two.
hid_t FileType(const std::string &t)
{
   if (t == "uint8")
      return H5T_STD_U8LE;
   if (t == "uint32")
      return H5T_STD_U32LE;
   if (t == "int16")
      return H5T_STD_I16LE;
   if (t == "float")
      return H5T_IEEE_F32LE;
   if (t == "double")
      return H5T_IEEE_F64LE;
   return H5T_STD_U16LE;
}

size_t Size(const std::string &t)
{
   return t == "uint8" ? 1 : t == "uint16" || t == "int16" ? 2 : t == "double" ? 8 : 4;
}

// Frames points x rows x columns in the type's bytes, native order.
std::vector<char> Frames(const FrameSpec &s, int points)
{
   const size_t n = size_t(points) * s.rows * s.columns, size = Size(s.type);
   std::vector<char> out(n * size);
   for (int p = 0; p < points; ++p)
      for (int r = 0; r < s.rows; ++r)
         for (int c = 0; c < s.columns; ++c) {
            const double v = s.value(p, r, c);
            // Points vary slowest, columns fastest. For 10 rows of 8 uint16 columns, point 1, row
            // 2, column 3 lies at ((1 * 10 + 2) * 8 + 3) * 2 = byte 198.
            char *at = &out[((size_t(p) * s.rows + r) * s.columns + c) * size];
            if (s.type == "uint8") {
               const std::uint8_t x = v;
               std::memcpy(at, &x, 1);
            } else if (s.type == "uint16") {
               const std::uint16_t x = v;
               std::memcpy(at, &x, 2);
            } else if (s.type == "int16") {
               const std::int16_t x = v;
               std::memcpy(at, &x, 2);
            } else if (s.type == "uint32") {
               const std::uint32_t x = v;
               std::memcpy(at, &x, 4);
            } else if (s.type == "float") {
               const float x = v;
               std::memcpy(at, &x, 4);
            } else {
               std::memcpy(at, &v, 8);
            }
         }
   return out;
}

void Attribute(hid_t at, const char *name, const char *value)
{
   hid_t type = H5Tcopy(H5T_C_S1);
   H5Tset_size(type, std::strlen(value));
   hid_t space = H5Screate(H5S_SCALAR);
   hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
   H5Awrite(a, type, value);
   H5Aclose(a);
   H5Sclose(space);
   H5Tclose(type);
}

void Group(hid_t file, const std::string &path, const char *nxClass)
{
   hid_t g = H5Gcreate2(file, path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   Attribute(g, "NX_class", nxClass);
   H5Gclose(g);
}

// Fixed-length, as many writers store titles.
void Text(hid_t file, const std::string &path, const std::string &value)
{
   hid_t type = H5Tcopy(H5T_C_S1);
   // The extra byte keeps the terminating zero and lets an empty value be stored, as HDF5 takes no
   // string type of size 0.
   H5Tset_size(type, value.size() + 1);
   hid_t space = H5Screate(H5S_SCALAR);
   hid_t d = H5Dcreate2(file, path.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value.c_str());
   H5Dclose(d);
   H5Sclose(space);
   H5Tclose(type);
}

// With scalar set, HDF5 reads one double from v.data(), so v then needs at least one element.
void Doubles(hid_t file, const std::string &path, const std::vector<double> &v, bool scalar = false)
{
   hsize_t n = v.size();
   hid_t space = scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
   hid_t d = H5Dcreate2(file, path.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data());
   H5Dclose(d);
   H5Sclose(space);
}

hid_t MemType(const std::string &t)
{
   if (t == "uint8")
      return H5T_NATIVE_UINT8;
   if (t == "uint32")
      return H5T_NATIVE_UINT32;
   if (t == "int16")
      return H5T_NATIVE_INT16;
   if (t == "float")
      return H5T_NATIVE_FLOAT;
   if (t == "double")
      return H5T_NATIVE_DOUBLE;
   return H5T_NATIVE_UINT16;
}

void Dataset(hid_t file, const std::string &path, const NexusSpec &s, int points)
{
   hsize_t dims[3] = {hsize_t(points), hsize_t(s.rows), hsize_t(s.columns)};
   const int rank = s.rank == 2 ? 2 : 3;
   // Rank 2 skips the point dimension: {12, 10, 8} becomes {10, 8}. The chunk sizes below shift
   // the same way.
   hsize_t *d = rank == 3 ? dims : dims + 1;
   hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
   // Filters work on chunks only, so a contiguous dataset ignores compression.
   if (s.chunkRows >= 0 && points > 0) {
      // A chunk never spans two points. LongScan's chunkRows of 20 gives {1, 20, 400}, 30 chunks
      // to each frame of 600 rows.
      hsize_t chunk[3] = {1, hsize_t(s.chunkRows == 0 ? s.rows : s.chunkRows), hsize_t(s.columns)};
      H5Pset_chunk(dcpl, rank, rank == 3 ? chunk : chunk + 1);
      if (s.compression == "gzip")
         H5Pset_deflate(dcpl, 6);
      else if (s.compression == "lz4")
         H5Pset_filter(dcpl, 32004, H5Z_FLAG_MANDATORY, 0, nullptr);
      else if (s.compression == "bitshuffle") {
         const unsigned values[2] = {0, 2};
         H5Pset_filter(dcpl, 32008, H5Z_FLAG_MANDATORY, 2, values);
      }
   }
   hid_t space = H5Screate_simple(rank, d, nullptr);
   hid_t data = H5Dcreate2(file, path.c_str(), FileType(s.type), space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
   const std::vector<char> frames = Frames(s, rank == 3 ? points : 1);
   if (points > 0)
      H5Dwrite(data, MemType(s.type), H5S_ALL, H5S_ALL, H5P_DEFAULT, frames.data());
   H5Dclose(data);
   H5Sclose(space);
   H5Pclose(dcpl);
}

} // namespace

// The offset is at most 3% of step, so neighbours stay at least 0.94 step apart and keep their
// order. Point 0 is exactly start; with start 10 and step 0.001, point 1 is about 10.00103.
std::vector<double> UnevenPositions(int points, double start, double step)
{
   std::vector<double> v(points);
   for (int p = 0; p < points; ++p)
      v[p] = start + step * (p + 0.03 * std::sin(1.7 * p));
   return v;
}

// With 12 points, pixel (0, 0) peaks at 3.3, and row 9, column 7 at 3.3 + 0.02 * (7 + 18) = 3.8.
double PeakCentre(int points, int row, int column)
{
   return 0.3 * (points - 1) + 0.02 * (column + 2 * row);
}

std::function<double(int, int, int)> Peaks(int points)
{
   // points is captured by value, so the function can outlive this call. With 12 points, pixel (0,
   // 0) at point 3 has z = (3 - 3.3) / 2 = -0.15 and gives round(10 + 296.6) = 307, which is
   // beyond the range of uint8.
   return [points](int p, int r, int c) {
      const double z = (p - PeakCentre(points, r, c)) / 2.0;
      return std::round(10 + 300 * std::exp(-0.5 * z * z));
   };
}

void WriteNexus(const std::string &path, const NexusSpec &s)
{
   // Stops HDF5 from printing its error stack; the setting outlasts this call.
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
   hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
   for (const std::string &other : s.otherEntries) {
      Group(file, "/" + other, "NXentry");
      Text(file, "/" + other + "/title", "timescan 1 0");
   }
   const std::string e = "/" + s.entry;
   // Parents come first, as H5Gcreate2 with default properties does not create missing groups on a
   // path.
   Group(file, e, "NXentry");
   Text(file, e + "/title", s.title);
   Group(file, e + "/instrument", "NXinstrument");
   Group(file, e + "/instrument/" + s.detector, "NXdetector");
   Group(file, e + "/instrument/positioners", "NXcollection");
   Group(file, e + "/measurement", "NXcollection");
   const std::string inInstrument = e + "/instrument/" + s.detector + "/data";
   const std::string inMeasurement = e + "/measurement/" + s.detector;
   if (s.frames == "measurement") {
      Dataset(file, inMeasurement, s, s.points);
   } else {
      Dataset(file, inInstrument, s, s.points);
      // A hard link needs its target to exist, so it follows Dataset; a soft link only stores the
      // path. Any other value leaves the measurement path out.
      if (s.link == "hard")
         H5Lcreate_hard(file, inInstrument.c_str(), file, inMeasurement.c_str(), H5P_DEFAULT, H5P_DEFAULT);
      else if (s.link == "soft")
         H5Lcreate_soft(inInstrument.c_str(), file, inMeasurement.c_str(), H5P_DEFAULT, H5P_DEFAULT);
   }
   for (int k = 0; k < s.extraFrames; ++k) {
      const std::string camera = e + "/instrument/camera" + std::to_string(k + 2);
      Group(file, camera, "NXdetector");
      Dataset(file, camera + "/image", s, s.points);
   }
   // Given positions keep their own length, which may differ from s.points, as in a test with 14
   // positions for 12 frames.
   const std::vector<double> positions = s.positions.empty() ? UnevenPositions(s.points, 10, 0.001) : s.positions;
   if (s.positionsAt == "positioners" || s.positionsAt == "both")
      Doubles(file, e + "/instrument/positioners/" + s.motor, positions);
   if (s.positionsAt == "measurement" || s.positionsAt == "both")
      Doubles(file, e + "/measurement/" + s.motor, positions);
   // This is the path that "positioners" and "both" fill already, and HDF5 creates a name only
   // once, so the flag goes with "measurement" or "none".
   if (s.scalarPositioner)
      Doubles(file, e + "/instrument/positioners/" + s.motor, {positions.empty() ? 0.0 : positions[0]}, true);
   Doubles(file, e + "/measurement/mon", std::vector<double>(s.points, 1e5));
   H5Fclose(file);
}

NexusSpec LongScan()
{
   NexusSpec s;
   s.points = 60;
   s.rows = 600;
   s.columns = 400;
   s.chunkRows = 20;
   s.title = "fscan mu 10.0 0.001 60 0.1";
   // The argument has to equal s.points. The centres then run from 17.7 at pixel (0, 0) to 17.7 +
   // 0.02 * (399 + 2 * 599) = 49.64 at the last pixel, inside the 60 points.
   s.value = Peaks(60);
   return s;
}

// A multi-page file stays open in t from the first pass to the last; a series opens and closes one
// file per pass. The names come back in point order.
std::vector<std::string> WriteTiff(const std::string &stem, const TiffSpec &s)
{
   std::vector<std::string> files;
   TIFF *t = nullptr;
   const size_t size = Size(s.type);
   for (int p = 0; p < s.points; ++p) {
      if (!s.multipage || p == 0) {
         char name[1024];
         std::snprintf(name, sizeof name, s.multipage ? "%s.tif" : "%s_%04d.tif", stem.c_str(), p + 1);
         files.push_back(name);
         t = TIFFOpen(name, "w");
      }
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(s.columns));
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(s.rows));
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * size));
      const bool fp = s.type == "float" || s.type == "double";
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                   uint16_t(fp ? SAMPLEFORMAT_IEEEFP : s.type == "int16" ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT));
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
      TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(s.compression));
      if (s.multipage) {
         TIFFSetField(t, TIFFTAG_SUBFILETYPE, uint32_t(FILETYPE_PAGE));
         TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(p), uint16_t(s.points));
      }
      FrameSpec one = s;
      // Frames is asked for one point and passes index 0, so the wrapper puts in the real p. That
      // way one frame at a time is in memory.
      one.value = [&s, p](int, int r, int c) { return s.value(p, r, c); };
      const std::vector<char> frame = Frames(one, 1);
      if (s.tiled) {
         const uint32_t tw = 16, th = 16;
         TIFFSetField(t, TIFFTAG_TILEWIDTH, tw);
         TIFFSetField(t, TIFFTAG_TILELENGTH, th);
         std::vector<char> tile(tw * th * size);
         for (uint32_t y = 0; y < uint32_t(s.rows); y += th)
            for (uint32_t x = 0; x < uint32_t(s.columns); x += tw) {
               // Edge tiles are written at full size, so without this the part beyond the image
               // would keep pixels of the tile before. At 40 columns, the tile at x = 32 holds 8
               // real columns and 8 of zeros.
               std::fill(tile.begin(), tile.end(), 0);
               for (uint32_t r = y; r < std::min<uint32_t>(y + th, s.rows); ++r)
                  for (uint32_t c = x; c < std::min<uint32_t>(x + tw, s.columns); ++c)
                     std::memcpy(&tile[((r - y) * tw + (c - x)) * size], &frame[(r * s.columns + c) * size], size);
               TIFFWriteTile(t, tile.data(), x, y, 0, 0);
            }
      } else {
         TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(s.rowsPerStrip));
         for (int r = 0; r < s.rows; ++r)
            TIFFWriteScanline(t, const_cast<char *>(&frame[size_t(r) * s.columns * size]), r, 0);
      }
      // TIFFWriteDirectory ends a page and starts the next; TIFFClose writes the last page itself.
      if (s.multipage && p + 1 < s.points)
         TIFFWriteDirectory(t);
      else
         TIFFClose(t);
   }
   return files;
}

std::string WriteSpecFile(const std::string &path, int scan, const std::string &title, const std::string &motor,
                          const std::vector<double> &positions, bool others)
{
   std::ofstream f(path);
   f << "#F " << path << "\n#E 1796112000\n#D Tue Dec 01 08:00:00 2026\n#C beamline  User = topo\n\n";
   if (others)
      f << "#S " << scan - 1 << "  ascan  chi -1 1  4 0.5\n#N 3\n#L chi  Monitor  Detector\n-1 1 2\n-0.5 1 2\n0 1 "
           "2\n0.5 1 2\n1 1 2\n\n";
   // Two spaces separate the labels, so that Two Theta counts as one and the four labels match #N
   // 4.
   f << "#S " << scan << "  " << title << "\n#D Tue Dec 01 08:10:00 2026\n#T 0.1  (Seconds)\n#N 4\n#L " << motor
     << "  Two Theta  Monitor  Detector\n";
   char line[256];
   for (size_t p = 0; p < positions.size(); ++p) {
      std::snprintf(line, sizeof line, "%.9f %.3f %d %d\n", positions[p], 35.1, 100000, 2000 + int(p));
      f << line;
   }
   f << "\n";
   if (others)
      f << "#S " << scan + 1 << "  timescan 1 0\n#N 2\n#L Time  Monitor\n0 1\n1 1\n\n";
   return path;
}
