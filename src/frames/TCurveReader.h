// Pixel curves from a stack of frames, a block of rows at a time: the region
// of interest is read band by band, a dark frame taken off when one is given,
// and regrouped from frames (point, row, column) to curves (pixel, point).
//
// Orientation: map column 1 is the region's left column and map row 1 its
// BOTTOM row, so that the map, drawn with row 1 at the bottom, looks like the
// detector image in an image viewer (first image row at the top). Image rows
// and columns are counted from 0, as viewers show them.
//
// With a dark frame (the mean of the dark stack) the curves are the
// dark-subtracted values, negative ones kept as they are so that the baseline
// stays unbiased, and each step's variance is max(raw counts, 1).
#ifndef MIROVAN_TCURVEREADER_H
#define MIROVAN_TCURVEREADER_H

#include "TFrameStack.h"

#include <vector>

class TCurveReader {
public:
   // The region is image columns x0 .. x1 and rows y0 .. y1, inclusive; with
   // `reversed` the frames are taken last to first.
   TCurveReader(TFrameStack &frames, int x0, int x1, int y0, int y1, bool reversed);

   // The dark stack, its frames averaged; it must have the frames' size.
   bool SetDark(TFrameStack &dark);
   bool HasDark() const { return fDark != nullptr; }

   int GetNx() const { return fX1 - fX0 + 1; }
   int GetNy() const { return fY1 - fY0 + 1; }
   int GetPoints() const { return fFrames.GetFrames(); }

   // Readies the frames (and the dark) for blocks of `blockRows` rows of the
   // region: a stack that regroups copies the region into a scratch file in
   // `folder` now.
   bool Prepare(int blockRows, const TString &folder, const TFrameStack::Progress &progress = nullptr);

   // The curves of map rows row0 .. row0 + rows - 1 (counted from 1), pixel by
   // pixel, GetPoints() values each; `variance` alike when a dark is set.
   bool Read(int row0, int rows, double *counts, double *variance);

   const TString &GetError() const { return fError; }

   // Rows per block for a region nx wide and ny high: whole bands of the
   // storage (about 64 rows), and 64 rows of a stack that regroups; as many
   // rows as about 1 GB of blocks in flight holds when the storage has no
   // bands, and never more.
   static int BlockRows(const TFrameStack &frames, int nx, int ny, bool dark);

private:
   TFrameStack &fFrames;
   TFrameStack *fDark = nullptr;
   int fX0, fX1, fY0, fY1;
   bool fReversed;
   std::vector<char> fRaw, fDarkRaw;
   std::vector<double> fDarkMean;
   TString fError;
};

#endif
