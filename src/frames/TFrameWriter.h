// Frames out, as a camera records them: `frames` images of `columns` x `rows`
// samples of one type ("uint16", "uint32" or "float"), written a band of image
// rows at a time, every frame's band at once, in any order of bands.
#ifndef MIROVAN_TFRAMEWRITER_H
#define MIROVAN_TFRAMEWRITER_H

#include "TString.h"

#include <cstddef>
#include <vector>

class TFrameWriter {
public:
   struct TFormat {
      int fColumns = 0, fRows = 0, fFrames = 0;
      TString fType = "uint16";
      std::size_t SampleSize() const { return fType == "uint16" ? 2 : 4; }
   };

   explicit TFrameWriter(const TFormat &f) : fFormat(f) {}
   virtual ~TFrameWriter() = default;

   // Image rows top .. top + rows - 1 (from 0 at the top) of every frame:
   // band[(frame rows + row) columns + column], samples of the format's type.
   virtual bool Write(int top, int rows, const void *band) = 0;
   // Completes the files; false when any of it could not be written.
   virtual bool Close() = 0;
   // Why the last call failed.
   const TString &GetError() const { return fError; }
   // The files created so far, for a program that removes them when it fails.
   const std::vector<TString> &GetFiles() const { return fFiles; }

   // The curves of map rows (the first one lowest in the image: map row iy is
   // image row fRows - iy), curves[(r columns + column) frames + frame], as a
   // band in image order in the format's type, integers held in their range.
   static void Band(const TFormat &f, int rows, const double *curves, std::vector<char> &band);

protected:
   bool Fail(const TString &what)
   {
      fError = what;
      return false;
   }

   TFormat fFormat;
   TString fError;
   std::vector<TString> fFiles;
};

#endif
