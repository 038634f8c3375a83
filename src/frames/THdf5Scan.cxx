#include "THdf5Scan.h"

#include "FramesText.h"
#include "TScanTitle.h"

#include "TSystem.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <dlfcn.h>

static_assert(sizeof(hid_t) == sizeof(std::int64_t), "hid_t is kept as a 64-bit integer");

namespace {

// The innermost message of HDF5's error stack: the most specific one.
TString LastHdf5Error()
{
   TString message;
   H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned n, const H5E_error2_t *e, void *data) -> herr_t {
         if (n == 0 && e->desc)
            *static_cast<TString *>(data) = e->desc;
         return 0;
      },
      &message);
   H5Eclear2(H5E_DEFAULT);
   return message;
}

// HDF5's own messages go nowhere: every failure here is reported once, by the caller.
void Quiet()
{
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

bool Exists(hid_t loc, const TString &path)
{
   // Each component in turn: H5Lexists fails on a missing intermediate group.
   TString part;
   Ssiz_t from = path.BeginsWith("/") ? 1 : 0;
   TString prefix = path.BeginsWith("/") ? "/" : "";
   while (from < path.Length()) {
      Ssiz_t slash = path.Index("/", from);
      if (slash < 0)
         slash = path.Length();
      prefix += path(from, slash - from);
      if (H5Lexists(loc, prefix, H5P_DEFAULT) <= 0 || H5Oexists_by_name(loc, prefix, H5P_DEFAULT) <= 0)
         return false;
      prefix += "/";
      from = slash + 1;
   }
   return true;
}

H5O_type_t TypeOf(hid_t loc, const TString &path)
{
   H5O_info_t info;
   if (!Exists(loc, path) || H5Oget_info_by_name2(loc, path, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
      return H5O_TYPE_UNKNOWN;
   return info.type;
}

haddr_t AddressOf(hid_t loc, const TString &path)
{
   H5O_info_t info;
   H5Oget_info_by_name2(loc, path, &info, H5O_INFO_BASIC, H5P_DEFAULT);
   return info.addr;
}

// The names of the members of a group, in the order of their names.
std::vector<TString> Members(hid_t loc, const TString &group)
{
   std::vector<TString> names;
   if (TypeOf(loc, group) != H5O_TYPE_GROUP)
      return names;
   H5Literate_by_name(
      loc, group, H5_INDEX_NAME, H5_ITER_INC, nullptr,
      [](hid_t, const char *name, const H5L_info_t *, void *data) -> herr_t {
         static_cast<std::vector<TString> *>(data)->push_back(name);
         return 0;
      },
      &names, H5P_DEFAULT);
   return names;
}

int RankOf(hid_t loc, const TString &path, std::vector<hsize_t> *dims = nullptr)
{
   hid_t d = H5Dopen2(loc, path, H5P_DEFAULT);
   if (d < 0)
      return -1;
   hid_t space = H5Dget_space(d);
   const int rank = H5Sget_simple_extent_ndims(space);
   if (dims && rank >= 0) {
      dims->resize(rank);
      H5Sget_simple_extent_dims(space, dims->data(), nullptr);
   }
   H5Sclose(space);
   H5Dclose(d);
   return rank;
}

// Filters that HDF5 loads as plugins, by their registered numbers.
const char *FilterName(H5Z_filter_t id, const char *given)
{
   switch (id) {
   case 32004: return "LZ4 (Debian package hdf5-filter-plugin)";
   case 32008: return "bitshuffle (Debian package bitshuffle)";
   case 307: return "BZip2 (Debian package hdf5-filter-plugin)";
   case 32000: return "LZF (Debian package bitshuffle)";
   default: return given;
   }
}

} // namespace

void THdf5Scan::FindPlugins()
{
   static std::once_flag once;
   std::call_once(once, [] {
      Quiet();
      if (std::getenv("HDF5_PLUGIN_PATH"))
         return; // the user's choice
      // Debian keeps the plugins in hdf5/serial/plugins beside the library itself.
      std::vector<TString> folders;
      Dl_info info;
      if (dladdr(reinterpret_cast<void *>(&H5open), &info) && info.dli_fname) {
         const TString lib = info.dli_fname;
         const Ssiz_t slash = lib.Last('/');
         if (slash > 0)
            folders.push_back(lib(0, slash) + "/hdf5/serial/plugins");
      }
      folders.push_back("/usr/lib/x86_64-linux-gnu/hdf5/serial/plugins");
      unsigned n = 0;
      H5PLsize(&n);
      std::vector<TString> known;
      for (unsigned i = 0; i < n; ++i) {
         char path[4096] = "";
         if (H5PLget(i, path, sizeof path) > 0)
            known.push_back(path);
      }
      for (const TString &f : folders) {
         if (gSystem->AccessPathName(f) || std::find(known.begin(), known.end(), f) != known.end())
            continue;
         H5PLappend(f);
         known.push_back(f);
      }
   });
}

bool THdf5Scan::IsHdf5(const TString &file)
{
   Quiet();
   return !gSystem->AccessPathName(file) && H5Fis_hdf5(file) > 0;
}

THdf5Scan::~THdf5Scan()
{
   if (fMemType >= 0)
      H5Tclose(fMemType);
   if (fData >= 0)
      H5Dclose(fData);
   if (fFile >= 0)
      H5Fclose(fFile);
}

TString THdf5Scan::Absolute(const TString &path) const
{
   return path.BeginsWith("/") ? path : fEntry + "/" + path;
}

int THdf5Scan::GetScanNumber() const
{
   TString e = fEntry(1, fEntry.Length());
   if (!e.EndsWith(".1"))
      return -1;
   e.Remove(e.Length() - 2);
   return e.IsDigit() && e.Length() <= 9 ? e.Atoi() : -1;
}

bool THdf5Scan::Open(const TString &file, int scan, const TString &frames, const TString &motor, bool dark)
{
   FindPlugins();
   fName = file;
   if (gSystem->AccessPathName(file))
      return Fail(file, "no such file");
   if (H5Fis_hdf5(file) <= 0)
      return Fail(file, "not an HDF5 file");
   fFile = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT);
   if (fFile < 0)
      return Fail(file, "cannot be opened as HDF5 (truncated or corrupt: " + LastHdf5Error() + ")");
   if (!FindEntry(scan) || !FindFrames(frames, dark))
      return false;
   if (dark)
      return true;
   if (fFrames == 0)
      return Fail(file, "the scan holds no frames");
   ReadTitle();
   return FindMotor(motor);
}

bool THdf5Scan::FindEntry(int scan)
{
   std::vector<TString> entries;
   for (const TString &m : Members(fFile, "/"))
      if (TypeOf(fFile, "/" + m) == H5O_TYPE_GROUP)
         entries.push_back("/" + m);
   if (scan >= 0) {
      fEntry = TString::Format("/%d.1", scan);
      if (std::find(entries.begin(), entries.end(), fEntry) == entries.end())
         return Fail(fName, "no scan entry " + fEntry + (entries.empty() ? " (the file has none)" : " (entries: " + JoinNames(entries) + ")"));
      return true;
   }
   if (entries.size() == 1) {
      fEntry = entries[0];
      return true;
   }
   if (entries.empty())
      return Fail(fName, "no scan entry in the file");
   return Fail(fName, TString::Format("%zu scan entries (%s): choose one with --scan N", entries.size(), JoinNames(entries).Data()));
}

bool THdf5Scan::FindFrames(const TString &path, bool dark)
{
   std::vector<TString> candidates;
   if (!path.IsNull()) {
      const TString p = Absolute(path);
      if (TypeOf(fFile, p) != H5O_TYPE_DATASET)
         return Fail(fName, "no dataset " + p);
      candidates.push_back(p);
   } else {
      // Every dataset under measurement/ and instrument/<detector>/ that could be frames.
      std::vector<TString> places;
      for (const TString &m : Members(fFile, fEntry + "/measurement"))
         places.push_back(fEntry + "/measurement/" + m);
      for (const TString &g : Members(fFile, fEntry + "/instrument"))
         for (const TString &m : Members(fFile, fEntry + "/instrument/" + g))
            places.push_back(fEntry + "/instrument/" + g + "/" + m);
      std::vector<haddr_t> seen;
      std::vector<TString> others;
      for (const TString &p : places) {
         if (TypeOf(fFile, p) != H5O_TYPE_DATASET)
            continue;
         const haddr_t addr = AddressOf(fFile, p);
         if (std::find(seen.begin(), seen.end(), addr) != seen.end())
            continue;
         seen.push_back(addr);
         const int rank = RankOf(fFile, p);
         if (rank == 3 || (dark && rank == 2))
            candidates.push_back(p);
         else if (rank >= 2)
            others.push_back(TString::Format("%s is %d-D", p.Data(), rank));
      }
      if (candidates.empty())
         return Fail(fName, "no 3-D frames dataset (points x rows x columns) under " + fEntry + "/measurement or " +
                               fEntry + "/instrument/<detector>" + (others.empty() ? "" : "; " + JoinNames(others)));
      if (candidates.size() > 1)
         return Fail(fName, "several frames datasets (" + JoinNames(candidates) + "): choose one with --frames PATH");
   }
   fFramesPath = candidates[0];

   std::vector<hsize_t> dims;
   const int rank = RankOf(fFile, fFramesPath, &dims);
   if (rank != 3 && !(dark && rank == 2))
      return Fail(fName, TString::Format("%s is %d-D; the frames must be 3-D (points x rows x columns)",
                                         fFramesPath.Data(), rank));
   fRank = rank;
   fFrames = rank == 3 ? static_cast<int>(dims[0]) : 1;
   fRows = static_cast<int>(dims[rank - 2]);
   fColumns = static_cast<int>(dims[rank - 1]);
   if (dims[rank - 2] > 1u << 30 || dims[rank - 1] > 1u << 30 || (rank == 3 && dims[0] > 1u << 30))
      return Fail(fName, fFramesPath + ": the frames are too large");

   fData = H5Dopen2(fFile, fFramesPath, H5P_DEFAULT);
   if (fData < 0)
      return Fail(fName, "cannot open " + fFramesPath + ": " + LastHdf5Error());
   hid_t type = H5Dget_type(fData);
   const H5T_class_t cls = H5Tget_class(type);
   const size_t size = H5Tget_size(type);
   const bool sign = cls == H5T_INTEGER && H5Tget_sign(type) == H5T_SGN_2;
   H5Tclose(type);
   struct Kind {
      H5T_class_t cls;
      size_t size;
      bool sign;
      ESample sample;
      hid_t mem;
   } kinds[] = {{H5T_INTEGER, 1, false, kUInt8, H5T_NATIVE_UINT8},  {H5T_INTEGER, 2, false, kUInt16, H5T_NATIVE_UINT16},
                {H5T_INTEGER, 4, false, kUInt32, H5T_NATIVE_UINT32}, {H5T_INTEGER, 1, true, kInt8, H5T_NATIVE_INT8},
                {H5T_INTEGER, 2, true, kInt16, H5T_NATIVE_INT16},    {H5T_INTEGER, 4, true, kInt32, H5T_NATIVE_INT32},
                {H5T_FLOAT, 4, false, kFloat, H5T_NATIVE_FLOAT},     {H5T_FLOAT, 8, false, kDouble, H5T_NATIVE_DOUBLE}};
   bool known = false;
   for (const Kind &k : kinds) {
      if (k.cls == cls && k.size == size && k.sign == sign) {
         fSample = k.sample;
         fMemType = H5Tcopy(k.mem);
         known = true;
      }
   }
   if (!known)
      return Fail(fName, fFramesPath + ": frames of a type other than 8, 16 or 32-bit integers or floats");

   // How the frames are stored, and whether every filter can be loaded.
   hid_t dcpl = H5Dget_create_plist(fData);
   TString filters;
   for (int i = 0, n = H5Pget_nfilters(dcpl); i < n; ++i) {
      unsigned flags = 0, config = 0;
      size_t nvalues = 0;
      char given[256] = "";
      const H5Z_filter_t id = H5Pget_filter2(dcpl, i, &flags, &nvalues, nullptr, sizeof given, given, &config);
      const char *name = id == H5Z_FILTER_DEFLATE ? "gzip" : id == H5Z_FILTER_SHUFFLE ? "shuffle" : FilterName(id, given);
      filters += (filters.IsNull() ? "" : "+") + TString(id == 32008 ? "bitshuffle" : id == 32004 ? "lz4" : name);
      if (H5Zfilter_avail(id) <= 0) {
         H5Pclose(dcpl);
         return Fail(fName, TString::Format("%s is compressed with HDF5 filter %d, %s, which this HDF5 cannot load",
                                            fFramesPath.Data(), static_cast<int>(id), name));
      }
   }
   if (H5Pget_layout(dcpl) == H5D_CHUNKED) {
      hsize_t chunk[3] = {1, 1, 1};
      H5Pget_chunk(dcpl, fRank, chunk);
      fChunked = true;
      fBandRows = static_cast<int>(chunk[fRank - 2]);
      fChunkFrames = fRank == 3 ? static_cast<int>(std::max<hsize_t>(1, chunk[0])) : 1;
      // Chunks that hold a band of a frame: a cache for one band of every
      // frame, so that a block of rows that ends inside a band finds that band
      // unpacked when the next block reads the rest of it. Chunks of whole
      // frames would need the whole stack cached: none; Prepare() reads each
      // of them once instead.
      std::size_t bytes = GetSampleSize();
      for (int i = 0; i < fRank; ++i)
         bytes *= chunk[i];
      const std::size_t band = fBandRows < fRows ? bytes * (fFrames + 1) * ((fColumns + chunk[fRank - 1] - 1) / chunk[fRank - 1]) : 0;
      hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
      H5Pset_chunk_cache(dapl, 100003, std::min<std::size_t>(band, std::size_t(1) << 29), 1.0);
      H5Dclose(fData);
      fData = H5Dopen2(fFile, fFramesPath, dapl);
      H5Pclose(dapl);
      fLayout = fRank == 3 ? TString::Format("chunks of %llu x %llu x %llu", (unsigned long long)chunk[0],
                                             (unsigned long long)chunk[1], (unsigned long long)chunk[2])
                           : TString::Format("chunks of %llu x %llu", (unsigned long long)chunk[0],
                                             (unsigned long long)chunk[1]);
      if (!filters.IsNull())
         fLayout += ", " + filters;
   } else {
      fLayout = "contiguous";
   }
   H5Pclose(dcpl);
   return true;
}

bool THdf5Scan::ReadTitle()
{
   const TString path = fEntry + "/title";
   if (TypeOf(fFile, path) != H5O_TYPE_DATASET)
      return false;
   hid_t d = H5Dopen2(fFile, path, H5P_DEFAULT);
   hid_t type = H5Dget_type(d), space = H5Dget_space(d);
   const bool ok = H5Tget_class(type) == H5T_STRING && H5Sget_simple_extent_npoints(space) == 1;
   if (ok && H5Tis_variable_str(type) > 0) {
      hid_t mem = H5Tcopy(H5T_C_S1);
      H5Tset_size(mem, H5T_VARIABLE);
      char *text = nullptr;
      if (H5Dread(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, &text) >= 0 && text) {
         fTitle = text;
         H5Dvlen_reclaim(mem, space, H5P_DEFAULT, &text);
      }
      H5Tclose(mem);
   } else if (ok) {
      const size_t size = H5Tget_size(type);
      std::vector<char> text(size + 1, 0);
      hid_t mem = H5Tcopy(H5T_C_S1);
      H5Tset_size(mem, size + 1);
      if (H5Dread(d, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, text.data()) >= 0)
         fTitle = text.data();
      H5Tclose(mem);
   }
   H5Sclose(space);
   H5Tclose(type);
   H5Dclose(d);
   H5Eclear2(H5E_DEFAULT);
   fTitle = fTitle.Strip(TString::kBoth);
   return !fTitle.IsNull();
}

bool THdf5Scan::FindMotor(const TString &motor)
{
   const TScanTitle title(fTitle);
   std::vector<TString> places;
   if (motor.Contains("/")) {
      places.push_back(Absolute(motor));
      fMotor = motor(motor.Last('/') + 1, motor.Length());
   } else {
      fMotor = motor.IsNull() ? title.GetMotor() : motor;
      if (!fMotor.IsNull()) {
         places.push_back(fEntry + "/instrument/positioners/" + fMotor);
         places.push_back(fEntry + "/measurement/" + fMotor);
      }
   }
   if (places.empty()) {
      // No name: the one positioner that moved with the frames.
      std::vector<TString> moving;
      for (const TString &m : Members(fFile, fEntry + "/instrument/positioners")) {
         std::vector<hsize_t> dims;
         const TString p = fEntry + "/instrument/positioners/" + m;
         if (TypeOf(fFile, p) == H5O_TYPE_DATASET && RankOf(fFile, p, &dims) == 1 &&
             dims[0] >= static_cast<hsize_t>(fFrames) && dims[0] > 1)
            moving.push_back(p);
      }
      if (moving.size() != 1)
         return Fail(fName, "the title \"" + fTitle + "\" names no rocking motor" +
                               (moving.empty() ? TString("; give it with --motor NAME or PATH")
                                               : "; choose one with --motor PATH: " + JoinNames(moving)));
      places = moving;
      fMotor = moving[0](moving[0].Last('/') + 1, moving[0].Length());
   }

   for (const TString &p : places) {
      std::vector<hsize_t> dims;
      if (TypeOf(fFile, p) != H5O_TYPE_DATASET)
         continue;
      const int rank = RankOf(fFile, p, &dims);
      if (rank != 1 && !(rank == 2 && dims[1] == 1))
         continue; // a single position recorded before the scan, say
      fMotorPath = p;
      fPositions.resize(dims[0]);
      hid_t d = H5Dopen2(fFile, p, H5P_DEFAULT);
      const herr_t read = H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, fPositions.data());
      H5Dclose(d);
      if (read < 0)
         return Fail(fName, "cannot read the positions " + p + " (" + LastHdf5Error() + ")");
      return true;
   }
   return Fail(fName, "no recorded positions of motor " + fMotor + " (looked for " + JoinNames(places) + ")");
}

bool THdf5Scan::ReadHyperslab(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out)
{
   hsize_t start[3] = {hsize_t(frame0), hsize_t(row0), hsize_t(col0)},
           count[3] = {hsize_t(nframes), hsize_t(nrows), hsize_t(ncols)};
   hsize_t *s = fRank == 3 ? start : start + 1, *c = fRank == 3 ? count : count + 1;
   hid_t file = H5Dget_space(fData);
   hid_t mem = H5Screate_simple(fRank, c, nullptr);
   H5Sselect_hyperslab(file, H5S_SELECT_SET, s, nullptr, c, nullptr);
   const herr_t rc = H5Dread(fData, fMemType, mem, file, H5P_DEFAULT, out);
   H5Sclose(mem);
   H5Sclose(file);
   return rc >= 0;
}

bool THdf5Scan::Prepare(int row0, int nrows, int col0, int ncols, int blockRows, const TString &folder,
                        const Progress &progress)
{
   fScratch.Close();
   if (!Regroups() || blockRows >= nrows)
      return true;
   Quiet();
   if (!fScratch.Open(folder))
      return Fail(fName, "no room to regroup the frames: " + fScratch.GetError());
   fRegionRow0 = row0;
   fRegionRows = nrows;
   fRegionCol0 = col0;
   fRegionCols = ncols;
   // Frames go in groups of whole chunks, two groups at a time: while HDF5
   // unpacks one, a thread of its own writes the other out.
   const std::size_t line = static_cast<std::size_t>(ncols) * GetSampleSize();
   const std::size_t frame = line * nrows;
   int group = static_cast<int>(std::max<std::size_t>(1, fRegroupMemory / 2 / frame / fChunkFrames)) * fChunkFrames;
   group = std::min(group, fFrames);
   std::vector<char> buffers[2];
   for (std::vector<char> &b : buffers)
      b.resize(frame * group);
   bool written = true;
   std::thread writer;
   auto writeOut = [&](const std::vector<char> &b, int frame0, int n) {
      // Row r of each frame of the group goes beside the same row of the
      // frames before: one write of n rows per row of the region.
      std::vector<TScratchFile::TPiece> rows(n);
      for (int r = 0; r < nrows && written; ++r) {
         for (int f = 0; f < n; ++f)
            rows[f] = {const_cast<char *>(&b[frame * f + line * r]), line};
         const std::int64_t at = (static_cast<std::int64_t>(r) * fFrames + frame0) * line;
         written = fScratch.Write(rows, at);
      }
   };
   bool read = true;
   int cur = 0;
   for (int f0 = 0; f0 < fFrames && read; f0 += group, cur ^= 1) {
      const int n = std::min(group, fFrames - f0);
      read = ReadHyperslab(f0, n, row0, nrows, col0, ncols, buffers[cur].data());
      if (writer.joinable())
         writer.join();
      if (!written)
         break;
      if (read)
         writer = std::thread(writeOut, std::cref(buffers[cur]), f0, n);
      if (progress)
         progress(f0 + n);
      if (!read)
         Fail(fName, TString::Format("cannot read frames %d to %d of %s (truncated or corrupt: %s)", f0, f0 + n - 1,
                                     fFramesPath.Data(), LastHdf5Error().Data()));
   }
   if (writer.joinable())
      writer.join();
   if (!written)
      Fail(fName, "no room to regroup the frames: " + fScratch.GetError());
   if (!read || !written) {
      fScratch.Close();
      return false;
   }
   return true;
}

bool THdf5Scan::ReadRegrouped(int row0, int nrows, int col0, int ncols, void *out)
{
   // Each row of every frame straight into its place in `out`; columns left
   // and right of those asked for go into a piece of their own, not used.
   const std::size_t size = GetSampleSize(), line = static_cast<std::size_t>(fRegionCols) * size;
   const std::size_t left = (col0 - fRegionCol0) * size, asked = ncols * size, right = line - left - asked;
   fScratchRow.resize(std::max(left, right));
   std::vector<TScratchFile::TPiece> pieces;
   char *to = static_cast<char *>(out);
   for (int r = 0; r < nrows; ++r) {
      pieces.clear();
      for (int f = 0; f < fFrames; ++f) {
         pieces.push_back({fScratchRow.data(), left});
         pieces.push_back({to + ((static_cast<std::size_t>(f) * nrows + r) * ncols) * size, asked});
         pieces.push_back({fScratchRow.data(), right});
      }
      const std::int64_t at = static_cast<std::int64_t>(row0 + r - fRegionRow0) * fFrames * line;
      if (!fScratch.Read(pieces, at))
         return Fail(fName, "reading the regrouped frames failed: " + fScratch.GetError());
   }
   return true;
}

bool THdf5Scan::Read(int row0, int nrows, int col0, int ncols, void *out)
{
   Quiet(); // HDF5's printing is set per thread, and blocks are read on a thread of their own
   if (fScratch.IsOpen() && row0 >= fRegionRow0 && row0 + nrows <= fRegionRow0 + fRegionRows &&
       col0 >= fRegionCol0 && col0 + ncols <= fRegionCol0 + fRegionCols)
      return ReadRegrouped(row0, nrows, col0, ncols, out);
   if (!ReadHyperslab(0, fFrames, row0, nrows, col0, ncols, out))
      return Fail(fName, TString::Format("cannot read rows %d to %d of %s (truncated or corrupt: %s)", row0,
                                         row0 + nrows - 1, fFramesPath.Data(), LastHdf5Error().Data()));
   return true;
}
