// Frames from TIFF files: a series with one frame per file, a multi-page TIFF
// with one frame per page, or several of either, frames in the order of the
// files and their pages. 8, 16 or 32-bit integers, 32 or 64-bit floats, one
// sample per pixel, in strips or tiles, with any compression libtiff reads.
// Every page must have the size and type of the first one. Files are opened
// read-only, one at a time.
#ifndef MIROVAN_TTIFFSTACK_H
#define MIROVAN_TTIFFSTACK_H

#include "TFrameStack.h"

#include <cstdint>
#include <vector>

class TTiffStack : public TFrameStack {
public:
   TTiffStack() = default;
   ~TTiffStack() override;
   TTiffStack(const TTiffStack &) = delete;
   TTiffStack &operator=(const TTiffStack &) = delete;

   // True when the file begins with a TIFF (or BigTIFF) signature.
   static bool IsTiff(const TString &file);
   // Sorts names with numbers in them by those numbers: frame_2 before frame_10.
   static void SortNumbered(std::vector<TString> &names);

   // A file cut short (a page whose data or whose next page lie beyond its
   // end) is an error, and so is a file given twice (by any name: the same
   // device and inode). With `series`, so is a gap in the numbers of files
   // that differ in their number alone (f_0019, f_0021: f_0020 is missing).
   bool Open(const std::vector<TString> &files, bool series = true);

   bool Read(int row0, int nrows, int col0, int ncols, void *out) override;
   int GetBandRows() const override { return fBandRows; }
   TString GetLayout() const override { return fLayout; }

private:
   struct Page {
      int file;
      std::uint64_t offset; // of its directory
   };
   bool Select(const Page &p);
   bool CheckNumbers();
   bool ReadPage(int frame, int row0, int nrows, int col0, int ncols, char *out);

   std::vector<TString> fFiles;
   std::vector<Page> fPages;
   void *fTiff = nullptr; // TIFF*, kept out of this header
   int fOpen = -1;        // the file fTiff has open
   int fBandRows = 0;
   TString fLayout;
   std::vector<char> fBuffer; // one strip or tile
};

#endif
