// A map as a 32-bit float TIFF through libtiff: one sample a pixel, the first
// image row the top row of the map, as a viewer shows the map. The pixel size
// is in the resolution tags, in pixels per unit, and the unit in the
// description, where ImageJ reads it.
#include "Writers.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string gMessage; // what libtiff reported last

void Keep(const char *module, const char *fmt, va_list ap)
{
   char text[512];
   std::vsnprintf(text, sizeof(text), fmt, ap);
   gMessage = module ? std::string(module) + ": " + text : std::string(text);
}

} // namespace

bool mirovan_write_tiff(const ExportTable &t, int fd, const char *name, std::string &why)
{
   // libtiff reports on standard error by default; the one line is the caller's.
   TIFFErrorHandler error = TIFFSetErrorHandler(Keep);
   TIFFErrorHandler warning = TIFFSetWarningHandler(nullptr);
   gMessage.clear();
   TIFF *tif = TIFFFdOpen(fd, name, "w");
   bool ok = tif != nullptr;
   if (!tif)
      close(fd);
   char head[64];
   std::snprintf(head, sizeof(head), "ImageJ=1.11a\nunit=%s\n", t.xunit.c_str());
   const std::string description = head + ("vunit=" + t.unit + "\ntitle=" + t.name + ": " + t.title +
                                           "\nquantity=" + t.quantity + "\nsample=" + t.sample +
                                           "\nscan=" + std::to_string(t.scan) + "\n");
   if (ok) {
      ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(t.Nx())) &&
           TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(t.Ny())) &&
           TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) &&
           TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP) &&
           TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
           TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
           TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
           TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0)) &&
           TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(1.0 / t.dx)) &&
           TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(1.0 / t.dy)) &&
           TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_NONE) &&
           TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) &&
           TIFFSetField(tif, TIFFTAG_DOCUMENTNAME, t.name.c_str()) &&
           TIFFSetField(tif, TIFFTAG_SOFTWARE, "mirovan");
      std::vector<float> row(t.Nx());
      for (int r = 0; ok && r < t.Ny(); ++r) {
         const int j = t.Ny() - 1 - r;
         for (int i = 0; i < t.Nx(); ++i)
            row[i] = static_cast<float>(t.values[static_cast<size_t>(j) * t.Nx() + i]);
         ok = TIFFWriteScanline(tif, row.data(), r, 0) == 1;
      }
      ok = ok && TIFFFlush(tif) == 1 && fsync(fd) == 0;
      TIFFClose(tif); // closes fd
   }
   TIFFSetErrorHandler(error);
   TIFFSetWarningHandler(warning);
   why = gMessage;
   return ok;
}
