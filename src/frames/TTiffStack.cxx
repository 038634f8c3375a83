/*
 * Reads rectangular regions of equal-sized frames out of TIFF files. Open() walks through every
 * page of every file first, checks it, and records its file and directory offset in fPages, so
 * that a frame number leads straight to a page. Read() then takes the frames in turn: ReadPage()
 * has Select() bring up the right file and page, decodes the strips or tiles that touch the region
 * and copies the wanted part out. Open() must have succeeded before Read(). The one open handle
 * and the decode buffer are shared by all reads of an object, so these must not overlap.
 */
#include "TTiffStack.h"

#include "TSystem.h"

#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include <sys/stat.h>

namespace {

// libtiff's messages are kept, not printed: the last one explains a failure.
thread_local TString gLastTiffError;

// Called by libtiff in the thread where the error arose, which is why the text is kept per thread.
// Text beyond the buffer is cut off by vsnprintf, and a null module leaves out the prefix.
void KeepError(const char *module, const char *format, va_list args)
{
   char text[1024];
   std::vsnprintf(text, sizeof text, format, args);
   gLastTiffError = module ? TString(module) + ": " + text : TString(text);
}

void Ignore(const char *, const char *, va_list) {}

// The handlers are global to libtiff, so they are installed once for the whole process, however
// many stacks are opened and from whichever threads.
void Quiet()
{
   static std::once_flag once;
   std::call_once(once, [] {
      TIFFSetErrorHandler(KeepError);
      TIFFSetWarningHandler(Ignore);
   });
}

// Hands out the kept message and clears it, so that a later failure without a message of its own
// is not explained by an old one.
TString LastError()
{
   TString e = gLastTiffError;
   gLastTiffError = "";
   return e.IsNull() ? TString("unreadable data") : e;
}

struct Format {
   int width = 0, height = 0;
   TFrameStack::ESample sample = TFrameStack::kUInt16;
};

// The frame format of the current page; false (with `why`) when it is none we read.
bool PageFormat(TIFF *t, Format &f, TString &why)
{
   uint32_t w = 0, h = 0;
   uint16_t bits = 1, format = SAMPLEFORMAT_UINT, spp = 1;
   TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
   TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
   // The defaulted getters fill in what TIFF prescribes for absent tags. A page without
   // BitsPerSample thus counts as 1-bit and is refused below.
   TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
   TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
   TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
   // The upper limit also keeps both sizes within an int, to which they are cast below.
   if (w == 0 || h == 0 || w > (1u << 30) || h > (1u << 30)) {
      why = "a page without a valid size";
      return false;
   }
   if (spp != 1) {
      why = TString::Format("%u samples per pixel; frames have one", spp);
      return false;
   }
   f.width = static_cast<int>(w);
   f.height = static_cast<int>(h);
   using S = TFrameStack;
   if (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64))
      f.sample = bits == 32 ? S::kFloat : S::kDouble;
   else if ((format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_INT) && (bits == 8 || bits == 16 || bits == 32)) {
      const bool sign = format == SAMPLEFORMAT_INT;
      f.sample = bits == 8 ? (sign ? S::kInt8 : S::kUInt8) : bits == 16 ? (sign ? S::kInt16 : S::kUInt16)
                                                                        : (sign ? S::kInt32 : S::kUInt32);
   } else {
      why = TString::Format("%u-bit samples of format %u; frames are 8, 16 or 32-bit integers or floats", bits, format);
      return false;
   }
   return true;
}

// Names compared with their runs of digits taken as numbers.
bool NumberedLess(const TString &a, const TString &b)
{
   const char *p = a.Data(), *q = b.Data();
   while (*p && *q) {
      if (std::isdigit(static_cast<unsigned char>(*p)) && std::isdigit(static_cast<unsigned char>(*q))) {
         // Leading zeros do not count, but the last digit stays, so "000" is still compared as 0.
         while (*p == '0' && std::isdigit(static_cast<unsigned char>(p[1])))
            ++p;
         while (*q == '0' && std::isdigit(static_cast<unsigned char>(q[1])))
            ++q;
         const char *pe = p, *qe = q;
         while (std::isdigit(static_cast<unsigned char>(*pe)))
            ++pe;
         while (std::isdigit(static_cast<unsigned char>(*qe)))
            ++qe;
         // Without leading zeros the longer run is the larger number: 10 comes after 9. Nothing is
         // converted, so runs of any length compare without overflow.
         if (pe - p != qe - q)
            return pe - p < qe - q;
         // For runs of equal length the order of the text is the order of the numbers.
         const int c = std::strncmp(p, q, pe - p);
         if (c != 0)
            return c < 0;
         p = pe;
         q = qe;
      } else {
         if (*p != *q)
            return static_cast<unsigned char>(*p) < static_cast<unsigned char>(*q);
         ++p;
         ++q;
      }
   }
   if (*p == 0 && *q == 0)
      return a < b; // "f01" and "f1": in the order of their text
   // One name ended first: the shorter one, which the other continues, goes before it.
   return *p == 0;
}

// The last run of digits in a file's name: the text before it, its digits and
// the text after it; false when the name has no digits.
bool Numbered(const TString &name, TString &before, TString &digits, TString &after)
{
   // For "run2/f_0019.tif" this gives "f_", "0019" and ".tif": digits in the directory play no
   // part.
   const TString base = gSystem->BaseName(name);
   Ssiz_t end = base.Length();
   while (end > 0 && !std::isdigit(static_cast<unsigned char>(base[end - 1])))
      --end;
   Ssiz_t begin = end;
   while (begin > 0 && std::isdigit(static_cast<unsigned char>(base[begin - 1])))
      --begin;
   // At most 15 digits are taken, so that the number fits the long long that CheckNumbers()
   // converts it to.
   if (begin == end || end - begin > 15)
      return false;
   before = base(0, begin);
   digits = base(begin, end - begin);
   after = base(end, base.Length() - end);
   return true;
}

// The page's image data must lie inside the file: a file cut short keeps
// its directories (libtiff writes each after its data) but loses the data.
bool DataInside(TIFF *t, std::uint64_t fileSize, TString &why)
{
   const uint32_t n = TIFFIsTiled(t) ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
   for (uint32_t i = 0; i < n; ++i) {
      // Strile is libtiff's word for a strip or a tile, so one loop serves both layouts. A strip
      // of 100 bytes at byte 8 ends at 108 and fails in a file of 90 bytes.
      const std::uint64_t at = TIFFGetStrileOffset(t, i), bytes = TIFFGetStrileByteCount(t, i);
      if (at + bytes > fileSize) {
         why = TString::Format("its data end at byte %llu, beyond the end of the file (%llu bytes)",
                               static_cast<unsigned long long>(at + bytes), static_cast<unsigned long long>(fileSize));
         return false;
      }
   }
   return true;
}

// Whether the directory at `offset` ends inside the file, with the pointer to
// the next one: libtiff takes a pointer cut off for "no next page", so a file
// cut just there would read as a shorter scan.
bool DirectoryWhole(TIFF *t, const TString &name, std::uint64_t offset, std::uint64_t fileSize)
{
   // The directory is read from the file itself, past libtiff, as its size depends on the number
   // of entries: 2 bytes of count in classic TIFF, 8 in BigTIFF.
   const bool big = TIFFIsBigTIFF(t);
   std::ifstream in(name.Data(), std::ios::binary);
   unsigned char count[8] = {0};
   in.seekg(static_cast<std::streamoff>(offset));
   in.read(reinterpret_cast<char *>(count), big ? 8 : 2);
   if (!in)
      return false;
   std::uint64_t n = 0;
   const bool little = !TIFFIsBigEndian(t);
   // Puts the count together from the lowest byte up, in the byte order of the file: a big-endian
   // 00 0A takes its second byte first and gives 10.
   for (int i = 0, bytes = big ? 8 : 2; i < bytes; ++i)
      n |= static_cast<std::uint64_t>(count[little ? i : bytes - 1 - i]) << (8 * i);
   // Count, entries and pointer to the next directory: 12 bytes per entry and a pointer of 4 in
   // classic TIFF, 20 and 8 in BigTIFF. A classic directory at 1000 with 10 entries ends at 1000 +
   // 2 + 120 + 4 = 1126.
   const std::uint64_t end = offset + (big ? 8 + 20 * n + 8 : 2 + 12 * n + 4);
   return end <= fileSize;
}

} // namespace

bool TTiffStack::IsTiff(const TString &file)
{
   std::ifstream in(file.Data(), std::ios::binary);
   char magic[4] = {0, 0, 0, 0};
   in.read(magic, 4);
   if (!in)
      return false;
   // "II" marks little-endian and "MM" big-endian files. The number after it, in that byte order,
   // is 42 for classic TIFF and 43 for BigTIFF.
   const bool ii = magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) && magic[3] == 0;
   const bool mm = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && (magic[3] == 42 || magic[3] == 43);
   return ii || mm;
}

void TTiffStack::SortNumbered(std::vector<TString> &names)
{
   // Stable, so that equal names keep the order they were given in.
   std::stable_sort(names.begin(), names.end(), NumberedLess);
}

TTiffStack::~TTiffStack()
{
   if (fTiff)
      TIFFClose(static_cast<TIFF *>(fTiff));
}

// Makes the page current in fTiff. The file stays open between calls, so that successive pages of
// a multi-page file cost one opening; going to another file closes the one before.
bool TTiffStack::Select(const Page &p)
{
   if (fOpen != p.file) {
      if (fTiff)
         TIFFClose(static_cast<TIFF *>(fTiff));
      fOpen = p.file;
      fTiff = TIFFOpen(fFiles[p.file], "r");
      if (!fTiff)
         return Fail(fFiles[p.file], "cannot be opened as TIFF (truncated or corrupt: " + LastError() + ")");
   }
   // Goes to the page by the offset Open() recorded, without walking through the directories
   // before it.
   if (!TIFFSetSubDirectory(static_cast<TIFF *>(fTiff), p.offset))
      return Fail(fFiles[p.file], "a page cannot be read (truncated or corrupt: " + LastError() + ")");
   return true;
}

// A series numbered f_0019, f_0021 has lost f_0020: every later frame would
// be paired with the angle of the one before it. The numbers must run on by
// the series' own stride (1, or 2 for a camera that saves every other frame).
bool TTiffStack::CheckNumbers()
{
   struct Step {
      std::size_t at; // fFiles[at] and fFiles[at + 1]
      long long from, to;
   };
   // Two passes: the stride is known only after all pairs of neighbours have been seen, so the
   // steps are gathered first and judged afterwards.
   std::vector<Step> steps;
   long long stride = 0;
   for (std::size_t i = 0; i + 1 < fFiles.size(); ++i) {
      TString b0, d0, a0, b1, d1, a1;
      // Neighbours that differ in more than their number belong to different series, and no step
      // is taken between them.
      if (!Numbered(fFiles[i], b0, d0, a0) || !Numbered(fFiles[i + 1], b1, d1, a1) || b0 != b1 || a0 != a1)
         continue;
      const long long n0 = std::stoll(d0.Data()), n1 = std::stoll(d1.Data());
      // A number that stays or falls is no gap; such a pair has no say in the stride either.
      if (n1 <= n0)
         continue;
      steps.push_back({i, n0, n1});
      // The smallest step is the stride. Numbers 1, 3, 5, 9 have steps 2, 2, 4: the stride is 2,
      // and 7 is reported as missing. Two files alone have one step, which is then the stride.
      stride = stride == 0 ? n1 - n0 : std::min(stride, n1 - n0);
   }
   for (const Step &s : steps) {
      if (s.to - s.from == stride)
         continue;
      TString before, digits, after;
      Numbered(fFiles[s.at], before, digits, after);
      // Pads to the width of the file before the gap, so the message shows names as they would be
      // on disk: 20 after "0019" becomes "0020".
      auto name = [&](long long n) { return before + TString::Format("%0*lld", digits.Length(), n) + after; };
      const TString missing = s.to - s.from == 2 * stride
                                 ? name(s.from + stride) + " is missing"
                                 : name(s.from + stride) + " to " + name(s.to - stride) + " are missing";
      return Fail(fFiles[s.at + 1], "the series has a gap before this file: " + missing + " (after " +
                                       gSystem->BaseName(fFiles[s.at]) + ")");
   }
   return true;
}

bool TTiffStack::Open(const std::vector<TString> &files, bool series)
{
   Quiet();
   fFiles = files;
   Format first;
   std::vector<struct stat> seen; // each file once, by any name: one frame has one angle
   for (int i = 0; i < static_cast<int>(files.size()); ++i) {
      const TString &name = files[i];
      struct stat st;
      if (stat(name, &st) != 0)
         return Fail(name, "no such file");
      // stat() follows symbolic links, so device and inode expose a file given again through a
      // link or another path, which comparing names would miss.
      for (std::size_t j = 0; j < seen.size(); ++j)
         if (seen[j].st_dev == st.st_dev && seen[j].st_ino == st.st_ino)
            return Fail(name, (name == files[j] ? TString("is given twice among the TIFF frames")
                                                : "is the same file as " + files[j] + ", given too") +
                                 (series ? ": its frames would be paired with the angles of two points of the scan"
                                         : ": its frames would count twice in the average"));
      seen.push_back(st);
      // This handle serves the checks alone and is closed before the next file; fTiff is left to
      // Select().
      TIFF *t = TIFFOpen(name, "r");
      if (!t)
         return Fail(name, "cannot be opened as TIFF (truncated or corrupt: " + LastError() + ")");
      Long_t id = 0, flags = 0, modified = 0;
      Long64_t fileSize = 0;
      gSystem->GetPathInfo(name, &id, &fileSize, &flags, &modified);
      int pages = 0;
      bool more = true;
      // TIFFOpen has already read the first directory, so the page is examined before the loop
      // moves on to the next.
      do {
         Format f;
         TString why;
         if (!PageFormat(t, f, why)) {
            TIFFClose(t);
            return Fail(name, why);
         }
         if (!DataInside(t, fileSize, why)) {
            TIFFClose(t);
            return Fail(name, TString::Format("truncated or corrupt: page %d cannot be read, ", pages + 1) + why);
         }
         // The first page of the first file sets the size, type and band height; later pages are
         // held to its size and type, but may be stored in other strips or tiles.
         if (fPages.empty()) {
            first = f;
            if (TIFFIsTiled(t)) {
               uint32_t tw = 0, th = 0;
               TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
               TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
               fBandRows = static_cast<int>(th);
               fLayout = TString::Format("tiles of %u x %u", tw, th);
            } else {
               uint32_t rps = 0;
               TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
               // Without the tag libtiff reports a huge default, meaning one strip for the whole
               // image; the frame's height is then the band.
               fBandRows = static_cast<int>(std::min<uint32_t>(rps, f.height));
               fLayout = TString::Format("strips of %d rows", fBandRows);
            }
         } else if (f.width != first.width || f.height != first.height) {
            TIFFClose(t);
            return Fail(name, TString::Format("frames of different sizes: %d x %d here, %d x %d in the first frame",
                                              f.width, f.height, first.width, first.height));
         } else if (f.sample != first.sample) {
            TIFFClose(t);
            return Fail(name, TString::Format("frames of different types: %s here, %s in the first frame",
                                              SampleName(f.sample), SampleName(first.sample)));
         }
         fPages.push_back({i, TIFFCurrentDirOffset(t)});
         ++pages;
         // A page that points to a next one that cannot be read: the file
         // was cut there (or damaged), and its remaining frames are lost.
         more = !TIFFLastDirectory(t);
         // Checked where libtiff sees no next page, since there a real end and a pointer cut off
         // look alike.
         if (!more && !DirectoryWhole(t, name, TIFFCurrentDirOffset(t), fileSize)) {
            TIFFClose(t);
            return Fail(name, "truncated or corrupt after page " + TString::Itoa(pages, 10) +
                                 ": the file ends inside its directory");
         }
      } while (more && TIFFReadDirectory(t));
      TIFFClose(t);
      // The loop ended although a next page was announced, so reading its directory failed.
      if (more)
         return Fail(name, "truncated or corrupt after page " + TString::Itoa(pages, 10) +
                              ": the next page cannot be read (" + LastError() + ")");
      gLastTiffError = "";
   }
   // Comes last, as it looks at the names alone: a file that cannot be read is reported before a
   // gap.
   if (series && !CheckNumbers())
      return false;
   fFrames = static_cast<int>(fPages.size());
   fRows = first.height;
   fColumns = first.width;
   fSample = first.sample;
   return true;
}

bool TTiffStack::ReadPage(int frame, int row0, int nrows, int col0, int ncols, char *out)
{
   const Page &p = fPages[frame];
   if (!Select(p))
      return false;
   TIFF *t = static_cast<TIFF *>(fTiff);
   const std::size_t size = GetSampleSize();
   const TString &name = fFiles[p.file];
   if (TIFFIsTiled(t)) {
      uint32_t tw = 0, th = 0;
      TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
      fBuffer.resize(TIFFTileSize(t));
      // Starts at the tile that holds the first row: with tiles 256 high, row 300 is in the one
      // starting at 300 / 256 * 256 = 256. Columns go the same way.
      for (uint32_t ty = row0 / th * th; ty < static_cast<uint32_t>(row0 + nrows); ty += th) {
         for (uint32_t tx = col0 / tw * tw; tx < static_cast<uint32_t>(col0 + ncols); tx += tw) {
            const tsize_t got = TIFFReadEncodedTile(t, TIFFComputeTile(t, tx, ty, 0, 0), fBuffer.data(), -1);
            if (got < static_cast<tsize_t>(fBuffer.size()))
               return Fail(name, "a tile cannot be read (truncated or corrupt: " + LastError() + ")");
            // The part of the region inside this tile. Rows 300 to 399 in the tile at 256 give r0
            // = 300 and r1 = 400, read from row 44 of the tile on. The limits also leave out the
            // padding of tiles that reach over the image's edge.
            const int r0 = std::max<int>(row0, ty), r1 = std::min<int>(row0 + nrows, ty + th);
            const int c0 = std::max<int>(col0, tx), c1 = std::min<int>(col0 + ncols, tx + tw);
            // Row by row, since the tile's rows are tw pixels apart and those of the output ncols.
            for (int r = r0; r < r1; ++r)
               std::memcpy(out + ((r - row0) * std::size_t(ncols) + (c0 - col0)) * size,
                           &fBuffer[((r - ty) * std::size_t(tw) + (c0 - tx)) * size], (c1 - c0) * size);
         }
      }
      return true;
   }
   uint32_t rps = 0;
   TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rps);
   // Keeps the default for an absent tag from overflowing the int products below.
   rps = std::min<uint32_t>(rps, fRows);
   fBuffer.resize(TIFFStripSize(t));
   for (int s = row0 / rps; s * static_cast<int>(rps) < row0 + nrows; ++s) {
      // The last strip may be shorter: 1000 rows in strips of 64 leave 40 for strip 15, which
      // starts at row 960. Asking for a full strip there would make a whole file look cut short.
      const int first = s * rps, rows = std::min<int>(rps, fRows - first);
      const tsize_t want = static_cast<tsize_t>(rows) * fColumns * size;
      const tsize_t got = TIFFReadEncodedStrip(t, s, fBuffer.data(), want);
      if (got < want)
         return Fail(name, "a strip cannot be read (truncated or corrupt: " + LastError() + ")");
      const int r0 = std::max(row0, first), r1 = std::min(row0 + nrows, first + rows);
      // Strips span the full width of the frame, so the wanted columns are cut out of each row
      // here.
      for (int r = r0; r < r1; ++r)
         std::memcpy(out + (r - row0) * std::size_t(ncols) * size, &fBuffer[((r - first) * std::size_t(fColumns) + col0) * size],
                     ncols * size);
   }
   return true;
}

bool TTiffStack::Read(int row0, int nrows, int col0, int ncols, void *out)
{
   // Bytes one frame takes in `out`, where the frames follow one another without gaps: for 100 x
   // 50 pixels of 16 bits, frame 2 begins at byte 20000. The caller provides room for all fFrames
   // of them.
   const std::size_t frame = static_cast<std::size_t>(nrows) * ncols * GetSampleSize();
   for (int f = 0; f < fFrames; ++f)
      if (!ReadPage(f, row0, nrows, col0, ncols, static_cast<char *>(out) + f * frame))
         return false;
   return true;
}
