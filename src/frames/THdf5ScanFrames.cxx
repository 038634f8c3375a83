// Which dataset of a scan entry holds the frames, and how it is stored.
#include "THdf5Scan.h"

#include "FramesText.h"
#include "Hdf5Tools.h"

#include "TSystem.h"

#include <algorithm>

using namespace Hdf5;

namespace {

// Filters that HDF5 loads as plugins, by their registered numbers.
const char *FilterName(H5Z_filter_t id, const char *given)
{
   // The package is part of the name because OpenFrames() prints it when a filter cannot be
   // loaded, which tells the user what to install. An unlisted filter keeps the name stored with
   // the dataset.
   switch (id) {
   case 32004: return "LZ4 (Debian package hdf5-filter-plugin)";
   case 32008: return "bitshuffle (Debian package bitshuffle)";
   case 307: return "BZip2 (Debian package hdf5-filter-plugin)";
   case 32000: return "LZF (Debian package bitshuffle)";
   default: return given;
   }
}

// A dataset's element type, to tell copies of one camera from other cameras.
TString TypeName(hid_t loc, const TString &path)
{
   hid_t d = H5Dopen2(loc, path, H5P_DEFAULT);
   if (d < 0) {
      // The failure is answered with an empty name, so its entry is taken off HDF5's error stack.
      H5Eclear2(H5E_DEFAULT);
      return "";
   }
   hid_t type = H5Dget_type(d);
   // Class, size in bytes, sign and byte order make up the key: little-endian unsigned 16-bit
   // integers give "0/2/0/0", signed 32-bit ones "0/4/1/0". Only integers are asked for a sign,
   // since H5Tget_sign() fails on other classes.
   const TString name = TString::Format("%d/%zu/%d/%d", static_cast<int>(H5Tget_class(type)), H5Tget_size(type),
                                        H5Tget_class(type) == H5T_INTEGER ? static_cast<int>(H5Tget_sign(type)) : 0,
                                        static_cast<int>(H5Tget_order(type)));
   H5Tclose(type);
   H5Dclose(d);
   return name;
}

// One camera: the datasets that hold its frames, links to one dataset or copies.
struct Camera {
   TString name, type;
   std::vector<hsize_t> dims;
   // Runs parallel to addresses: a path is added only together with a new address, so a second
   // link to a dataset leaves no entry. The first path is the one that gets read.
   std::vector<TString> paths;
   std::vector<haddr_t> addresses;
   bool detector = false; // inside an NXdetector group
};

} // namespace

// Three ways are tried in turn: the path given by the user, the NeXus default plot, then a search
// of the entry. The first two return as soon as they apply; the search must end with one camera.
// OpenFrames() does the rest for each of them. A dark may also be a single 2-D frame.
bool THdf5Scan::FindFrames(const TString &path, bool dark)
{
   // The dimensions are filled in even when the rank is refused; the search below uses them to say
   // what it found instead.
   auto frameLike = [&](const TString &p, std::vector<hsize_t> *dims = nullptr) {
      if (TypeOf(fFile, p) != H5O_TYPE_DATASET)
         return false;
      const int rank = RankOf(fFile, p, dims);
      return rank == 3 || (dark && rank == 2);
   };
   if (!path.IsNull()) {
      // The rank is not tested here: OpenFrames() checks it and reports a wrong one with its own
      // message.
      const TString p = Absolute(path);
      if (TypeOf(fFile, p) != H5O_TYPE_DATASET) {
         const TString broken = BrokenLink(fFile, p, fName);
         return Fail(fName, broken.IsNull() ? "no dataset " + p : p + " is " + broken);
      }
      return OpenFrames(p, dark);
   }

   // The NeXus default chain: the entry's @default plot and its @signal.
   const TString plot = Text(fFile, fEntry, "default");
   if (!plot.IsNull()) {
      // A @default that starts with "/" is used as it stands, another is taken relative to the
      // entry: "measurement" with the signal "det" leads to <entry>/measurement/det. A signal that
      // is missing or not shaped like frames falls through to the search.
      const TString group = plot.BeginsWith("/") ? plot : fEntry + "/" + plot;
      const TString signal = Text(fFile, group, "signal");
      if (!signal.IsNull() && frameLike(group + "/" + signal)) {
         Notice("frames " + group + "/" + signal + ": the @signal of the entry's @default plot");
         return OpenFrames(group + "/" + signal, dark);
      }
   }

   // Every dataset under measurement/ and instrument/<detector>/ that could be
   // frames, as cameras: one dataset under several names, or copies of one
   // shape and type under one detector's name, are one camera.
   struct Place {
      TString path, name;
      bool detector;
   };
   std::vector<Place> places;
   for (const TString &m : Members(fFile, fEntry + "/measurement")) {
      const Ssiz_t colon = m.First(':');
      // The part before a colon is the camera's name, so "det:image" counts as "det" and can join
      // the group instrument/det. A name without a colon, or starting with one, is kept whole.
      places.push_back({fEntry + "/measurement/" + m, colon > 0 ? m(0, colon) : m, false});
   }
   for (const TString &g : Members(fFile, fEntry + "/instrument")) {
      const TString group = fEntry + "/instrument/" + g;
      const bool detector = Text(fFile, group, "NX_class") == "NXdetector";
      for (const TString &m : Members(fFile, group))
         places.push_back({group + "/" + m, g, detector});
   }
   std::vector<Camera> cameras;
   std::vector<TString> others, broken;
   // Addresses of datasets already refused for their rank.
   std::vector<haddr_t> seen;
   for (const Place &p : places) {
      if (TypeOf(fFile, p.path) != H5O_TYPE_DATASET) {
         // Groups and other objects give an empty text here and are passed over; only links that
         // lead nowhere are remembered for the messages.
         const TString b = BrokenLink(fFile, p.path, fName);
         if (!b.IsNull())
            broken.push_back(p.path + " is " + b);
         continue;
      }
      std::vector<hsize_t> dims;
      const haddr_t addr = AddressOf(fFile, p.path);
      if (!frameLike(p.path, &dims)) {
         // Two names of one dataset are listed once.
         if (dims.size() >= 2 && std::find(seen.begin(), seen.end(), addr) == seen.end())
            others.push_back(TString::Format("%s is %zu-D", p.path.Data(), dims.size()));
         seen.push_back(addr);
         continue;
      }
      const TString type = TypeName(fFile, p.path);
      Camera *same = nullptr;
      for (Camera &c : cameras) {
         const bool linked = std::find(c.addresses.begin(), c.addresses.end(), addr) != c.addresses.end();
         // Either test is enough. A link matches by address whatever its name, while a copy has
         // another address and must agree in name, shape and type. So measurement/det and
         // instrument/det/data, both 100 x 512 x 1024 of one type, are one camera; with different
         // types they are two.
         if (linked || (c.name == p.name && c.dims == dims && c.type == type))
            same = &c;
      }
      if (!same) {
         cameras.push_back({p.name, type, dims, {}, {}, false});
         // The pointer is taken after push_back(), which may move the elements. It is used only
         // within this round of the loop, so later growth does no harm.
         same = &cameras.back();
      }
      // One place inside an NXdetector is enough to mark the camera, even if its first path is
      // under measurement/.
      same->detector |= p.detector;
      if (std::find(same->addresses.begin(), same->addresses.end(), addr) == same->addresses.end()) {
         same->addresses.push_back(addr);
         same->paths.push_back(p.path);
      }
   }
   if (cameras.empty()) {
      // With no camera left, a broken link is the likelier reason, so it is reported before
      // datasets of the wrong rank.
      if (!broken.empty())
         return Fail(fName, "no frames: " + JoinNames(broken));
      return Fail(fName, "no 3-D frames dataset (points x rows x columns) under " + fEntry + "/measurement or " +
                            fEntry + "/instrument/<detector>" + (others.empty() ? "" : "; " + JoinNames(others)));
   }
   if (cameras.size() > 1) {
      // The file says which one when only one of them is an NXdetector's.
      std::vector<Camera> detectors;
      for (const Camera &c : cameras)
         if (c.detector)
            detectors.push_back(c);
      // None or several detectors leave the choice open, and the user gets the list with shapes.
      // With a camera "a" in an NXdetector and "b" only under measurement/, "a" is read and "b" is
      // named in the notice.
      if (detectors.size() != 1) {
         std::vector<TString> list;
         for (const Camera &c : cameras)
            list.push_back(c.paths[0] + " (" + Shape(c.dims) + ")");
         return Fail(fName, TString::Format("%zu cameras: %s; choose one with --frames PATH", cameras.size(),
                                            JoinNames(list).Data()));
      }
      std::vector<TString> rest;
      for (const Camera &c : cameras)
         if (!c.detector)
            rest.push_back(c.paths[0]);
      Notice("frames of the one NXdetector, " + detectors[0].name + "; not read: " + JoinNames(rest));
      cameras = detectors;
   }
   // The reference is bound only now, because the assignment above replaces the elements of the
   // list.
   const Camera &c = cameras[0];
   if (c.paths.size() > 1) {
      std::vector<TString> copies(c.paths.begin() + 1, c.paths.end());
      Notice(TString::Format("frames %s; %s hold%s copies of the same shape and type, taken as the same camera",
                             c.paths[0].Data(), JoinNames(copies).Data(), copies.size() == 1 ? "s" : ""));
   }
   // Once frames are found, broken links no longer stop the reading and are just mentioned.
   for (const TString &b : broken)
      Notice(b);
   return OpenFrames(c.paths[0], dark);
}

bool THdf5Scan::FindPlainDark()
{
   // A file without scan entries: its one 2-D or 3-D dataset, wherever it stands.
   std::vector<TString> found;
   // The callback captures nothing, so that it can be passed as a C function pointer; the list
   // travels through the data argument. Returning 0 lets the visit go on. Each object is visited
   // once, so a dataset with two hard links does not count as two.
   H5Ovisit2(
      fFile, H5_INDEX_NAME, H5_ITER_INC,
      [](hid_t loc, const char *name, const H5O_info_t *info, void *data) -> herr_t {
         if (info->type != H5O_TYPE_DATASET)
            return 0;
         const int rank = RankOf(loc, name);
         // The visited names are relative to the root group, hence the added slash.
         if (rank == 2 || rank == 3)
            static_cast<std::vector<TString> *>(data)->push_back(TString("/") + name);
         return 0;
      },
      &found, H5O_INFO_BASIC);
   // Exactly one candidate is accepted, as nothing in such a file tells which of several is the
   // dark.
   if (found.size() != 1)
      return Fail(fName, found.empty() ? TString("no scan entry and no 2-D or 3-D dataset in the file")
                                       : "no scan entry, and several 2-D or 3-D datasets (" + JoinNames(found) +
                                            "): give the dark as a file of one frame or stack");
   return OpenFrames(found[0], true);
}

// Works in a fixed order: detector group, shape, element type, then storage, since the chunk cache
// needs the frame count, the columns and the sample size. On success fData stays open for reading.
bool THdf5Scan::OpenFrames(const TString &path, bool dark)
{
   fFramesPath = path;
   // The detector's group: the frames' own, or that of measurement/<det>'s detector.
   const TString instrument = fEntry + "/instrument/";
   // The second test asks for a group between instrument/ and the dataset: .../instrument/det/data
   // gives .../instrument/det, while a dataset directly in instrument/ goes on to the search
   // below.
   if (fFramesPath.BeginsWith(instrument) && fFramesPath.Index("/", instrument.Length()) > 0)
      fDetectorGroup = fFramesPath(0, fFramesPath.Last('/'));
   else if (!fEntry.IsNull()) {
      const TString name = fFramesPath(fFramesPath.Last('/') + 1, fFramesPath.Length());
      const haddr_t addr = AddressOf(fFile, fFramesPath);
      for (const TString &g : Members(fFile, fEntry + "/instrument")) {
         for (const TString &m : Members(fFile, instrument + g))
            if (TypeOf(fFile, instrument + g + "/" + m) == H5O_TYPE_DATASET &&
                (AddressOf(fFile, instrument + g + "/" + m) == addr || g == name(0, name.First(':') > 0 ? name.First(':') : name.Length())))
               fDetectorGroup = instrument + g;
         if (!fDetectorGroup.IsNull())
            break;
      }
   }
   std::vector<hsize_t> dims;
   const int rank = RankOf(fFile, fFramesPath, &dims);
   if (rank != 3 && !(dark && rank == 2))
      return Fail(fName, TString::Format("%s is %d-D; the frames must be 3-D (points x rows x columns)",
                                         fFramesPath.Data(), rank));
   // Each extent is limited to 2^30 so that the casts to int below cannot overflow. The limit is
   // per dimension, not on their product.
   if (dims[rank - 2] > 1u << 30 || dims[rank - 1] > 1u << 30 || (rank == 3 && dims[0] > 1u << 30))
      return Fail(fName, fFramesPath + ": the frames are too large (" + Shape(dims) + ")");
   fRank = rank;
   // A 2-D dark counts as one frame. fSourceFrames keeps the number in the file, while TwoMotors()
   // later sets fFrames to the number of rocking points.
   fFrames = fSourceFrames = rank == 3 ? static_cast<int>(dims[0]) : 1;
   fRows = static_cast<int>(dims[rank - 2]);
   fColumns = static_cast<int>(dims[rank - 1]);

   fData = H5Dopen2(fFile, fFramesPath, H5P_DEFAULT);
   if (fData < 0)
      return Fail(fName, "cannot open " + fFramesPath + ": " + Error());
   hid_t type = H5Dget_type(fData);
   const H5T_class_t cls = H5Tget_class(type);
   const size_t size = H5Tget_size(type);
   // Stays false for floats, as the float rows of the table below expect.
   const bool sign = cls == H5T_INTEGER && H5Tget_sign(type) == H5T_SGN_2;
   H5Tclose(type);
   // Each row ties a stored type, with its size in bytes, to the sample kind and the memory type
   // to read into. Byte order is not compared, because HDF5 converts it on reading. 64-bit
   // integers match no row and are refused.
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
         fSample = fSourceSample = k.sample;
         // A copied type is owned by this object and has to be closed, unlike the predefined one.
         fMemType = H5Tcopy(k.mem);
         known = true;
      }
   }
   if (!known)
      return Fail(fName, fFramesPath + ": frames of a type other than 8, 16 or 32-bit integers or floats");

   // How the frames are stored, and whether every filter can be loaded.
   hid_t dcpl = H5Dget_create_plist(fData);
   // A virtual dataset is stored as its sources are: their filters must load,
   // and their chunks set the blocks (and the regrouping) as a dataset's own.
   TString virtualLayout;
   // Both stay at -1 unless a source is opened; the clean-up on every later exit relies on that.
   hid_t sourceFile = -1, source = -1;
   if (H5Pget_layout(dcpl) == H5D_VIRTUAL) {
      std::size_t count = 0;
      H5Pget_virtual_count(dcpl, &count);
      virtualLayout = TString::Format("a virtual dataset of %zu source%s", count, count == 1 ? "" : "s");
      // The first source that opens stands for all of them.
      for (std::size_t i = 0; i < count && source < 0; ++i) {
         // Called without a buffer, these functions return the length without the final null,
         // hence the added 1.
         std::vector<char> name(H5Pget_virtual_filename(dcpl, i, nullptr, 0) + 1, 0),
            object(H5Pget_virtual_dsetname(dcpl, i, nullptr, 0) + 1, 0);
         H5Pget_virtual_filename(dcpl, i, name.data(), name.size());
         H5Pget_virtual_dsetname(dcpl, i, object.data(), object.size());
         const TString path = SourceFile(fName, name.data());
         // AccessPathName() returns true when the file can not be reached.
         if (gSystem->AccessPathName(path))
            continue;
         sourceFile = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
         source = sourceFile < 0 ? -1 : H5Dopen2(sourceFile, object.data(), H5P_DEFAULT);
         // Closing the file here keeps the two handles in step: after the loop both are open or
         // both are -1.
         if (source < 0 && sourceFile >= 0) {
            H5Fclose(sourceFile);
            sourceFile = -1;
         }
      }
      H5Eclear2(H5E_DEFAULT);
      // "." names the dataset itself. The rank must agree because the chunk shape is read below
      // with fRank; otherwise the virtual dataset's own property list stays in use.
      if (source >= 0 && RankOf(source, ".") == fRank) {
         H5Pclose(dcpl);
         dcpl = H5Dget_create_plist(source);
      }
   }
   TString filters;
   for (int i = 0, n = H5Pget_nfilters(dcpl); i < n; ++i) {
      unsigned flags = 0, config = 0;
      size_t nvalues = 0;
      char given[256] = "";
      const H5Z_filter_t id = H5Pget_filter2(dcpl, i, &flags, &nvalues, nullptr, sizeof given, given, &config);
      const char *name = id == H5Z_FILTER_DEFLATE ? "gzip" : id == H5Z_FILTER_SHUFFLE ? "shuffle" : FilterName(id, given);
      // Filters are joined in the order they are applied on writing, for instance "shuffle+gzip".
      // The layout text takes short names here, the message below the long ones with the package.
      filters += (filters.IsNull() ? "" : "+") + TString(id == 32008 ? "bitshuffle" : id == 32004 ? "lz4" : name);
      if (H5Zfilter_avail(id) <= 0) {
         H5Pclose(dcpl);
         if (source >= 0)
            H5Dclose(source);
         if (sourceFile >= 0)
            H5Fclose(sourceFile);
         return Fail(fName, TString::Format("%s is compressed with HDF5 filter %d, %s, which this HDF5 cannot load",
                                            fFramesPath.Data(), static_cast<int>(id), name));
      }
   }
   if (H5Pget_layout(dcpl) == H5D_CHUNKED) {
      // Chunk extents follow the dataset's order, so rows are at fRank - 2 and columns at fRank -
      // 1 for both ranks. A 2-D dataset leaves the last element at 1.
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
      // The column chunks are rounded up. With 100 frames of 512 x 1024, 2-byte samples and chunks
      // of 1 x 64 x 256, a chunk has 32768 bytes and a band 4 chunks, so the cache gets 32768 x
      // 101 x 4 = 13238272 bytes.
      const std::size_t band = fBandRows < fRows ? bytes * (fFrames + 1) * ((fColumns + chunk[fRank - 1] - 1) / chunk[fRank - 1]) : 0;
      hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
      // The cache is capped at 512 MiB. The weight 1.0 makes HDF5 drop fully read chunks first,
      // which keeps the partly read bands.
      H5Pset_chunk_cache(dapl, 100003, std::min<std::size_t>(band, std::size_t(1) << 29), 1.0);
      // The cache settings act only when a dataset is opened, so it is closed and opened again
      // with them.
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
   if (!virtualLayout.IsNull())
      fLayout = virtualLayout + (H5Pget_layout(dcpl) == H5D_VIRTUAL ? TString("") : " in " + fLayout);
   H5Pclose(dcpl);
   if (source >= 0)
      H5Dclose(source);
   if (sourceFile >= 0)
      H5Fclose(sourceFile);
   FindInflatable();
   return true;
}

