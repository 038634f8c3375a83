// The basket that the library's readers read a basket of pixel curves into: a
// TBasket in every respect, read as TBasket::ReadBasketBuffers reads it, but
// for a basket of zlib blocks, which libdeflate inflates (about twice as fast
// as zlib's own inflate, which is most of a pass over a zlib tree). A basket
// of another algorithm or with a block of another kind, one behind an
// unzipping cache, and one whose header, block sizes, data (zlib's checksum)
// or entry offsets do not check out are read by ROOT's own unzip as they come,
// and ROOT says what is wrong with them.
//
// Only the readers use it, one basket object each, read again for every
// basket; it is never on a branch's list of baskets and never written.
#ifndef MIROVAN_TREADERBASKET_H
#define MIROVAN_TREADERBASKET_H

#include "TBasket.h"

#include <vector>

struct libdeflate_decompressor;

class TReaderBasket : public TBasket {
public:
   TReaderBasket(TTree *tree, TBranch *branch);
   ~TReaderBasket() override;
   // Reads the basket of `bytes` at `seek` of `file`: kRead when read;
   // kAskBranch for a zlib basket that does not inflate, which the branch is
   // then to read (TBranch::GetBasket), telling what is wrong with it;
   // kUnreadable when ROOT's own read of it failed and said why (the branch's
   // read would say it again).
   enum EResult { kRead, kAskBranch, kUnreadable };
   EResult Read(Long64_t seek, Int_t bytes, TFile *file);
   // The last basket read was inflated here, not left to ReadBasketBuffers.
   bool Inflated() const { return fInflated; }

private:
   // 1 when the basket was read and its zlib blocks inflated here; 0 when
   // it is to be read by ReadBasketBuffers (another algorithm, no blocks);
   // -1 when a block or the entry offsets do not check out.
   int Inflate(Long64_t seek, Int_t bytes, TFile *file);
   bool Unzip(const unsigned char *from, Int_t size, char *to);
   libdeflate_decompressor *fInflater = nullptr;
   std::vector<char> fZipped; // the basket as the file holds it
   bool fInflated = false;
};

#endif
