// Frame files crafted as beamline writers make them, written with the HDF5 C
// library and libtiff themselves: HDF5 scans in the NeXus layout, TIFF series
// and multi-page TIFF, SPEC data files. Frames hold value(point, row, column),
// rows counted from the top of the image, columns from its left, from 0.
#ifndef MIROVAN_TESTS_FRAMEFILES_H
#define MIROVAN_TESTS_FRAMEFILES_H

#include <functional>
#include <string>
#include <vector>

struct FrameSpec {
   int points = 12, rows = 10, columns = 8;
   std::string type = "uint16"; // uint8, uint16, uint32, int16, float, double
   std::function<double(int point, int row, int column)> value = [](int p, int r, int c) {
      return 1 + p + 10.0 * c + 100.0 * r;
   };
};

// Positions start, start + step, ..., each off by a few per cent of the step.
std::vector<double> UnevenPositions(int points, double start, double step);

// Curves with a peak: a baseline of 10 and a Gaussian 300 high, 2 points wide,
// centred at 0.3 (points - 1) + 0.02 (column + 2 row) points; counts are rounded.
std::function<double(int, int, int)> Peaks(int points);
double PeakCentre(int points, int row, int column);

struct NexusSpec : FrameSpec {
   std::string entry = "1.1";
   std::vector<std::string> otherEntries; // empty entries beside it
   std::string title = "fscan mu 10.0 0.001 12 0.1";
   std::string compression = "gzip"; // gzip, lz4, bitshuffle, none
   int chunkRows = 0;                // 0: chunks of whole frames; -1: contiguous
   std::string detector = "det";
   std::string frames = "instrument"; // where the data are: "instrument" (det/data) or "measurement" (det)
   std::string link = "hard";        // measurement/<det> to instrument/<det>/data: "hard", "soft", "none"
   int rank = 3;                     // 2 writes one 2-D frame
   int extraFrames = 0;              // other 3-D datasets under instrument/
   std::string motor = "mu";
   std::string positionsAt = "positioners"; // "positioners", "measurement", "both", "none"
   std::vector<double> positions;           // default: UnevenPositions(points, 10, 0.001)
   bool scalarPositioner = false;           // instrument/positioners/<motor> a single value
};
void WriteNexus(const std::string &path, const NexusSpec &s);
// A scan of 60 frames of 600 x 400 pixels, which one fitting thread takes
// some seconds over: long enough to signal or race a run under way also on a
// fast or a busy machine (300 rows took 1.5 s, which a loaded test run missed).
NexusSpec LongScan();

struct TiffSpec : FrameSpec {
   bool multipage = false;
   bool tiled = false;
   int compression = 1; // libtiff's COMPRESSION_* (1 none, 5 LZW, 8 deflate)
   int rowsPerStrip = 3;
};
// One file per frame, stem_0001.tif ..., or stem.tif with a page per frame.
std::vector<std::string> WriteTiff(const std::string &stem, const TiffSpec &s);

// A SPEC data file with scan `scan` (and others around it when `others`).
std::string WriteSpecFile(const std::string &path, int scan, const std::string &title, const std::string &motor,
                          const std::vector<double> &positions, bool others = true);

#endif
