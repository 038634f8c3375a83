// The reader histogram's list of functions, which steps over what was stored in it.
#include "TReaderCurve.h"

#include "TBuffer.h"
#include "TList.h"

namespace {

// TH1 streams its list of functions into the list it already has (the member
// is marked "->"), through the list's virtual Streamer: this one reads the
// list's own header and steps over the functions in it, whose end the byte
// count gives. Nothing read after the list in a TH1D refers back into it.
// The stored bits are written back as they came, so that a curve without
// functions is written again byte for byte as it was read; while the list is
// in memory it never asks for ROOT's global lock.
class TSkippedList : public TList {
public:
   void Streamer(TBuffer &b) override
   {
      if (!b.IsReading()) {
         UseRWLock(fLocked);
         TList::Streamer(b);
         UseRWLock(false);
         return;
      }
      UInt_t start = 0, count = 0;
      const Version_t v = b.ReadVersion(&start, &count);
      if (count == 0 || v <= 3) {
         // A layout of an old writer: read as ROOT reads it, and dropped.
         b.SetBufferOffset(start);
         TList::Streamer(b);
         Delete();
         fLocked = IsUsingRWLock();
         UseRWLock(false);
         return;
      }
      TObject::Streamer(b);
      fLocked = IsUsingRWLock();
      UseRWLock(false);
      fName.Streamer(b);
      b.SetBufferOffset(start + count + sizeof(UInt_t));
   }

private:
   bool fLocked = false; // the stored list asked for the lock
};

} // namespace

TReaderCurve::TReaderCurve()
{
   delete fFunctions;
   fFunctions = new TSkippedList;
}
