#include "THdf5Writer.h"

#include "Hdf5Tools.h"

#include "TSystem.h"

#include <algorithm>
#include <cstring>

THdf5Writer::THdf5Writer(const TString &name, const TFormat &f, const TLayout &l)
   : TFrameWriter(f), fName(name), fLayout(l)
{
   Hdf5::Quiet();
   fFile = Create(fName);
   if (fFile < 0) {
      Fail(fName + ": cannot be written");
      return;
   }
   fFiles.push_back(fName);
   if (l.fBeamline)
      Beamline();
   else
      Plain();
}

THdf5Writer::~THdf5Writer()
{
   Close();
}

// A file closed weakly: closing its id leaves it open until its last object
// is closed (see Close()).
hid_t THdf5Writer::Create(const TString &name)
{
   const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
   H5Pset_fclose_degree(fapl, H5F_CLOSE_WEAK);
   const hid_t file = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
   H5Pclose(fapl);
   return file;
}

hid_t THdf5Writer::MemoryType() const
{
   return fFormat.fType == "uint16"   ? H5T_NATIVE_UINT16
          : fFormat.fType == "uint32" ? H5T_NATIVE_UINT32
                                      : H5T_NATIVE_FLOAT;
}

hid_t THdf5Writer::FileType() const
{
   return fFormat.fType == "uint16" ? H5T_STD_U16LE : fFormat.fType == "uint32" ? H5T_STD_U32LE : H5T_IEEE_F32LE;
}

// A chunked, compressed frames dataset at `at`/`path`: chunks of single
// frames and whole rows, or (beamline) of several frames and half the columns.
hid_t THdf5Writer::CreateFrames(hid_t at, const char *path, int frames, bool singleFrames)
{
   const int nx = fFormat.fColumns, ny = fFormat.fRows;
   hsize_t dims[3] = {hsize_t(frames), hsize_t(ny), hsize_t(nx)};
   const hsize_t band = fLayout.fChunkRows == 0 ? ny : std::min(fLayout.fChunkRows, ny);
   const hsize_t across = singleFrames ? 1 : std::min(frames, 10), columns = singleFrames ? nx : (nx + 1) / 2;
   hsize_t chunk[3] = {across, band, columns};
   hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
   H5Pset_chunk(dcpl, 3, chunk);
   if (fLayout.fCompression == "gzip") {
      H5Pset_deflate(dcpl, 4);
   } else if (fLayout.fCompression == "lz4") {
      H5Pset_filter(dcpl, 32004, H5Z_FLAG_MANDATORY, 0, nullptr);
   } else if (fLayout.fCompression == "bitshuffle") {
      // Block size chosen by the filter, then LZ4; the filter puts its
      // version and the element size in front of these itself.
      const unsigned values[2] = {0, 2};
      H5Pset_filter(dcpl, 32008, H5Z_FLAG_MANDATORY, 2, values);
   }
   // Bands of rows need not line up with the chunks: keep a band of every
   // frame (or, for chunks of whole frames, every frame) in the cache until
   // it is complete, so that each chunk is written once.
   const std::size_t bytes = static_cast<std::size_t>(band) * (nx + (singleFrames ? 0 : columns)) *
                             fFormat.SampleSize() * (frames + (singleFrames ? 0 : across)) * 2;
   hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
   H5Pset_chunk_cache(dapl, 100003, bytes, 1.0);
   hid_t space = H5Screate_simple(3, dims, nullptr);
   const hid_t d = H5Dcreate2(at, path, FileType(), space, H5P_DEFAULT, dcpl, dapl);
   H5Sclose(space);
   H5Pclose(dcpl);
   H5Pclose(dapl);
   return d;
}

void THdf5Writer::Group(const TString &path, const char *nxClass)
{
   hid_t g = H5Gcreate2(fFile, path, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   if (g < 0)
      Fail(fName + ": cannot create " + path);
   Attribute(g, "NX_class", nxClass);
   H5Gclose(g);
}

// Fixed-length ASCII in the plain layout, variable-length UTF-8 (h5py's
// strings) in the beamline layout.
void THdf5Writer::Attribute(hid_t at, const char *name, const char *value)
{
   hid_t type = H5Tcopy(H5T_C_S1);
   if (fLayout.fBeamline) {
      H5Tset_size(type, H5T_VARIABLE);
      H5Tset_cset(type, H5T_CSET_UTF8);
   } else {
      H5Tset_size(type, strlen(value));
   }
   hid_t space = H5Screate(H5S_SCALAR);
   hid_t a = H5Acreate2(at, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
   if (a < 0 || (fLayout.fBeamline ? H5Awrite(a, type, &value) : H5Awrite(a, type, value)) < 0)
      Fail(fName + ": cannot write the attribute " + name);
   H5Aclose(a);
   H5Sclose(space);
   H5Tclose(type);
}

void THdf5Writer::Text(const TString &path, const TString &value)
{
   hid_t type = H5Tcopy(H5T_C_S1);
   H5Tset_size(type, H5T_VARIABLE);
   if (fLayout.fBeamline)
      H5Tset_cset(type, H5T_CSET_UTF8);
   hid_t space = H5Screate(H5S_SCALAR);
   hid_t d = H5Dcreate2(fFile, path, type, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   const char *text = value.Data();
   if (d < 0 || H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text) < 0)
      Fail(fName + ": cannot write " + path);
   H5Dclose(d);
   H5Sclose(space);
   H5Tclose(type);
}

bool THdf5Writer::Numbers(const TString &path, const std::vector<double> &values, bool scalar, const char *units)
{
   hsize_t n = values.size();
   hid_t space = scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr);
   hid_t d = H5Dcreate2(fFile, path, H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
   const bool ok = d >= 0 && !values.empty() &&
                   H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
   if (ok && units)
      Attribute(d, "units", units);
   H5Dclose(d);
   H5Sclose(space);
   return ok || Fail(fName + ": cannot write " + path);
}

// The entry's groups, title and start time.
void THdf5Writer::Entry()
{
   const TString entry = "/" + fLayout.fEntry;
   Group(entry, "NXentry");
   Group(entry + "/instrument", "NXinstrument");
   Group(entry + "/instrument/" + fLayout.fDetector, "NXdetector");
   Group(entry + "/instrument/positioners", "NXcollection");
   Group(entry + "/measurement", "NXcollection");
   Text(entry + "/title", fLayout.fTitle);
   Text(entry + "/start_time", fLayout.fStartTime);
}

void THdf5Writer::Plain()
{
   const TString entry = "/" + fLayout.fEntry, det = entry + "/instrument/" + fLayout.fDetector;
   Entry();
   for (const TMotor &m : fLayout.fMotors)
      Numbers(entry + "/instrument/positioners/" + m.fName, m.fPositions, false, nullptr);
   TTarget t;
   t.fFrames = fFormat.fFrames;
   t.fData = CreateFrames(fFile, det + "/data", t.fFrames, true);
   if (t.fData < 0)
      Fail(fName + ": cannot be written (the " + fLayout.fCompression + " filter missing?)");
   fTargets.push_back(t);
   if (H5Lcreate_soft(det + "/data", fFile, entry + "/measurement/" + fLayout.fDetector, H5P_DEFAULT, H5P_DEFAULT) <
       0)
      Fail(fName + ": cannot link the frames");
}

void THdf5Writer::Beamline()
{
   const TString entry = "/" + fLayout.fEntry, det = entry + "/instrument/" + fLayout.fDetector;
   Entry();
   for (const TMotor &m : fLayout.fMotors) {
      Group(entry + "/instrument/" + m.fName, "NXpositioner");
      Numbers(entry + "/instrument/" + m.fName + "/value", m.fPositions, false, "deg");
      Numbers(entry + "/instrument/positioners/" + m.fName, {m.fPositions.empty() ? 0 : m.fPositions[0]}, true,
              "deg");
   }
   Numbers(det + "/x_pixel_size", {fLayout.fPixelWidth}, true, "um");
   Numbers(det + "/y_pixel_size", {fLayout.fPixelHeight}, true, "um");
   if (!IsOk())
      return;

   // The frame files, named after the scan file.
   TString stem = fName;
   if (stem.EndsWith(".h5"))
      stem.Resize(stem.Length() - 3);
   const int all = fFormat.fFrames;
   const int per = fLayout.fFramesPerFile > 0 ? std::min(fLayout.fFramesPerFile, all) : all;
   for (int f0 = 0, k = 0; f0 < all; f0 += per, ++k) {
      const TString name = TString::Format("%s_%s_%04d.h5", stem.Data(), fLayout.fDetector.Data(), k);
      TTarget t;
      t.fFrame0 = f0;
      t.fFrames = std::min(per, all - f0);
      t.fFile = Create(name);
      if (t.fFile >= 0) {
         fFiles.push_back(name);
         t.fData = CreateFrames(t.fFile, "/data", t.fFrames, false);
      }
      fTargets.push_back(t);
      fFrameFiles.push_back(name);
      if (t.fData < 0) {
         Fail(name + ": cannot be written (the " + fLayout.fCompression + " filter missing?)");
         return;
      }
   }

   // Frames reached by their files' base names: the files go together.
   if (fLayout.fFramesPerFile == 0) {
      if (H5Lcreate_external(gSystem->BaseName(fFrameFiles[0]), "/data", fFile, det + "/data", H5P_DEFAULT,
                             H5P_DEFAULT) < 0)
         Fail(fName + ": cannot link the frames");
   } else {
      hsize_t dims[3] = {hsize_t(all), hsize_t(fFormat.fRows), hsize_t(fFormat.fColumns)};
      hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
      hid_t space = H5Screate_simple(3, dims, nullptr);
      for (const TTarget &t : fTargets) {
         hsize_t start[3] = {hsize_t(t.fFrame0), 0, 0}, count[3] = {hsize_t(t.fFrames), dims[1], dims[2]};
         hid_t source = H5Screate_simple(3, count, nullptr);
         H5Sselect_hyperslab(space, H5S_SELECT_SET, start, nullptr, count, nullptr);
         H5Pset_virtual(dcpl, space, gSystem->BaseName(fFrameFiles[&t - fTargets.data()]), "/data", source);
         H5Sclose(source);
      }
      H5Sselect_all(space);
      hid_t d = H5Dcreate2(fFile, det + "/data", FileType(), space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
      if (d < 0)
         Fail(fName + ": cannot create the virtual frames");
      H5Dclose(d);
      H5Sclose(space);
      H5Pclose(dcpl);
   }

   // The second copy, in the scan file itself.
   TTarget copy;
   copy.fFrames = all;
   copy.fData = CreateFrames(fFile, entry + "/measurement/" + fLayout.fDetector, all, false);
   fTargets.push_back(copy);
   if (copy.fData < 0 ||
       H5Lcreate_hard(fFile, entry + "/measurement/" + fLayout.fDetector, fFile, det + "/image", H5P_DEFAULT,
                      H5P_DEFAULT) < 0)
      Fail(fName + ": cannot write the copy of the frames");
}

bool THdf5Writer::Write(int top, int rows, const void *band)
{
   Hdf5::Quiet(); // bands may come from threads of their own
   const hsize_t all[3] = {hsize_t(fFormat.fFrames), hsize_t(rows), hsize_t(fFormat.fColumns)};
   hid_t memory = H5Screate_simple(3, all, nullptr);
   bool ok = IsOk();
   for (const TTarget &t : fTargets) {
      if (!ok)
         break;
      hsize_t from[3] = {hsize_t(t.fFrame0), 0, 0}, start[3] = {0, hsize_t(top), 0};
      hsize_t count[3] = {hsize_t(t.fFrames), hsize_t(rows), hsize_t(fFormat.fColumns)};
      H5Sselect_hyperslab(memory, H5S_SELECT_SET, from, nullptr, count, nullptr);
      hid_t file = H5Dget_space(t.fData);
      H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr);
      ok = H5Dwrite(t.fData, MemoryType(), memory, file, H5P_DEFAULT, band) >= 0;
      H5Sclose(file);
   }
   H5Sclose(memory);
   return ok || Fail(fName + ": writing the frames failed");
}

// HDF5 closes a file when its last open object goes, and only a dataset's
// close survives that close failing (a full disk, a file size limit): the file
// id's own close, when it is the last, leaves the file half closed, and the
// library's clean-up at exit then crashes on it. So the file ids go first,
// while the frames still hold their files open, and the close of the frames
// writes and closes each file and reports whether that went well.
bool THdf5Writer::Close()
{
   Hdf5::Quiet();
   bool ok = true;
   for (TTarget &t : fTargets)
      if (t.fFile >= 0)
         ok = H5Fclose(t.fFile) >= 0 && ok;
   if (fFile >= 0)
      ok = H5Fclose(fFile) >= 0 && ok;
   for (TTarget &t : fTargets)
      if (t.fData >= 0)
         ok = H5Dclose(t.fData) >= 0 && ok;
   fTargets.clear();
   fFile = -1;
   return ok || Fail(fName + ": writing the frames failed");
}
