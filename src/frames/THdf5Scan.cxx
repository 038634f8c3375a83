/*
 * Opens one scan of an HDF5 file and hands out blocks of rows and columns of all its frames. Open
 * settles the entry, the frames, which of them were written and the motors, in that order, since
 * later steps rest on fields set by earlier ones. Prepare, called after Open, may copy a region
 * into a scratch file; Read serves requests inside that region from there and sends others to the
 * dataset. On that way ReadFrames turns frames of the scan into stored frames through fGroups, and
 * ReadHyperslab fetches them, by inflating chunks or by H5Dread.
 */
#include "THdf5Scan.h"

#include "FramesText.h"
#include "Hdf5Tools.h"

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

using namespace Hdf5;

namespace {

// Adds stored samples of type T to the sums `out`.
template <typename T>
void AddTo(const void *data, std::size_t n, double *out)
{
   const T *in = static_cast<const T *>(data);
   for (std::size_t i = 0; i < n; ++i)
      out[i] += static_cast<double>(in[i]);
}

// The stored type is known only at run time; it is looked up once per call, outside the loop over
// the samples.
void Add(TFrameStack::ESample s, const void *data, std::size_t n, double *out)
{
   switch (s) {
   case TFrameStack::kUInt8: AddTo<std::uint8_t>(data, n, out); break;
   case TFrameStack::kUInt16: AddTo<std::uint16_t>(data, n, out); break;
   case TFrameStack::kUInt32: AddTo<std::uint32_t>(data, n, out); break;
   case TFrameStack::kInt8: AddTo<std::int8_t>(data, n, out); break;
   case TFrameStack::kInt16: AddTo<std::int16_t>(data, n, out); break;
   case TFrameStack::kInt32: AddTo<std::int32_t>(data, n, out); break;
   case TFrameStack::kFloat: AddTo<float>(data, n, out); break;
   case TFrameStack::kDouble: AddTo<double>(data, n, out); break;
   }
}

} // namespace

void THdf5Scan::FindPlugins()
{
   // HDF5's plugin search path belongs to the whole process, so it is extended once, however many
   // scans are opened and on whichever threads.
   static std::once_flag once;
   std::call_once(once, [] {
      Quiet();
      if (std::getenv("HDF5_PLUGIN_PATH"))
         return; // the user's choice
      // Debian keeps the plugins in hdf5/serial/plugins beside the library itself.
      std::vector<TString> folders;
      Dl_info info;
      // H5open lies in the HDF5 library, so its address tells which file was loaded:
      // /opt/lib/libhdf5.so leads to /opt/lib/hdf5/serial/plugins.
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
         // AccessPathName returns true when a path can not be reached. The two candidate folders
         // may be the same one; since `known` grows with each folder added, it still goes in once.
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
   // -1 marks an id never opened, so a scan whose Open stopped halfway closes just what it holds.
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
   // "/12.1" gives n = "12" and k = "1", hence 12; a name without a dot, or with letters on either
   // side of it, gives -1. Nine digits at most keep the number within an int.
   const TString e = fEntry(1, fEntry.Length());
   const Ssiz_t dot = e.First('.');
   if (dot <= 0)
      return -1;
   const TString n = e(0, dot), k = e(dot + 1, e.Length());
   return n.IsDigit() && k.IsDigit() && n.Length() <= 9 ? n.Atoi() : -1;
}

bool THdf5Scan::Open(const TString &file, int scan, const TString &frames, const TString &motor, bool dark)
{
   // A negative number becomes an empty name, which FindEntry takes as no choice made; 3 becomes
   // "3" and so entry /3.1.
   return Open(file, scan < 0 ? TString() : TString::Format("%d", scan), frames, motor, dark);
}

bool THdf5Scan::Open(const TString &file, const TString &scan, const TString &frames, const TString &motor, bool dark)
{
   FindPlugins();
   fName = file;
   if (gSystem->AccessPathName(file))
      return Fail(file, "no such file");
   // 0 means another format, a negative value that the test itself failed; both end here.
   if (H5Fis_hdf5(file) <= 0)
      return Fail(file, "not an HDF5 file");
   fFile = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT);
   if (fFile < 0)
      return Fail(file, "cannot be opened as HDF5 (truncated or corrupt: " + Error() + ")");
   if (!FindEntry(scan, dark))
      return false;
   // The entry can be empty only for a dark, as FindEntry fails otherwise.
   if (fEntry.IsNull() ? !FindPlainDark() : !FindFrames(frames, dark))
      return false;
   std::vector<int> written;
   if (!CheckStored(written))
      return false;
   // A dark is complete here: it needs neither title nor positions, but its size is still checked.
   if (dark)
      return CheckMemory();
   if (fFrames == 0)
      return Fail(file, "the scan holds no frames");
   // The result is not looked at: a scan without a title can still be read, and ReadTitle has left
   // a notice.
   ReadTitle();
   if (!TwoMotors(motor, written) || !CheckMemory())
      return false;
   // With another motor set in fOther, the search for a single motor is skipped, and so is the
   // selection of written frames below.
   if (fOther.IsNull() && !FindMotor(motor))
      return false;
   if (fOther.IsNull() && !written.empty()) {
      // The written frames alone, at their own positions.
      std::vector<double> positions;
      for (int f : written)
         if (f < static_cast<int>(fPositions.size()))
            positions.push_back(fPositions[f]);
      fPositions = positions;
      fGroups.clear();
      // With stored frames 0, 1 and 3 written, fGroups becomes {0}, {1}, {3} and fFrames 3, so
      // frame 2 of the scan is read from stored frame 3.
      for (int f : written)
         fGroups.push_back({f});
      fFrames = static_cast<int>(written.size());
   }
   return true;
}

bool THdf5Scan::FindEntry(const TString &scan, bool dark)
{
   std::vector<TString> entries;
   for (const TString &m : Members(fFile, "/"))
      if (TypeOf(fFile, "/" + m) == H5O_TYPE_GROUP)
         entries.push_back("/" + m);
   if (!scan.IsNull()) {
      // "12" means /12.1, while "12.2" is taken as it stands.
      fEntry = "/" + scan + (scan.Contains(".") ? "" : ".1");
      if (std::find(entries.begin(), entries.end(), fEntry) == entries.end())
         return Fail(fName, "no scan entry " + fEntry + (entries.empty() ? " (the file has none)" : " (entries: " + JoinNames(entries) + ")"));
      return true;
   }
   if (entries.size() == 1) {
      fEntry = entries[0];
      return true;
   }
   if (entries.empty()) {
      if (dark)
         return true; // a plain file: its one dataset
      return Fail(fName, "no scan entry in the file");
   }
   // NeXus: the file's @default names its entry to show.
   const TString named = Text(fFile, "/", "default");
   if (!named.IsNull()) {
      // The default may be written with or without its leading slash. One that names no entry of
      // the file is passed over, and the user is asked to choose.
      const TString e = named.BeginsWith("/") ? named : "/" + named;
      if (std::find(entries.begin(), entries.end(), e) != entries.end()) {
         fEntry = e;
         Notice(TString::Format("%zu scan entries; the file's @default names %s, which is read (choose another with "
                                "--scan N.k)",
                                entries.size(), e.Data()));
         return true;
      }
   }
   return Fail(fName, TString::Format("%zu scan entries (%s): choose one with --scan N or N.k", entries.size(),
                                      JoinNames(entries).Data()));
}

bool THdf5Scan::ReadTitle()
{
   const TString path = fEntry + "/title";
   TString why;
   // On failure the title is emptied and the reason kept in fTitleProblem as well as in the
   // notices. A title of blanks alone also returns false, but without a notice.
   if (!ReadText(fFile, path, "", fTitle, &why)) {
      fTitle = "";
      fTitleProblem = "the title " + path + " " + (why == "not there" ? TString("is not there") : "cannot be read (" + why + ")");
      Notice(fTitleProblem + ": no motor, number of points or count time is taken from it");
      return false;
   }
   fTitle = fTitle.Strip(TString::kBoth);
   return !fTitle.IsNull();
}

bool THdf5Scan::ReadHyperslab(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out)
{
   // A false from ReadChunks is no error yet: the same selection is read again by H5Dread, which
   // overwrites whatever the threads had already put into `out`.
   if (InflatesChunks() && ReadChunks(frame0, nframes, row0, nrows, col0, ncols, out))
      return true;
   hsize_t start[3] = {hsize_t(frame0), hsize_t(row0), hsize_t(col0)},
           count[3] = {hsize_t(nframes), hsize_t(nrows), hsize_t(ncols)};
   // A dataset of rank 2 has no frame axis, so both arrays are entered one element further on: {0,
   // 10, 5} is passed as {10, 5}.
   hsize_t *s = fRank == 3 ? start : start + 1, *c = fRank == 3 ? count : count + 1;
   hid_t file = H5Dget_space(fData);
   // The memory space is just as large as the selection, so the samples arrive in `out` without
   // gaps.
   hid_t mem = H5Screate_simple(fRank, c, nullptr);
   H5Sselect_hyperslab(file, H5S_SELECT_SET, s, nullptr, c, nullptr);
   const herr_t rc = H5Dread(fData, fMemType, mem, file, H5P_DEFAULT, out);
   // The cause, before the calls below clear the error stack.
   if (rc < 0)
      fReadError = Error();
   H5Sclose(mem);
   H5Sclose(file);
   return rc >= 0;
}

bool THdf5Scan::ReadFrames(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out)
{
   if (fGroups.empty())
      return ReadHyperslab(frame0, nframes, row0, nrows, col0, ncols, out);
   const std::size_t area = static_cast<std::size_t>(nrows) * ncols;
   const bool sum = fSample != fSourceSample;
   char *to = static_cast<char *>(out);
   for (int f = frame0; f < frame0 + nframes; ++f) {
      const std::vector<int> &g = fGroups[f];
      if (!sum) {
         // Frames stored one after the other go in one read.
         int last = f;
         // With groups {5}, {6}, {9} the first read takes stored frames 5 and 6 together; f then
         // moves to the last frame covered, and the next read starts at 9.
         while (last + 1 < frame0 + nframes && fGroups[last + 1][0] == fGroups[last][0] + 1)
            ++last;
         if (!ReadHyperslab(g[0], last - f + 1, row0, nrows, col0, ncols,
                            to + (f - frame0) * area * GetSampleSize()))
            return false;
         f = last;
         continue;
      }
      double *acc = reinterpret_cast<double *>(to) + (f - frame0) * area;
      // Add only adds, so the caller's buffer must start from zero.
      std::fill(acc, acc + area, 0.0);
      // Runs of stored frames, at most 16 at a time.
      for (std::size_t i = 0; i < g.size();) {
         std::size_t n = 1;
         // A group 3, 4, 5, 9 takes two reads, of three frames and of one. The limit on a run
         // bounds fSourceBuffer, however many steps are summed.
         while (i + n < g.size() && n < 16 && g[i + n] == g[i] + static_cast<int>(n))
            ++n;
         fSourceBuffer.resize(n * area * SourceSampleSize());
         if (!ReadHyperslab(g[i], static_cast<int>(n), row0, nrows, col0, ncols, fSourceBuffer.data()))
            return false;
         for (std::size_t k = 0; k < n; ++k)
            Add(fSourceSample, fSourceBuffer.data() + k * area * SourceSampleSize(), area, acc);
         i += n;
      }
   }
   return true;
}

bool THdf5Scan::Prepare(int row0, int nrows, int col0, int ncols, int blockRows, const TString &folder,
                        const Progress &progress)
{
   // A region copied earlier is dropped first, or Read could go on answering from it.
   fScratch.Close();
   // A region read in a single block unpacks each chunk once anyway, so a copy would gain nothing.
   if (!Regroups() || blockRows >= nrows)
      return true;
   Quiet();
   const std::int64_t bytes = static_cast<std::int64_t>(fFrames) * nrows * ncols * GetSampleSize();
   if (!fScratch.Open(folder, bytes))
      return Fail(fName, "no room to regroup the frames: " + fScratch.GetError());
   fRegionRow0 = row0;
   fRegionRows = nrows;
   fRegionCol0 = col0;
   fRegionCols = ncols;
   // Frames go in groups of whole chunks, two groups at a time: while HDF5
   // unpacks one, a thread of its own writes the other out.
   const std::size_t line = static_cast<std::size_t>(ncols) * GetSampleSize();
   const std::size_t frame = line * nrows;
   // With 64 MB and frames of 8 MB, half the memory holds 4 frames: chunks of 1 frame give groups
   // of 4, chunks of 3 frames groups of 3. A chunk larger than that half still makes a group, so
   // the memory set can be exceeded.
   int group = static_cast<int>(std::max<std::size_t>(1, fRegroupMemory / 2 / frame / fChunkFrames)) * fChunkFrames;
   group = std::min(group, fFrames);
   std::vector<char> buffers[2];
   for (std::vector<char> &b : buffers)
      b.resize(frame * group);
   // Shared with the writer thread without a lock: this thread looks at it only after a join.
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
   // The buffers alternate: while one is filled, the writer may still be emptying the other. The
   // join below comes before the next writer starts, so a buffer is free again when its turn to be
   // filled comes.
   for (int f0 = 0; f0 < fFrames && read; f0 += group, cur ^= 1) {
      // The last group may be shorter: 10 frames in groups of 4 go as 4, 4 and 2.
      const int n = std::min(group, fFrames - f0);
      read = ReadFrames(f0, n, row0, nrows, col0, ncols, buffers[cur].data());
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
                                     fFramesPath.Data(), fReadError.Data()));
   }
   // The last group is still being written when the loop ends. The thread uses the buffers and
   // `written`, so it must finish before either is looked at or destroyed.
   if (writer.joinable())
      writer.join();
   if (!written)
      Fail(fName, "no room to regroup the frames: " + fScratch.GetError());
   if (!read || !written) {
      // Closing makes IsRegrouped() false, so that no Read takes rows from a copy left incomplete.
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
   // All three are in bytes. For a region of columns 100 to 299 and a request for 150 to 199 in
   // 2-byte samples, a line of 400 bytes splits into 100, 100 and 200.
   const std::size_t left = (col0 - fRegionCol0) * size, asked = ncols * size, right = line - left - asked;
   // Both margins land in the same memory, since their contents are dropped; the wider one sets
   // its size.
   fScratchRow.resize(std::max(left, right));
   std::vector<TScratchFile::TPiece> pieces;
   char *to = static_cast<char *>(out);
   for (int r = 0; r < nrows; ++r) {
      pieces.clear();
      // A row's lines for all frames lie together in the file, so one read covers them; the pieces
      // scatter it to places in `out` that are a whole frame of the request apart.
      for (int f = 0; f < fFrames; ++f) {
         pieces.push_back({fScratchRow.data(), left});
         pieces.push_back({to + ((static_cast<std::size_t>(f) * nrows + r) * ncols) * size, asked});
         pieces.push_back({fScratchRow.data(), right});
      }
      // Rows are counted from the region's first row, not from the top of the image.
      const std::int64_t at = static_cast<std::int64_t>(row0 + r - fRegionRow0) * fFrames * line;
      if (!fScratch.Read(pieces, at))
         return Fail(fName, "reading the regrouped frames failed: " + fScratch.GetError());
   }
   return true;
}

bool THdf5Scan::Read(int row0, int nrows, int col0, int ncols, void *out)
{
   Quiet(); // HDF5's printing is set per thread, and blocks are read on a thread of their own
   // The request must lie wholly inside the region; one that reaches beyond it on any side is read
   // entirely from the dataset.
   if (fScratch.IsOpen() && row0 >= fRegionRow0 && row0 + nrows <= fRegionRow0 + fRegionRows &&
       col0 >= fRegionCol0 && col0 + ncols <= fRegionCol0 + fRegionCols)
      return ReadRegrouped(row0, nrows, col0, ncols, out);
   if (!ReadFrames(0, fFrames, row0, nrows, col0, ncols, out))
      return Fail(fName, TString::Format("cannot read rows %d to %d of %s (truncated or corrupt: %s)", row0,
                                         row0 + nrows - 1, fFramesPath.Data(), fReadError.Data()));
   return true;
}
