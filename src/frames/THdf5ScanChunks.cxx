// Reads of frames stored in chunks compressed with deflate alone: HDF5 reads
// the chunks raw (H5Dread_chunk) on the calling thread, and libdeflate
// inflates them (the zlib streams HDF5's deflate filter writes) and copies
// their part of the selection on several threads. HDF5 runs one call at a
// time (a thread-safe build through one global lock, as Debian's, or none at
// all), so its calls stay on the reading thread and its filters never run on
// the others. A chunk not stored, stored with a filter skipped, or that does
// not inflate to its full size sends the whole read through H5Dread, which
// reads it as HDF5 always does, or says what is wrong with it.
#include "THdf5Scan.h"

#include "Hdf5Tools.h"

#include <hdf5.h>
#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace {

// Decoded chunks kept for the next reads, at most: the rows of a noise sample
// or of a block that ends inside a band leave the rest of that band here.
const std::size_t kKeptBytes = std::size_t(256) << 20;
// Raw chunks read before they are inflated, at most (and at least one): so
// many bytes, so many chunks for each thread.
const std::size_t kRawBytes = std::size_t(8) << 20;
const std::size_t kBatch = 16;

struct TPiece {
   std::int64_t key;      // the chunk's place in the dataset's grid of chunks
   hsize_t offset[3];     // its first element (frame, row, column)
   std::vector<unsigned char> raw;
   const unsigned char *decoded = nullptr; // kept from an earlier read, else inflated into `own`
   std::vector<unsigned char> own;
   bool whole = false;    // the read takes all of the chunk
   char *direct = nullptr; // where the chunk lies in the output as it is, when it does
   bool inflated = false;
};

} // namespace

void THdf5Scan::FindInflatable()
{
   fInflatable = false;
   fKept.clear();
   fKeptOrder.clear();
   if (fData < 0 || fMemType < 0)
      return;
   hid_t dcpl = H5Dget_create_plist(fData);
   bool ok = dcpl >= 0 && H5Pget_layout(dcpl) == H5D_CHUNKED && H5Pget_nfilters(dcpl) == 1;
   if (ok) {
      unsigned flags = 0, config = 0;
      std::size_t nvalues = 0;
      ok = H5Pget_filter2(dcpl, 0, &flags, &nvalues, nullptr, 0, nullptr, &config) == H5Z_FILTER_DEFLATE;
   }
   hsize_t chunk[3] = {1, 1, 1};
   if (ok)
      ok = H5Pget_chunk(dcpl, fRank, chunk) == fRank;
   if (dcpl >= 0)
      H5Pclose(dcpl);
   // The stored type must be the type read: no conversion on the way.
   hid_t type = H5Dget_type(fData);
   ok = ok && type >= 0 && H5Tequal(type, fMemType) > 0;
   if (type >= 0)
      H5Tclose(type);
   H5Eclear2(H5E_DEFAULT);
   if (!ok)
      return;
   const int lead = 3 - fRank; // a single frame: one frame a chunk
   for (int d = 0; d < fRank; ++d)
      fChunkShape[lead + d] = static_cast<std::int64_t>(chunk[d]);
   fStoredShape[0] = fSourceFrames;
   fStoredShape[1] = fRows;
   fStoredShape[2] = fColumns;
   fInflatable = true;
}

bool THdf5Scan::ReadChunks(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out)
{
   const std::int64_t lo[3] = {frame0, row0, col0}, n[3] = {nframes, nrows, ncols};
   if (nframes <= 0 || nrows <= 0 || ncols <= 0)
      return false;
   const std::int64_t *c = fChunkShape;
   std::int64_t first[3], last[3], grid[3];
   for (int d = 0; d < 3; ++d) {
      first[d] = lo[d] / c[d];
      last[d] = (lo[d] + n[d] - 1) / c[d];
      grid[d] = (fStoredShape[d] + c[d] - 1) / c[d];
   }
   const std::size_t size = SourceSampleSize(); // frames summed over a second motor are read as stored
   const std::size_t chunkBytes = static_cast<std::size_t>(c[0] * c[1] * c[2]) * size;

   // Chunks of bands taken in part are kept for the reads of the rest (below);
   // chunks of whole frames are read in part only for a region, once.
   const bool bands = c[1] < fStoredShape[1];
   std::vector<TPiece> pieces;
   pieces.reserve((last[0] - first[0] + 1) * (last[1] - first[1] + 1) * (last[2] - first[2] + 1));
   for (std::int64_t i = first[0]; i <= last[0]; ++i)
      for (std::int64_t j = first[1]; j <= last[1]; ++j)
         for (std::int64_t k = first[2]; k <= last[2]; ++k) {
            TPiece p;
            p.key = (i * grid[1] + j) * grid[2] + k;
            const std::int64_t at[3] = {i * c[0], j * c[1], k * c[2]};
            p.whole = true;
            bool inside = true;
            for (int d = 0; d < 3; ++d) {
               p.offset[d] = static_cast<hsize_t>(at[d]);
               const std::int64_t end = std::min(at[d] + c[d], fStoredShape[d]);
               p.whole = p.whole && lo[d] <= at[d] && lo[d] + n[d] >= end;
               inside = inside && at[d] + c[d] <= fStoredShape[d];
            }
            // A chunk of all the columns read, of one frame or of all the rows
            // read, is one run of the output: it is inflated in place.
            if (p.whole && inside && c[2] == n[2] && (c[0] == 1 || c[1] == n[1]))
               p.direct = static_cast<char *>(out) + ((at[0] - lo[0]) * n[1] + (at[1] - lo[1])) * n[2] * size;
            auto kept = fKept.find(p.key);
            if (kept != fKept.end())
               p.decoded = kept->second.data();
            pieces.push_back(std::move(p));
         }

   // A batch of raw chunks at a time, read on this thread (every HDF5 call
   // stays here), then inflated and copied on threads, each piece into its own
   // part of `out`.
   std::atomic<std::size_t> next(0);
   std::size_t end = 0;
   std::atomic<bool> failed(false);
   char *to = static_cast<char *>(out);
   auto work = [&] {
      libdeflate_decompressor *inflater = nullptr;
      for (std::size_t i = next++; i < end && !failed; i = next++) {
         TPiece &p = pieces[i];
         if (!p.decoded) {
            if (!inflater)
               inflater = libdeflate_alloc_decompressor();
            std::size_t got = 0;
            void *into = p.direct;
            if (!into) {
               try {
                  p.own.resize(chunkBytes);
               } catch (const std::bad_alloc &) {
                  failed = true;
                  break;
               }
               into = p.own.data();
            }
            if (!inflater ||
                libdeflate_zlib_decompress(inflater, p.raw.data(), p.raw.size(), into, chunkBytes, &got) !=
                   LIBDEFLATE_SUCCESS ||
                got != chunkBytes) {
               failed = true;
               break;
            }
            p.inflated = true;
            std::vector<unsigned char>().swap(p.raw);
            if (p.direct)
               continue;
            p.decoded = p.own.data();
         }
         std::int64_t a[3], b[3];
         for (int d = 0; d < 3; ++d) {
            a[d] = std::max<std::int64_t>(lo[d], p.offset[d]);
            b[d] = std::min<std::int64_t>(lo[d] + n[d], p.offset[d] + c[d]);
         }
         const std::size_t line = static_cast<std::size_t>(b[2] - a[2]) * size;
         for (std::int64_t f = a[0]; f < b[0]; ++f)
            for (std::int64_t r = a[1]; r < b[1]; ++r) {
               const std::size_t from = ((f - p.offset[0]) * c[1] + (r - p.offset[1])) * c[2] + (a[2] - p.offset[2]);
               const std::size_t into = ((f - lo[0]) * n[1] + (r - lo[1])) * n[2] + (a[2] - lo[2]);
               std::memcpy(to + into * size, p.decoded + from * size, line);
            }
         if (p.whole || !bands)
            std::vector<unsigned char>().swap(p.own);
      }
      if (inflater)
         libdeflate_free_decompressor(inflater);
   };
   const unsigned cores =
      fThreads > 0 ? static_cast<unsigned>(fThreads) : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
   for (std::size_t begin = 0; begin < pieces.size(); begin = end) {
      std::size_t raw = 0;
      for (end = begin; end < pieces.size() && (end == begin || (raw < kRawBytes && end - begin < kBatch * cores));
           ++end) {
         TPiece &p = pieces[end];
         if (p.decoded)
            continue;
         const hsize_t *offset = p.offset + (3 - fRank);
         hsize_t stored = 0;
         std::uint32_t skipped = 0;
         if (H5Dget_chunk_storage_size(fData, offset, &stored) < 0 || stored == 0) {
            H5Eclear2(H5E_DEFAULT);
            return false;
         }
         p.raw.resize(stored);
         if (H5Dread_chunk(fData, H5P_DEFAULT, offset, &skipped, p.raw.data()) < 0 || skipped != 0) {
            H5Eclear2(H5E_DEFAULT);
            return false;
         }
         raw += stored;
      }
      next = begin;
      const std::size_t helpers = std::min<std::size_t>(cores, end - begin) - 1;
      std::vector<std::thread> threads;
      for (std::size_t t = 0; t < helpers; ++t) {
         try {
            threads.emplace_back(work);
         } catch (const std::system_error &) {
            break; // fewer threads, the same work
         }
      }
      work();
      for (std::thread &t : threads)
         t.join();
      if (failed)
         return false;
   }
   fInflated += static_cast<long>(
      std::count_if(pieces.begin(), pieces.end(), [](const TPiece &p) { return p.inflated; }));

   // Chunks taken whole are done with; those kept stay for two bands of every
   // frame at most, the oldest let go first.
   const std::size_t keep = std::min<std::size_t>(kKeptBytes, 2 * chunkBytes * grid[0] * grid[2]);
   for (TPiece &p : pieces) {
      auto kept = fKept.find(p.key);
      if (p.whole) {
         if (kept != fKept.end()) {
            fKept.erase(kept);
            fKeptOrder.erase(std::find(fKeptOrder.begin(), fKeptOrder.end(), p.key));
         }
      } else if (bands && kept == fKept.end() && !p.own.empty()) {
         fKept.emplace(p.key, std::move(p.own));
         fKeptOrder.push_back(p.key);
      }
   }
   while (!fKeptOrder.empty() && fKeptOrder.size() * chunkBytes > keep) {
      fKept.erase(fKeptOrder.front());
      fKeptOrder.erase(fKeptOrder.begin());
   }
   return true;
}
