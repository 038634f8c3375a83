/*
 * Writes each frame to a TIFF file of its own, from bands of rows that cut across all frames. The
 * constructor opens the files and fixes their layout, Write() puts the rows in place, and Close()
 * finishes the files. Write() needs one handle in fTiffs per frame, so it fails after a
 * constructor that stopped early.
 */
#include "TTiffWriter.h"

#include <tiffio.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>

namespace {
// libtiff's own lines are not printed: a failure is this writer's one message.
int Quiet(TIFF *, void *, const char *, const char *, va_list)
{
   // A nonzero result tells libtiff that the message is dealt with, so its global handler is not
   // called.
   return 1;
}
} // namespace

TTiffWriter::TTiffWriter(const TString &stem, const TFormat &f) : TFrameWriter(f), fStem(stem)
{
   // Every frame's file stays open while its rows arrive.
   rlimit files;
   if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < rlim_t(f.fFrames + 64)) {
      files.rlim_cur = std::min<rlim_t>(files.rlim_max, f.fFrames + 64);
      setrlimit(RLIMIT_NOFILE, &files);
   }
   // 9999 frames give 4 digits and 10000 give 5, so all names of a series have the same length.
   const int digits = std::max(4, static_cast<int>(std::log10(f.fFrames)) + 1);
   for (int s = 0; s < f.fFrames; ++s) {
      const TString name = TString::Format("%s_%0*d.tif", stem.Data(), digits, s + 1);
      TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
      TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
      TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
      TIFF *t = TIFFOpenExt(name, "w", options);
      TIFFOpenOptionsFree(options);
      if (!t) {
         Fail(name + ": cannot be written");
         return;
      }
      fTiffs.push_back(t);
      fFiles.push_back(name);
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(f.fColumns));
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(f.fRows));
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * f.SampleSize()));
      TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(f.fType == "float" ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT));
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
      TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE));
      // One row per strip makes the strip number the row number, which Write() relies on.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(1));
   }
}

TTiffWriter::~TTiffWriter()
{
   Close();
}

bool TTiffWriter::Write(int top, int rows, const void *band)
{
   if (fTiffs.size() != std::size_t(fFormat.fFrames))
      return Fail(fStem + "_*.tif: writing the frames failed");
   const std::size_t row = static_cast<std::size_t>(fFormat.fColumns) * fFormat.SampleSize();
   const char *bytes = static_cast<const char *>(band);
   // The band holds all its rows of frame 0, then those of frame 1: with 16 rows, row 3 of frame 2
   // is at 2 * 16 + 3 = 35.
   for (int s = 0; s < fFormat.fFrames; ++s)
      for (int r = 0; r < rows; ++r)
         if (TIFFWriteEncodedStrip(fTiffs[s], top + r,
                                   const_cast<char *>(&bytes[(static_cast<std::size_t>(s) * rows + r) * row]),
                                   row) < 0)
            return Fail(fStem + "_*.tif: writing the frames failed");
   return true;
}

bool TTiffWriter::Close()
{
   for (TIFF *t : fTiffs)
      TIFFClose(t);
   // Emptied so that the destructor, after an explicit Close(), does not close a handle twice.
   fTiffs.clear();
   return true;
}
