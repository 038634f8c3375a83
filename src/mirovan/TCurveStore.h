// A compact copy of the pixel-curve tree in memory, for the picker: the same
// curves in trees of small baskets, so that any entry is served by unpacking
// one basket of some dozens of curves instead of one of the file's, which may
// hold thousands. Each curve is kept as the bytes the file's basket holds for
// it, copied without streaming it, and streamed into the histogram only when
// it is fetched. Bins that are integers (counts) are kept as 16- or 32-bit
// integers, or as 8-bit differences from one bin to the next, when every one
// gives its double back bit for bit, and widened again on the fetch: the
// curve streamed is always the file's, byte for byte.
// Not part of the library's interface.
#ifndef MIROVAN_TCURVESTORE_H
#define MIROVAN_TCURVESTORE_H

#include "Rtypes.h"
#include "TString.h"

#include <memory>
#include <vector>

class TH1D;
class TMemFile;
class TTree;

class TCurveStore {
public:
   // Copies entries 0 .. entries - 1 of rctree in file `name` with `readers`
   // readers, each on a file handle of its own, taking blocks of contiguous
   // entries in turn (PieceCount of them). Null, with the reason in `why`,
   // when a reader cannot open the file.
   static std::unique_ptr<TCurveStore> Build(const char *name, Long64_t entries, int readers, TString &why);
   ~TCurveStore();

   // Reads `entry` into the histogram that *hist points to, as TTree::GetEntry
   // does into the address bound to its branch. False when the copy does not
   // hold the entry (outside it, or in a block with a curve that could not be
   // read when it was made); the tree must then be asked.
   bool Read(Long64_t entry, TH1D **hist);

   // Bytes held in memory by the copy, and the bytes of the curves unpacked.
   Long64_t Bytes() const;
   Long64_t UnpackedBytes() const { return fUnpacked; }

private:
   struct Block {
      Long64_t first = 0, end = 0;
      std::unique_ptr<TMemFile> memory;
      TTree *copy = nullptr; // belongs to `memory`
      bool whole = false;    // every entry of the block was read and copied
      Int_t size = 0;        // the bytes of the entry at hand, as kept
      Int_t head = 0;        // those before its bins
      Int_t width = 0;       // of its bins kept as integers: 2 or 4 bytes, 1 for 8-bit
                             // differences; 0 when kept as they came
      std::vector<char> bytes;
      void Bind();           // the branches to size and bytes
   };
   TCurveStore() = default;
   std::vector<Block> fBlocks;
   Long64_t fUnpacked = 0;
   Version_t fVersion = 0; // of TH1D, as the file's branch streamed it
   std::vector<char> fWide; // the entry fetched, as the file holds it
};

#endif
