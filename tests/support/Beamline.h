// Scan files as beamline control systems write them, written by h5py with its
// defaults (support/beamline.py says what each file holds).
#ifndef MIROVAN_TESTS_BEAMLINE_H
#define MIROVAN_TESTS_BEAMLINE_H

#include <string>

// Writes every beamline file into `dir`; "" on success, else what went wrong.
std::string WriteBeamlineFiles(const std::string &dir);

// The value that beamline.py stores at a frame of a one-motor scan, and at
// the steps (mu, chi) of its two-motor scans.
inline double BeamlineValue(int point, int row, int column)
{
   return 1 + point + 10.0 * column + 100.0 * row;
}
inline double GridValue(int mu, int chi, int row, int column)
{
   return 1 + mu + 3.0 * chi + 10.0 * column + 100.0 * row;
}

#endif
