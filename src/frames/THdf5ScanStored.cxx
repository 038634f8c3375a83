// What the file holds against what it declares, before anything is read or
// allocated: the source files of a virtual dataset, the chunks and bytes of
// the frames; and whether a row of the frames' curves fits in memory.
#include "THdf5Scan.h"

#include "FramesText.h"
#include "Hdf5Tools.h"

#include "TSystem.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace Hdf5;

namespace {

// More chunks than this are not looked at one by one.
const double kMostChunks = 4e6;

// Frames as "3", "3 to 9" or "3, 5 to 9", counted from 0 as the file counts them.
TString Ranges(const std::vector<char> &marked)
{
   // Each pass takes one whole run of marked entries. With entries 3, 5 and 6 marked, i stops at 3
   // and gives "3", then at 5, where j runs on to 6 and gives "5 to 6".
   std::vector<TString> parts;
   for (std::size_t i = 0; i < marked.size(); ++i) {
      if (!marked[i])
         continue;
      std::size_t j = i;
      while (j + 1 < marked.size() && marked[j + 1])
         ++j;
      parts.push_back(i == j ? TString::Format("%zu", i) : TString::Format("%zu to %zu", i, j));
      // The run is used up, so the loop goes on behind its last entry.
      i = j;
   }
   return JoinNames(parts);
}

// Counts the entries equal to 1, so the marks must stay 0 or 1; joining two such vectors with |=
// keeps them so.
std::size_t Count(const std::vector<char> &marked)
{
   return static_cast<std::size_t>(std::count(marked.begin(), marked.end(), 1));
}

// The frames (first dimension) of dataset `d` that its file does not hold:
// chunks never written, contiguous data never written or past the end of the
// file. False, with `why`, when it declares too many chunks to look at.
bool Unwritten(hid_t d, std::vector<char> &missing, TString &why)
{
   hid_t space = H5Dget_space(d);
   const int rank = H5Sget_simple_extent_ndims(space);
   // A scalar has rank 0. The one element of 1 then stands for its extent and keeps the products
   // below right.
   std::vector<hsize_t> dims(std::max(rank, 1), 1);
   if (rank > 0)
      H5Sget_simple_extent_dims(space, dims.data(), nullptr);
   H5Sclose(space);
   // Below three dimensions the dataset is one image and dims[0] counts its rows, so missing gets
   // a single entry. Callers must not expect it to have the length of the first dimension.
   const hsize_t frames = rank >= 3 ? dims[0] : 1;
   missing.assign(frames, 0);
   hid_t dcpl = H5Dget_create_plist(d);
   // Only contiguous and chunked storage is examined; with another layout missing stays all 0 and
   // the result is true.
   const H5D_layout_t layout = H5Pget_layout(dcpl);
   hid_t type = H5Dget_type(d);
   // The product is kept as a double because the sizes in a damaged or odd header could overflow
   // an integer.
   double declared = static_cast<double>(H5Tget_size(type));
   H5Tclose(type);
   for (hsize_t x : dims)
      declared *= static_cast<double>(x);
   bool ok = true;
   if (layout == H5D_CONTIGUOUS && declared > 0) {
      const haddr_t offset = H5Dget_offset(d);
      // This id holds a reference of its own to the file and has to be closed here; the caller's
      // id is not affected.
      hid_t file = H5Iget_file_id(d);
      hsize_t size = 0;
      H5Fget_filesize(file, &size);
      H5Fclose(file);
      if (offset == HADDR_UNDEF) {
         std::fill(missing.begin(), missing.end(), 1);
      } else if (static_cast<double>(offset) + declared > static_cast<double>(size)) {
         const double frame = declared / frames;
         // Rounded down, so a frame held in part counts as missing. With data from byte 2048,
         // frames of 1000 bytes and a file of 52548 bytes, 50500 / 1000 gives 50, and the frames
         // from 50 on are marked.
         const hsize_t held = static_cast<hsize_t>((static_cast<double>(size) - offset) / frame);
         std::fill(missing.begin() + std::min(held, frames), missing.end(), 1);
      }
   } else if (layout == H5D_CHUNKED) {
      std::vector<hsize_t> chunk(rank, 1), n(rank, 1);
      H5Pget_chunk(dcpl, rank, chunk.data());
      double expected = 1;
      for (int i = 0; i < rank; ++i) {
         // Rounded up, since the last chunk may reach over the edge: 2160 rows in chunks of 500
         // give (2160 + 499) / 500 = 5.
         n[i] = (dims[i] + chunk[i] - 1) / chunk[i];
         expected *= static_cast<double>(n[i]);
      }
      hsize_t held = 0;
      hid_t all = H5Dget_space(d);
      // With the whole extent selected this counts the chunks that have storage. When they are as
      // many as expected, nothing is missing and the walk over single chunks is spared.
      const herr_t counted = H5Dget_num_chunks(d, all, &held);
      H5Eclear2(H5E_DEFAULT);
      H5Sclose(all);
      // A chunk index that cannot be walked is damage, which reading the
      // frames reports with its cause.
      if (counted >= 0 && static_cast<double>(held) < expected) {
         // The limit matters only for a dataset with gaps, as each chunk costs one lookup.
         if (expected > kMostChunks) {
            why = TString::Format("declares %s samples in %.0f chunks and holds %llu of them", Shape(dims).Data(),
                                  expected, static_cast<unsigned long long>(held));
            ok = false;
         } else {
            // Every chunk by its place, in the order of the dimensions.
            std::vector<hsize_t> at(rank, 0), offset(rank, 0);
            for (double k = 0; k < expected; ++k) {
               // The lookup wants the position of the chunk's first element, not the chunk's
               // number: number 3 with 10 frames to a chunk is frame 30.
               for (int i = 0; i < rank; ++i)
                  offset[i] = at[i] * chunk[i];
               unsigned mask = 0;
               haddr_t addr = HADDR_UNDEF;
               hsize_t bytes = 0;
               // A chunk without storage may be reported by a successful call with an undefined
               // address, so both results count as missing.
               if (H5Dget_chunk_info_by_coord(d, offset.data(), &mask, &addr, &bytes) < 0 || addr == HADDR_UNDEF) {
                  H5Eclear2(H5E_DEFAULT);
                  // A missing chunk marks all frames it spans, even if it covers only some of
                  // their rows. A chunk at frame 30 with 10 frames marks 30 to 39, or fewer where
                  // the dataset ends earlier.
                  const hsize_t f0 = rank >= 3 ? offset[0] : 0, f1 = rank >= 3 ? std::min(frames, f0 + chunk[0]) : 1;
                  std::fill(missing.begin() + f0, missing.begin() + f1, 1);
               }
               // Counts up like an odometer, last dimension fastest: with n = {2, 3}, {0, 2} is
               // followed by {1, 0}.
               for (int i = rank - 1; i >= 0; --i) {
                  if (++at[i] < n[i])
                     break;
                  at[i] = 0;
               }
            }
         }
      }
   }
   H5Pclose(dcpl);
   return ok;
}

// The blocks of a selection along the first dimension: [first, last] pairs.
std::vector<std::pair<hsize_t, hsize_t>> Blocks(hid_t space)
{
   std::vector<std::pair<hsize_t, hsize_t>> blocks;
   const int rank = H5Sget_simple_extent_ndims(space);
   if (rank < 1)
      return blocks;
   // An irregular selection is listed block by block. Each block takes 2 * rank numbers, its first
   // corner and then its last, so for rank 3 block 1 has its first frame at index 6 and its last
   // at index 9.
   if (H5Sget_select_type(space) == H5S_SEL_HYPERSLABS && H5Sis_regular_hyperslab(space) <= 0) {
      const hssize_t n = H5Sget_select_hyper_nblocks(space);
      std::vector<hsize_t> list(2 * rank * std::max<hssize_t>(n, 0));
      if (n > 0 && H5Sget_select_hyper_blocklist(space, 0, n, list.data()) >= 0) {
         for (hssize_t b = 0; b < n; ++b)
            blocks.push_back({list[2 * rank * b], list[2 * rank * b + rank]});
         return blocks;
      }
   }
   // A regular selection follows from four numbers: start 0, stride 10, count 3 and block 5 give
   // [0, 4], [10, 14] and [20, 24]. Repeats along the other dimensions are not listed.
   if (H5Sget_select_type(space) == H5S_SEL_HYPERSLABS && H5Sis_regular_hyperslab(space) > 0) {
      std::vector<hsize_t> start(rank), stride(rank), count(rank), block(rank);
      H5Sget_regular_hyperslab(space, start.data(), stride.data(), count.data(), block.data());
      for (hsize_t c = 0; c < count[0]; ++c)
         blocks.push_back({start[0] + c * stride[0], start[0] + c * stride[0] + block[0] - 1});
      return blocks;
   }
   // Any other selection is taken by its bounding box. An empty one has no bounds, and the caller
   // gets an empty list.
   std::vector<hsize_t> first(rank), last(rank);
   if (H5Sget_select_bounds(space, first.data(), last.data()) >= 0)
      blocks.push_back({first[0], last[0]});
   H5Eclear2(H5E_DEFAULT);
   return blocks;
}

} // namespace

// On true, an empty `written` means that every frame is there; otherwise it lists the frames that
// are, counted from 0 and ascending. Losses are kept apart by cause: `gone` for sources that
// cannot be opened, `unwritten` for frames that have no data. On false, Fail has been given the
// causes.
bool THdf5Scan::CheckStored(std::vector<int> &written)
{
   written.clear();
   const std::size_t frames = fSourceFrames;
   std::vector<char> unwritten(frames, 0);
   std::map<std::string, std::vector<char>> gone; // frames of each missing source
   TString why;
   hid_t dcpl = H5Dget_create_plist(fData);
   if (H5Pget_layout(dcpl) != H5D_VIRTUAL) {
      if (!Unwritten(fData, unwritten, why)) {
         H5Pclose(dcpl);
         return Fail(fName, fFramesPath + " " + why + ": frames were never written");
      }
      // Unwritten sizes its result by the dataset, and the loops below index it up to `frames`.
      unwritten.resize(frames, 0);
   } else {
      // Every source of the virtual dataset, and in it every frame it maps.
      std::vector<char> covered(frames, 0);
      std::size_t count = 0;
      H5Pget_virtual_count(dcpl, &count);
      for (std::size_t i = 0; i < count; ++i) {
         // The first call only asks for the length, which leaves out the terminating null, hence
         // the + 1.
         std::vector<char> name(H5Pget_virtual_filename(dcpl, i, nullptr, 0) + 1, 0),
            object(H5Pget_virtual_dsetname(dcpl, i, nullptr, 0) + 1, 0);
         H5Pget_virtual_filename(dcpl, i, name.data(), name.size());
         H5Pget_virtual_dsetname(dcpl, i, object.data(), object.size());
         hid_t vspace = H5Pget_virtual_vspace(dcpl, i), sspace = H5Pget_virtual_srcspace(dcpl, i);
         // Block b of the source feeds block b of the virtual dataset, so the two lists are walked
         // in step.
         std::vector<std::pair<hsize_t, hsize_t>> vb = Blocks(vspace), sb = Blocks(sspace);
         H5Sclose(vspace);
         H5Sclose(sspace);
         if (vb.size() != sb.size() || vb.empty()) { // taken as one block each
            vb = {{vb.empty() ? 0 : vb.front().first, vb.empty() ? frames - 1 : vb.back().second}};
            sb = {{sb.empty() ? 0 : sb.front().first, sb.empty() ? frames - 1 : sb.back().second}};
         }
         const TString source = SourceFile(fName, name.data());
         std::vector<char> held; // the source's frames that it does not hold
         hsize_t length = 0;
         // AccessPathName returns false when the path can be reached, hence the negation.
         bool there = !gSystem->AccessPathName(source);
         if (there) {
            hid_t file = H5Fopen(source, H5F_ACC_RDONLY, H5P_DEFAULT);
            hid_t d = file < 0 ? -1 : H5Dopen2(file, object.data(), H5P_DEFAULT);
            there = d >= 0;
            if (there) {
               hid_t space = H5Dget_space(d);
               // A source with more than 8 dimensions, or none, leaves the length at 0, so all its
               // mapped frames count as unwritten.
               hsize_t dims[8] = {0};
               if (H5Sget_simple_extent_ndims(space) <= 8)
                  H5Sget_simple_extent_dims(space, dims, nullptr);
               length = dims[0];
               H5Sclose(space);
               // A source with too many chunks to look at counts as holding none of its frames.
               if (!Unwritten(d, held, why))
                  held.assign(length, 1);
               H5Dclose(d);
            }
            if (file >= 0)
               H5Fclose(file);
            H5Eclear2(H5E_DEFAULT);
         }
         // Asked again because `there` is also false when the file exists but it or its dataset
         // does not open.
         const TString where = gSystem->AccessPathName(source)
                                  ? source + ", which is missing"
                                  : source + ":" + object.data() + ", which cannot be read";
         // Keyed by the text, so that several mappings of one source share one line of the
         // message. A source that opens gets an entry too; its marks stay 0 and it is passed over
         // below.
         std::vector<char> &lost = gone[where.Data()];
         lost.resize(frames, 0);
         for (std::size_t b = 0; b < vb.size(); ++b) {
            for (hsize_t s = sb[b].first; s <= sb[b].second; ++s) {
               // Source [0, 99] mapped to [100, 199] takes source frame 42 to frame 142.
               const hsize_t v = vb[b].first + (s - sb[b].first);
               if (v >= frames || v > vb[b].second)
                  break;
               covered[v] = 1;
               if (!there)
                  lost[v] = 1;
               else if (s >= length || (s < held.size() && held[s]))
                  unwritten[v] = 1;
            }
         }
      }
      // A frame that no mapping reaches would be read as the fill value without an error, so it
      // counts as unwritten.
      for (std::size_t v = 0; v < frames; ++v)
         if (!covered[v])
            unwritten[v] = 1;
   }
   H5Pclose(dcpl);

   std::vector<char> all = unwritten;
   std::vector<TString> reasons;
   for (auto &g : gone) {
      if (!Count(g.second))
         continue;
      reasons.push_back("frames " + Ranges(g.second) + " come from " + g.first.c_str());
      for (std::size_t v = 0; v < frames; ++v)
         all[v] |= g.second[v];
   }
   if (Count(unwritten))
      reasons.push_back("frames " + Ranges(unwritten) + " of " + fFramesPath + " were never written");
   if (reasons.empty())
      return true;
   // Counted from the union of both kinds of loss, as a frame may be marked in more than one
   // vector.
   const std::size_t left = frames - Count(all);
   // The option is suggested only where it would help: not when it is already set, for a single
   // image, or when no frame is left.
   if (!fWrittenOnly || fFrames <= 1 || left == 0)
      return Fail(fName, JoinNames(reasons) +
                            (fWrittenOnly || fFrames <= 1 || left == 0 ? TString("")
                                                          : TString::Format(" (%zu of %zu frames are there: analyse "
                                                                            "them alone with --written-only)",
                                                                            left, frames)));
   for (std::size_t v = 0; v < frames; ++v)
      if (!all[v])
         written.push_back(static_cast<int>(v));
   Notice(TString::Format("the %zu frames that are there of %zu are analysed (--written-only): ", left, frames) +
          JoinNames(reasons));
   return true;
}

// Each sample of the row counts 48 bytes plus its own size. For 3600 frames, 2048 columns and
// samples of 2 bytes that is 3600 * 2048 * 50 bytes, and with the small term per column about
// 0.369 GB.
bool THdf5Scan::CheckMemory()
{
   // One row of curves must fit, with its blocks in flight (as the fit holds them).
   const double row = static_cast<double>(fFrames) * fColumns * (3 * 8 * 2 + GetSampleSize()) + 3.0 * fColumns * 65;
   // All physical memory is the fallback for a system without /proc/meminfo or without its
   // MemAvailable line.
   double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
   std::ifstream info("/proc/meminfo");
   std::string key;
   double kb = 0;
   // The rest of a line is skipped except after MemAvailable. There the next key read is the unit
   // "kB", no number follows it, and the loop ends with the memory set.
   while (info >> key >> kb)
      if (key == "MemAvailable:")
         memory = kb * 1024;
      else
         info.ignore(256, '\n');
   rlimit limit;
   // A limit on the address space can be lower than the free memory, and allocations would fail at
   // it first.
   if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      memory = std::min(memory, static_cast<double>(limit.rlim_cur));
   if (row > memory)
      return Fail(fName, TString::Format("one image row of curves of %d frames x %d columns takes %.3g GB, more than "
                                         "the %.3g GB of memory available",
                                         fFrames, fColumns, row / 1e9, memory / 1e9));
   return true;
}
