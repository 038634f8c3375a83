// The histogram that the library's own readers read pixel curves into. It is a
// TH1D in every respect but two:
// - Reading an entry steps over the stored list of functions instead of
//   unpacking it. A fitting stage elsewhere may have stored its fit with every
//   curve; unpacking that list parses each formula again (a hundred
//   microseconds an entry), keeps the previous entry's functions, and runs
//   under ROOT's global write lock whenever the writer left
//   TCollection::kUseRWLock set on the stored list (every histogram made while
//   a directory is current).
// - Read() in bins-only mode takes from an entry of the layout ROOT 6 writes
//   (TH1D 3, TH1 8, TAxis 10) only the bins and the binning of the X axis,
//   straight from the basket, found by the byte counts of the parts it steps
//   over; anything else (a buffer of unbinned entries, another layout, byte
//   counts that do not add up, a basket that cannot be read) goes through
//   TTree::GetEntry. A TTree streams a TH1D through ROOT's shared class
//   records, whose counters and read locks readers on many threads fight
//   for; this does not.
// The library never needs the stored functions of a pixel curve, and only
// its own readers use this class: ROOT's streamers, and every other histogram,
// read as they always do.
//
// It has no dictionary of its own: IsA() is TH1D's, so a clone, a copy or a
// write of it is a plain TH1D.
#ifndef MIROVAN_TREADERCURVE_H
#define MIROVAN_TREADERCURVE_H

#include "TH1D.h"
#include "TReaderBasket.h"

#include <memory>

class TBranch;
class TTree;

class TReaderCurve : public TH1D {
public:
   TReaderCurve();
   // Only the bins and the X axis are read from now on: the rest (titles,
   // statistics, errors) keeps whatever an earlier full read left.
   void SetBinsOnly(bool only) { fBinsOnly = only; }
   // Reads `entry` of branch rchist of `tree`, which must be bound to this
   // histogram; what TTree::GetEntry returns (> 0 when read).
   Int_t Read(TTree *tree, Long64_t entry);
   // The bytes of `entry` of branch rchist of `tree` as its basket holds them
   // (the TH1D's parts as the branch streamed them), valid until the next
   // call; null when the basket cannot be read or holds no entry offsets, or
   // when the bytes are not a TH1D's (see Damaged).
   const char *Bytes(TTree *tree, Long64_t entry, Int_t &size);
   // True when the bytes of `entry` are at hand and are not a TH1D's: byte
   // counts or sizes that do not fit, or other versions than entries of the
   // tree had before. ROOT's streamer, which trusts them, must not be given
   // them (a basket unpacks without complaint into such bytes where its
   // algorithm keeps no checksum, as ZSTD's frames in ROOT files).
   bool Damaged(TTree *tree, Long64_t entry);

private:
   // Makes the basket of `entry` the one at hand: 1 with the entry's bytes
   // from `begin` to `end` of its buffer, -1 when the basket cannot be read,
   // 0 when the entry is to be read by GetEntry.
   int Locate(TTree *tree, Long64_t entry, Int_t &begin, Int_t &end);
   // What ReadBins made of an entry: its bins read; a histogram still holding
   // entries in its buffer, or a layout of other versions, which ROOT reads;
   // parts whose byte counts or sizes do not fit the versions they give.
   enum EParse { kBins, kBuffered, kUnknown, kBroken };
   // With `keep` false the entry is only checked: the bins are not set.
   EParse ReadBins(TBuffer &b, UInt_t end, bool keep = true);
   // Parses the bytes of the entry at hand (from Locate), its bins kept with
   // `keep`; an entry of other versions among entries parsed before is kBroken.
   EParse Check(Int_t begin, Int_t end, bool keep);
   bool fBinsOnly = false;
   bool fParsed = false; // an entry of fTree had its bins read
   TTree *fTree = nullptr;     // the tree whose basket is at hand
   TBranch *fBranch = nullptr;
   TBasket *fBasket = nullptr; // fOwn, or held by fBranch
   std::unique_ptr<TReaderBasket> fOwn; // read again for every basket
   Long64_t fFirst = 0, fEnd = 0; // its entries
   Long64_t fFullFirst = 0, fFullEnd = 0; // a basket of entries read in full
};

#endif
