/*
 * Turns curves, doubles with each pixel's frames side by side, into a band of whole images in the
 * output type: Band picks that type by name, Convert reorders and clamps.
 */
#include "TFrameWriter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

template <typename T>
void Convert(const TFrameWriter::TFormat &f, int rows, const double *curves, std::vector<char> &out)
{
   const int nx = f.fColumns, frames = f.fFrames;
   out.resize(static_cast<std::size_t>(frames) * rows * nx * sizeof(T));
   T *band = reinterpret_cast<T *>(out.data());
   // For uint16, 70000 becomes 65535 and -3 becomes 0; a cast from outside the type's range would
   // be undefined.
   const double lowest = std::numeric_limits<T>::is_integer ? 0 : -std::numeric_limits<T>::max();
   const double highest = std::numeric_limits<T>::max();
   for (int k = 0; k < rows; ++k)
      for (int ix = 0; ix < nx; ++ix)
         for (int s = 0; s < frames; ++s) {
            const double c = curves[(static_cast<std::size_t>(k) * nx + ix) * frames + s];
            // Rows turn over: of 4 rows, map row 0 lands in band row 3.
            band[(static_cast<std::size_t>(s) * rows + (rows - 1 - k)) * nx + ix] =
               static_cast<T>(std::min(highest, std::max(lowest, c)));
         }
}

} // namespace

void TFrameWriter::Band(const TFormat &f, int rows, const double *curves, std::vector<char> &band)
{
   if (f.fType == "uint16")
      Convert<std::uint16_t>(f, rows, curves, band);
   else if (f.fType == "uint32")
      Convert<std::uint32_t>(f, rows, curves, band);
   else
      Convert<float>(f, rows, curves, band);
}
