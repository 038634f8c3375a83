// A stack of camera frames, points x rows x columns, read a band of rows at a
// time so that no reader ever holds the whole stack. Rows are counted from 0
// at the top of the image, columns from 0 at its left, as an image viewer
// shows them.
//
// Readers report what went wrong as "FILE: what", the form of the programs'
// one-line errors.
#ifndef MIROVAN_TFRAMESTACK_H
#define MIROVAN_TFRAMESTACK_H

#include "TString.h"

#include <cstddef>
#include <functional>

class TFrameStack {
public:
   // The types in which cameras store their counts.
   enum ESample { kUInt8, kUInt16, kUInt32, kInt8, kInt16, kInt32, kFloat, kDouble };

   virtual ~TFrameStack() = default;

   int GetFrames() const { return fFrames; }
   int GetRows() const { return fRows; }
   int GetColumns() const { return fColumns; }
   ESample GetSample() const { return fSample; }
   std::size_t GetSampleSize() const { return SampleSize(fSample); }
   static std::size_t SampleSize(ESample s);
   static const char *SampleName(ESample s);

   // Rows row0 .. row0 + nrows - 1 and columns col0 .. col0 + ncols - 1 of
   // every frame into `out`, frames x nrows x ncols samples of GetSample().
   virtual bool Read(int row0, int nrows, int col0, int ncols, void *out) = 0;

   // The height of the bands in which the file stores a frame (a chunk, a
   // strip), so that blocks of rows can line up with them; 0 when unknown.
   virtual int GetBandRows() const { return 0; }

   // Stored so that every block of rows would unpack each frame anew (HDF5
   // chunks of whole frames): such a stack regroups, that is copies the
   // region once, frame after frame, into a scratch file laid out by rows,
   // and reads its blocks from there.
   virtual bool Regroups() const { return false; }
   // Frames done so far, during Prepare().
   using Progress = std::function<void(int frames)>;
   // The region that the Reads to come cover, `blockRows` rows at a time; a
   // stack that Regroups() copies it now into a scratch file in `folder`
   // (when the region takes more than one block).
   virtual bool Prepare(int /*row0*/, int /*nrows*/, int /*col0*/, int /*ncols*/, int /*blockRows*/,
                        const TString & /*folder*/, const Progress & /*progress*/ = nullptr)
   {
      return true;
   }
   // The threads a read may keep busy (0: as the stack sees fit).
   virtual void SetThreads(int /*threads*/) {}
   // A description of the storage for notices ("gzip, chunks of 1 x 32 x 1024").
   virtual TString GetLayout() const { return ""; }

   // What went wrong, as "FILE: what".
   const TString &GetError() const { return fError; }

protected:
   bool Fail(const TString &file, const TString &what)
   {
      fError = file + ": " + what;
      return false;
   }

   int fFrames = 0, fRows = 0, fColumns = 0;
   ESample fSample = kUInt16;
   TString fError;
};

#endif
