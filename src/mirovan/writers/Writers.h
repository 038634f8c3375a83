// The file writers of mirovan::Export that need a library of their own: TIFF
// (libtiff) and HDF5 with NeXus (the HDF5 C library). They are built into a
// library apart, which the analysis library loads on first use with its
// symbols kept to itself: a Python session that also uses h5py or Pillow,
// each with its own copy of these libraries, then keeps working.
#ifndef MIROVAN_WRITERS_H
#define MIROVAN_WRITERS_H

#include <string>
#include <vector>

// What is written: a map (values row by row from the lowest v, NaN where the
// map holds no value) or a curve, with its axes, all in plain text units.
struct ExportTable {
   bool map = false;
   std::string name, title, quantity; // "hsigma", its title, "peak width"
   std::string unit;                  // of the values: "urad", "counts"
   std::string xname, yname;          // "u", "v"; "angle" for a curve
   std::string xunit, yunit;          // "mm" or "pixel"; a curve's from its axis title
   std::string xlabel, ylabel;        // the axis titles: "u (mm)"
   std::vector<double> x, y, values;
   double dx = 1, dy = 1; // size of a pixel, in xunit and yunit
   std::string sample;
   int scan = 0;
   int Nx() const
   {
      return static_cast<int>(x.size());
   }
   int Ny() const
   {
      return static_cast<int>(y.size());
   }
};

// The entry points, looked up by these names. Each returns true when the file
// is complete; otherwise `why` may say what the library reported.
extern "C" {
// A map as a 32-bit float TIFF on the open file `fd` (closed on return).
bool mirovan_write_tiff(const ExportTable &table, int fd, const char *name, std::string &why);
// A map or a curve as HDF5 with a NeXus NXdata group, in file `name`.
bool mirovan_write_nexus(const ExportTable &table, const char *name, std::string &why);
}

#endif
