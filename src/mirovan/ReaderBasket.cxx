// The readers' basket: the file's basket read, its zlib blocks inflated by
// libdeflate, and its entry offsets checked before any entry is read by them.
#include "TReaderBasket.h"

#include "Compression.h"
#include "RZip.h"
#include "TBranch.h"
#include "TBufferFile.h"
#include "TFile.h"
#include "TFileCacheRead.h"
#include "TTree.h"
#include "TTreeCache.h"

#include <libdeflate.h>

#include <cstring>

namespace {

// A block of ROOT's compression framing: two letters for the algorithm, the
// method, then the sizes of its data and of what it unpacks to, 3 bytes each,
// least significant first. "ZL" with method 8 (deflate) is a zlib stream.
const Int_t kHeader = ROOT::Internal::kZipHeaderSize;
const unsigned char kDeflate = 8;

Int_t Size3(const unsigned char *p)
{
   return p[0] | p[1] << 8 | p[2] << 16;
}

} // namespace

TReaderBasket::TReaderBasket(TTree *tree, TBranch *branch)
   : TBasket(branch->GetName(), tree->GetName(), branch), fInflater(libdeflate_alloc_decompressor())
{
}

TReaderBasket::~TReaderBasket()
{
   if (fInflater)
      libdeflate_free_decompressor(fInflater);
}

TReaderBasket::EResult TReaderBasket::Read(Long64_t seek, Int_t bytes, TFile *file)
{
   const int inflated = Inflate(seek, bytes, file);
   fInflated = inflated > 0;
   if (inflated < 0)
      return kAskBranch; // the branch reads it, and says what is wrong with it once
   if (fInflated)
      return kRead;
   return ReadBasketBuffers(seek, bytes, file) == 0 ? kRead : kUnreadable;
}

bool TReaderBasket::Unzip(const unsigned char *from, Int_t size, char *to)
{
   Int_t in = 0, out = 0;
   while (out < fObjlen) {
      if (size - in < kHeader)
         return false;
      const unsigned char *block = from + in;
      const Int_t zipped = kHeader + Size3(block + 3), unzipped = Size3(block + 6);
      if (block[0] != 'Z' || block[1] != 'L' || block[2] != kDeflate || zipped > size - in || unzipped < 1 ||
          unzipped > fObjlen - out)
         return false;
      if (libdeflate_zlib_decompress(fInflater, block + kHeader, zipped - kHeader, to + out, unzipped, nullptr) !=
          LIBDEFLATE_SUCCESS)
         return false; // zlib's checksum included
      in += zipped;
      out += unzipped;
   }
   return true;
}

int TReaderBasket::Inflate(Long64_t seek, Int_t bytes, TFile *file)
{
   using algorithm = ROOT::RCompressionSetting::EAlgorithm;
   const int used = fBranch->GetCompressionAlgorithm();
   if (!fInflater || !file || bytes <= kHeader || !fBranch->GetDirectory() || fBranch->GetCompressionLevel() == 0 ||
       (used != algorithm::kZLIB && used != algorithm::kUseGlobal) || file->GetVersion() <= 30401)
      return 0;
   TTree *tree = fBranch->GetTree();
   TFileCacheRead *cache = file->GetCacheRead(tree);
   if (cache && cache->InheritsFrom("TTreeCacheUnzip"))
      return 0; // it may hold the basket unpacked already
   // Room behind the basket: ROOT's buffer checks a length read from a damaged
   // key against the buffer's size, not against what is left of it.
   fZipped.resize(2LL * bytes);
   if (cache) {
      // As ReadBasketBuffers reads through a cache: what it does not hold is
      // read from the file with the tree's cache out of the way.
      const Int_t got = cache->ReadBuffer(fZipped.data(), seek, bytes);
      if (got < 0)
         return 0;
      if (got == 0) {
         auto *treeCache = dynamic_cast<TTreeCache *>(file->GetCacheRead());
         if (treeCache)
            treeCache->Disable();
         const bool failed = file->ReadBuffer(fZipped.data(), seek, bytes);
         if (treeCache)
            treeCache->Enable();
         cache->AddNoCacheBytesRead(bytes);
         cache->AddNoCacheReadCalls(1);
         if (failed)
            return 0;
      }
   } else if (file->ReadBuffer(fZipped.data(), seek, bytes)) {
      return 0;
   }

   // The key and the basket's header; ReadBasketBuffers reads them again when
   // this basket is left to it, and counts the buffer's size in the tree.
   const Int_t before = fBufferSize;
   auto leave = [&](int to) {
      fBufferSize = before;
      return to;
   };
   TBufferFile head(TBuffer::kRead, bytes, fZipped.data(), false);
   head.SetParent(file);
   Streamer(head);
   const Long64_t whole = static_cast<Long64_t>(fObjlen) + fKeylen;
   if (IsZombie() || fNbytes != bytes || fKeylen < 1 || fKeylen + kHeader > bytes || fObjlen <= bytes - fKeylen ||
       whole > kMaxInt || fEntryOffset == reinterpret_cast<Int_t *>(-1) || fLast < fKeylen ||
       fLast + static_cast<Long64_t>(sizeof(Int_t)) > whole)
      return leave(0); // not compressed, offsets to be made, or not sound

   if (!fBufferRef)
      fBufferRef = new TBufferFile(TBuffer::kRead, whole);
   fBufferRef->SetReadMode();
   if (fBufferRef->BufferSize() < whole)
      fBufferRef->Expand(static_cast<Int_t>(whole * 1.05), false);
   fBufferRef->Reset();
   fBufferRef->SetParent(file);
   fBuffer = fBufferRef->Buffer();
   std::memcpy(fBuffer, fZipped.data(), fKeylen);
   if (!Unzip(reinterpret_cast<const unsigned char *>(fZipped.data()) + fKeylen, bytes - fKeylen, fBuffer + fKeylen))
      return leave(-1);

   // The entry offsets after the entries, and a displacement of each after
   // them when the basket has one; every entry must lie between the key and
   // the offsets.
   if (fBranch->GetEntryOffsetLen() > 0) {
      delete[] fEntryOffset;
      fEntryOffset = nullptr;
      delete[] fDisplacement;
      fDisplacement = nullptr;
      Int_t count = 0;
      fBufferRef->SetBufferOffset(fLast);
      *fBufferRef >> count;
      if (fNevBuf < 1 || count < fNevBuf || fLast + (1LL + count) * static_cast<Long64_t>(sizeof(Int_t)) > whole)
         return leave(-1);
      fBufferRef->SetBufferOffset(fLast);
      fBufferRef->ReadArray(fEntryOffset);
      for (Int_t k = 0; k < fNevBuf; ++k)
         if (fEntryOffset[k] < fKeylen || fEntryOffset[k] > fLast || (k > 0 && fEntryOffset[k] < fEntryOffset[k - 1]))
            return leave(-1);
      if (fBufferRef->Length() != whole) {
         const Int_t at = fBufferRef->Length();
         *fBufferRef >> count;
         if (count < 1 || at + (1LL + count) * static_cast<Long64_t>(sizeof(Int_t)) > whole)
            return leave(-1);
         fBufferRef->SetBufferOffset(at);
         fBufferRef->ReadArray(fDisplacement);
      }
   }
   tree->IncrementTotalBuffers(fBufferSize - before);
   return 1;
}
