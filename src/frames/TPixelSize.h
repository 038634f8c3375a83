// The size of a camera pixel as an HDF5 scan records it: the datasets
// x_pixel_size and y_pixel_size of the detector's group (NeXus NXdetector), in
// the unit that their attribute "units" names (um when it names none), scaled
// to micrometres. A dataset may be a scalar or hold one value per frame, all
// equal. The file is opened read-only for the look and closed again.
#ifndef MIROVAN_TPIXELSIZE_H
#define MIROVAN_TPIXELSIZE_H

#include "TString.h"

class TPixelSize {
public:
   // Reads the pixel size of detector group `group` of HDF5 file `file`.
   // False, with GetError(), when the file records one that cannot be used (a
   // unit of no length, a value not greater than 0, values that differ).
   // A group that records none reads as true, and IsKnown() is then false.
   bool Read(const TString &file, const TString &group);

   bool IsKnown() const { return fKnown; }
   double GetWidth() const { return fWidth; }   // um
   double GetHeight() const { return fHeight; } // um
   // Where the numbers came from: "x_pixel_size, y_pixel_size of /1.1/instrument/pco".
   const TString &GetSource() const { return fSource; }
   // What went wrong, as "FILE: what".
   const TString &GetError() const { return fError; }

   // The detector group of a frames dataset: instrument/<det> for
   // instrument/<det>/data or .../image and for measurement/<det>, else the
   // group that holds the dataset.
   static TString DetectorGroup(const TString &framesPath);
   // Micrometres in one `unit` ("um", "mm", "nm", "m", "micron" ...); 0 for a
   // unit of no length rcfit knows.
   static double Micrometres(const TString &unit);

private:
   bool Fail(const TString &what);

   double fWidth = 0, fHeight = 0;
   bool fKnown = false;
   TString fSource, fError, fFile;
};

#endif
