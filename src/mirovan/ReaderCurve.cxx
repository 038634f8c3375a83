// The reader histogram: its list of functions, which steps over what was
// stored in it, and the reading of the bins alone.
#include "TReaderCurve.h"

#include "TBasket.h"
#include "TBranch.h"
#include "TBuffer.h"
#include "TFile.h"
#include "TList.h"
#include "TMath.h"
#include "TTree.h"

#include <vector>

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

// True when `bytes` more can be read before `end`: a damaged entry must not
// lead a read past its end.
bool Fits(const TBuffer &b, Long64_t bytes, UInt_t end)
{
   return b.Length() + bytes <= static_cast<Long64_t>(end);
}

// A version with its byte count takes 6 bytes.
const Long64_t kVersionBytes = sizeof(UInt_t) + sizeof(Version_t);

// Steps over a part written with a byte count; false when it has none.
bool Skip(TBuffer &b, UInt_t end)
{
   if (!Fits(b, kVersionBytes, end))
      return false;
   UInt_t start = 0, count = 0;
   b.ReadVersion(&start, &count);
   if (count == 0 || start + count + sizeof(UInt_t) > end)
      return false;
   b.SetBufferOffset(start + count + sizeof(UInt_t));
   return true;
}

// Steps over a TArrayD written as a member or a base: its size, then its values.
bool SkipArray(TBuffer &b, UInt_t end)
{
   Int_t n = 0;
   if (!Fits(b, sizeof(Int_t), end))
      return false;
   b >> n;
   if (n < 0 || b.Length() + static_cast<Long64_t>(n) * sizeof(Double_t) > end)
      return false;
   b.SetBufferOffset(b.Length() + n * sizeof(Double_t));
   return true;
}

} // namespace

TReaderCurve::TReaderCurve()
{
   delete fFunctions;
   fFunctions = new TSkippedList;
}

int TReaderCurve::Locate(TTree *tree, Long64_t entry, Int_t &begin, Int_t &end)
{
   if (tree != fTree) {
      fTree = tree;
      fBranch = tree->GetBranch("rchist");
      fBasket = nullptr;
      fOwn.reset();
      fFirst = fEnd = fFullFirst = fFullEnd = 0;
      fParsed = false;
   }
   if (!fBranch || (entry >= fFullFirst && entry < fFullEnd))
      return 0;
   if (entry < fFirst || entry >= fEnd) {
      // One basket at a time, read into a basket of the reader's own: the
      // branch's list of baskets is never touched (dropping from it costs a
      // walk over the whole list, for every basket of a tree of thousands).
      // The last may be the one kept in the tree's own record, and a zlib
      // basket that does not inflate is asked of the branch, which says why;
      // one that ROOT's own read could not read is not read twice. The
      // reader's own basket is then made afresh for the next.
      fBasket = nullptr;
      fFirst = fEnd = 0;
      const Int_t last = fBranch->GetWriteBasket();
      const Long64_t *first = fBranch->GetBasketEntry();
      if (entry < 0 || entry >= fBranch->GetEntries())
         return 0;
      const Int_t i = TMath::BinarySearch(last + 1, first, entry);
      const Long64_t seek = fBranch->GetBasketSeek(i);
      const Int_t bytes = fBranch->GetBasketBytes()[i];
      TFile *file = fBranch->GetFile();
      bool unreadable = false;
      if (i < last && seek > 0 && bytes > 0 && file) {
         if (!fOwn)
            fOwn = std::make_unique<TReaderBasket>(tree, fBranch);
         const TReaderBasket::EResult got = fOwn->Read(seek, bytes, file);
         if (got == TReaderBasket::kRead && fOwn->GetSeekKey() == seek && !fOwn->IsZombie())
            fBasket = fOwn.get();
         else
            fOwn.reset();
         unreadable = got == TReaderBasket::kUnreadable;
      }
      if (!fBasket && !unreadable)
         fBasket = fBranch->GetBasket(i);
      fFirst = first[i];
      fEnd = i < last ? first[i + 1] : fBranch->GetEntries();
   }
   if (!fBasket)
      return -1; // its basket cannot be read; ROOT has said why
   const Int_t *offsets = fBasket->GetEntryOffset();
   if (!offsets)
      return 0;
   const Int_t k = static_cast<Int_t>(entry - fFirst);
   begin = offsets[k];
   end = k + 1 < fBasket->GetNevBuf() ? offsets[k + 1] : fBasket->GetLast();
   return begin < end ? 1 : 0;
}

Int_t TReaderCurve::Read(TTree *tree, Long64_t entry)
{
   if (fBinsOnly) {
      Int_t begin = 0, end = 0;
      const int found = Locate(tree, entry, begin, end);
      if (found < 0)
         return -1;
      if (found > 0) {
         const EParse parse = Check(begin, end, true);
         if (parse == kBins)
            return 1;
         // A damaged entry (a basket that unpacked without complaint, as
         // ZSTD's without a checksum may, into bytes that are not a TH1D's)
         // would send ROOT's streamer past its buffer: it is not read.
         if (parse == kBroken)
            return -1;
         // The rest of this basket is read in full.
         fFullFirst = fFirst;
         fFullEnd = fEnd;
      }
   }
   fBasket = nullptr; // GetEntry may drop it
   fFirst = fEnd = 0;
   return tree->GetEntry(entry);
}

TReaderCurve::EParse TReaderCurve::Check(Int_t begin, Int_t end, bool keep)
{
   TBuffer &b = *fBasket->GetBufferRef();
   b.SetBufferOffset(begin);
   const EParse parse = ReadBins(b, end, keep);
   if (parse == kBins)
      fParsed = true;
   else if (parse == kUnknown && fParsed)
      return kBroken;
   return parse;
}

const char *TReaderCurve::Bytes(TTree *tree, Long64_t entry, Int_t &size)
{
   Int_t begin = 0, end = 0;
   if (Locate(tree, entry, begin, end) <= 0 || Check(begin, end, false) == kBroken)
      return nullptr;
   size = end - begin;
   return fBasket->GetBufferRef()->Buffer() + begin;
}

bool TReaderCurve::Damaged(TTree *tree, Long64_t entry)
{
   Int_t begin = 0, end = 0;
   return Locate(tree, entry, begin, end) > 0 && Check(begin, end, false) == kBroken;
}

// An entry that ends at `end`: a TH1D (a tree's branch writes its parts, TH1
// and TArrayD, without a header of its own; a TH1D streamed whole has one).
// The members of TH1 in the order of its version 8, each part with a byte
// count stepped over; true, with the bins and the X axis set, when every part
// ends where its byte count says.
TReaderCurve::EParse TReaderCurve::ReadBins(TBuffer &b, UInt_t end, bool keep)
{
   UInt_t start = 0, count = 0;
   if (!Fits(b, 2 * kVersionBytes, end))
      return kBroken;
   Version_t v = b.ReadVersion(&start, &count);
   if (v == 3 && count > 0) { // TH1D's own header
      if (start + count + sizeof(UInt_t) > end)
         return kBroken;
      end = start + count + sizeof(UInt_t);
      v = b.ReadVersion(&start, &count);
   }
   if (v != 8 || count == 0)
      return kUnknown;
   const UInt_t hend = start + count + sizeof(UInt_t);
   if (hend > end)
      return kBroken;
   for (int part = 0; part < 4; ++part) // TNamed, TAttLine, TAttFill, TAttMarker
      if (!Skip(b, hend))
         return kBroken;
   Int_t ncells = 0;
   if (!Fits(b, sizeof(Int_t) + kVersionBytes, hend))
      return kBroken;
   b >> ncells;
   UInt_t astart = 0, acount = 0;
   if (b.ReadVersion(&astart, &acount) != 10 || acount == 0)
      return kUnknown;
   const UInt_t aend = astart + acount + sizeof(UInt_t);
   if (aend > hend || !Skip(b, aend) || !Skip(b, aend)) // TNamed, TAttAxis
      return kBroken;
   Int_t nbins = 0, nedges = 0;
   Double_t xmin = 0, xmax = 0;
   if (!Fits(b, 2 * sizeof(Int_t) + 2 * sizeof(Double_t), aend))
      return kBroken;
   b >> nbins;
   b >> xmin;
   b >> xmax;
   b >> nedges;
   if (nbins < 1 || ncells != nbins + 2 || (nedges != 0 && nedges != nbins + 1) ||
       b.Length() + static_cast<Long64_t>(nedges) * sizeof(Double_t) > aend)
      return kBroken;
   thread_local std::vector<Double_t> edges;
   if (keep) {
      edges.resize(nedges);
      b.ReadFastArray(edges.data(), nedges);
   }
   b.SetBufferOffset(aend);
   if (!Skip(b, hend) || !Skip(b, hend)) // the Y and Z axes
      return kBroken;
   if (b.Length() + 2 * sizeof(Short_t) + 8 * sizeof(Double_t) > hend)
      return kBroken;
   b.SetBufferOffset(b.Length() + 2 * sizeof(Short_t) + 8 * sizeof(Double_t)); // bar, statistics, limits
   if (!SkipArray(b, hend) || !SkipArray(b, hend)) // fContour, fSumw2
      return kBroken;
   UChar_t chars = 0; // fOption, a TString: its length, then its characters
   Int_t length = 0;
   if (!Fits(b, 1 + sizeof(Int_t), hend))
      return kBroken;
   b >> chars;
   length = chars;
   if (chars == 255)
      b >> length;
   if (length < 0 || b.Length() + static_cast<Long64_t>(length) > hend)
      return kBroken;
   b.SetBufferOffset(b.Length() + length);
   if (!Skip(b, hend)) // the list of functions
      return kBroken;
   Int_t bufferSize = 0;
   Char_t buffered = 0;
   if (!Fits(b, 3 * sizeof(Int_t) + 1, hend))
      return kBroken;
   b >> bufferSize;
   b >> buffered;
   if (buffered) // entries not yet in the bins
      return kBuffered;
   Int_t errorOption = 0, overflows = 0;
   b >> errorOption;
   b >> overflows;
   if (b.Length() != static_cast<Int_t>(hend))
      return kBroken;
   Int_t n = 0;
   if (!Fits(b, sizeof(Int_t), end))
      return kBroken;
   b >> n;
   if (n != ncells || b.Length() + static_cast<Long64_t>(n) * sizeof(Double_t) != end)
      return kBroken;
   if (!keep)
      return kBins;

   TArrayD::Set(n);
   b.ReadFastArray(fArray, n);
   fNcells = ncells;
   const bool same = fXaxis.GetNbins() == nbins && fXaxis.GetXmin() == xmin && fXaxis.GetXmax() == xmax &&
                     fXaxis.GetXbins()->GetSize() == nedges;
   if (nedges > 0)
      fXaxis.Set(nbins, edges.data());
   else if (!same)
      fXaxis.Set(nbins, xmin, xmax);
   return kBins;
}
