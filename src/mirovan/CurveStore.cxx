// The picker's compact copy of the pixel-curve tree, and the fetch of one
// pixel curve that the picker calls on every event.
#include "TCurveStore.h"

#include "Internal.h"
#include "mirovan.h"

#include "Compression.h"
#include "ROOT/RConfig.hxx"
#include "TBranchElement.h"
#include "TBufferFile.h"
#include "TReaderCurve.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TMemFile.h"
#include "TROOT.h"
#include "TTree.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Measured on rcsim trees of 200-step curves: 128 kB baskets with ZSTD at its
// fastest level hold the curves in under a tenth of their unpacked size, and
// one unpacks in about 0.2 ms (a basket of the file's default layout: 12-18 ms).
const int kBasketBytes = 128000;
const int kCompression = ROOT::RCompressionSetting::EAlgorithm::kZSTD * 100 + 1;
// Curves whose bins are not integers: ZSTD holds them in 0.70 of their size,
// LZ4 in 0.76, and packs them several times faster.
const int kDoubles = ROOT::RCompressionSetting::EAlgorithm::kLZ4 * 100 + 1;
// The curves a block's codec is chosen from.
const Long64_t kSample = 16;
// A memory file grows by blocks of this size; the last is partly empty, in
// each of the copy's some blocks of entries a reader.
const Long64_t kBlockBytes = 32 * 1024;

// A big-endian word of the file's bytes, and back; byte by byte, as the bytes
// of an entry have no alignment (ROOT's frombuf/tobuf load them as aligned).
template <typename T, typename U>
T FromFile(const char *at)
{
   static_assert(sizeof(T) == sizeof(U), "a word and its bits");
   U bits = 0;
   std::memcpy(&bits, at, sizeof(bits));
#ifdef R__BYTESWAP
   if constexpr (sizeof(U) == 8)
      bits = __builtin_bswap64(bits);
   else
      bits = __builtin_bswap32(bits);
#endif
   T value;
   std::memcpy(&value, &bits, sizeof(value));
   return value;
}

void ToFile(char *at, Double_t d)
{
   ULong64_t bits = 0;
   std::memcpy(&bits, &d, sizeof(bits));
#ifdef R__BYTESWAP
   bits = __builtin_bswap64(bits);
#endif
   std::memcpy(at, &bits, sizeof(bits));
}

// The words at the end of an entry: the TArrayD of the bins, its count and
// then its doubles. Found by the count in front of them, tried first for the
// count of the entry before. A count found by chance only costs compression:
// any word that no integer gives back exactly is kept as it came.
Int_t BinWords(const char *bytes, Int_t size, Int_t guess)
{
   auto counted = [&](Int_t n) {
      if (n < 1 || sizeof(Int_t) + 8LL * n > static_cast<ULong64_t>(size))
         return false;
      return FromFile<Int_t, UInt_t>(bytes + size - 8LL * n - sizeof(Int_t)) == n;
   };
   if (counted(guess))
      return guess;
   for (Int_t n = 1; sizeof(Int_t) + 8LL * n <= static_cast<ULong64_t>(size); ++n)
      if (counted(n))
         return n;
   return 0;
}

// The narrow forms of integer bins: each bin as a 2- or 4-byte integer, or
// (width 1) as its 8-bit difference from the bin before (the first from 0),
// where a difference out of that range is the byte kEscape and then the
// value itself, 4 bytes. Counts change little from one step to the next.
const signed char kEscape = -128;

struct NarrowForm {
   int width = 0;   // 1, 2 or 4; 0: kept as they came
   Int_t bytes = 0; // of the narrow form
};

// The smallest narrow form that gives each of the `n` words at `p` back bit
// for bit; width 0 when one is no integer (or -0, NaN) or out of 32-bit range.
NarrowForm NarrowOf(const char *p, Int_t n)
{
   // Without a branch a word, as this runs over every bin of every curve of
   // counts; curves of doubles stop at their first 8 words.
   bool exact = true, shorts = true;
   Long64_t escapes = 0;
   Int_t before = 0;
   for (Int_t i = 0; i < n && (exact || i % 8 != 0); ++i) {
      const ULong64_t bits = FromFile<ULong64_t, ULong64_t>(p + 8LL * i);
      Double_t d;
      std::memcpy(&d, &bits, sizeof(d));
      const bool inside = d >= std::numeric_limits<Int_t>::min() && d <= std::numeric_limits<Int_t>::max();
      const Int_t v = static_cast<Int_t>(inside ? d : 0.0); // NaN is not inside
      const Double_t back = v;
      ULong64_t backBits;
      std::memcpy(&backBits, &back, sizeof(back));
      exact &= backBits == bits; // not -0 either
      shorts &= v >= std::numeric_limits<Short_t>::min() && v <= std::numeric_limits<Short_t>::max();
      const Long64_t step = static_cast<Long64_t>(v) - before;
      escapes += step <= kEscape || step > std::numeric_limits<signed char>::max();
      before = v;
   }
   if (!exact)
      return {};
   const Long64_t one = n + 4 * escapes, wide = (shorts ? 2LL : 4LL) * n;
   if (one < wide)
      return {1, static_cast<Int_t>(one)};
   return {shorts ? 2 : 4, static_cast<Int_t>(wide)};
}

template <typename T>
void Narrow(const char *from, Int_t n, char *to)
{
   for (Int_t i = 0; i < n; ++i) {
      const T v = static_cast<T>(FromFile<Double_t, ULong64_t>(from + 8LL * i));
      std::memcpy(to + sizeof(T) * i, &v, sizeof(T));
   }
}

void NarrowSteps(const char *from, Int_t n, char *to)
{
   Int_t before = 0;
   for (Int_t i = 0; i < n; ++i) {
      const Int_t v = static_cast<Int_t>(FromFile<Double_t, ULong64_t>(from + 8LL * i));
      const Long64_t step = static_cast<Long64_t>(v) - before;
      before = v;
      if (step > kEscape && step <= std::numeric_limits<signed char>::max()) {
         *to++ = static_cast<char>(step);
      } else {
         *to++ = kEscape;
         std::memcpy(to, &v, sizeof(v));
         to += sizeof(v);
      }
   }
}

template <typename T>
void Widen(const char *from, Int_t n, char *to)
{
   for (Int_t i = 0; i < n; ++i) {
      T v = 0;
      std::memcpy(&v, from + sizeof(T) * i, sizeof(T));
      ToFile(to + 8LL * i, static_cast<Double_t>(v));
   }
}

// The words of the `bytes` of 8-bit differences at `from`, widened into `to`
// (room for `bytes` words); how many.
Int_t WidenSteps(const char *from, Int_t bytes, char *to)
{
   Int_t n = 0, v = 0;
   for (const char *end = from + bytes; from < end; ++n) {
      const signed char step = static_cast<signed char>(*from++);
      if (step != kEscape) {
         v += step;
      } else if (end - from >= static_cast<long>(sizeof(v))) {
         std::memcpy(&v, from, sizeof(v));
         from += sizeof(v);
      } else {
         break;
      }
      ToFile(to + 8LL * n, static_cast<Double_t>(v));
   }
   return n;
}

} // namespace

void TCurveStore::Block::Bind()
{
   copy->SetBranchAddress("size", &size);
   copy->SetBranchAddress("head", &head);
   copy->SetBranchAddress("width", &width);
   copy->SetBranchAddress("bytes", bytes.data());
}

std::unique_ptr<TCurveStore> TCurveStore::Build(const char *name, Long64_t entries, int readers, TString &why)
{
   using namespace mirovan_internal;
   std::unique_ptr<TCurveStore> store(new TCurveStore);
   std::vector<OwnTree> own(readers);
   TDirectory::TContext keep; // a new file becomes the current directory
   for (int i = 0; i < readers; ++i) {
      own[i] = OpenOwnTree(name, entries);
      auto *branch = own[i].tree ? dynamic_cast<TBranchElement *>(own[i].tree->GetBranch("rchist")) : nullptr;
      if (!branch) {
         why = TString::Format("reader %d of %d cannot open %s and read rctree from it", i + 1, readers, name);
         return nullptr;
      }
      store->fVersion = branch->GetClassVersion();
   }
   // Blocks of contiguous entries, more than readers: each reader takes the
   // next block not yet taken, each block a memory file and a tree of its own.
   const int blocks = PieceCount(readers, entries);
   store->fBlocks.resize(blocks);
   const Long64_t fileBytes = own[0].tree->GetTotBytes();
   const Long64_t fileEntries = std::max<Long64_t>(1, own[0].tree->GetEntries());
   for (int i = 0; i < blocks; ++i) {
      Block &b = store->fBlocks[i];
      b.first = entries * i / blocks;
      b.end = entries * (i + 1) / blocks;
      store->fUnpacked += static_cast<Long64_t>(fileBytes * (b.end - b.first) / fileEntries);
      // Memory files of the library's own: off ROOT's list, which the user sees.
      b.memory = std::make_unique<TMemFile>(TString::Format("rcstore%d", i), "RECREATE", "", kCompression, kBlockBytes);
      gROOT->GetListOfFiles()->Remove(b.memory.get());
      b.memory->cd();
      b.copy = new TTree("rctree", "compact copy of the pixel curves");
      b.copy->SetImplicitMT(false); // its readers are the threads
      b.copy->SetAutoSave(0);
      b.copy->SetAutoFlush(0);
      b.bytes.resize(4096);
      b.copy->Branch("size", &b.size, "size/I");
      b.copy->Branch("head", &b.head, "head/I");
      b.copy->Branch("width", &b.width, "width/I");
      b.copy->Branch("bytes", b.bytes.data(), "bytes[size]/B", kBasketBytes);
   }

   std::vector<char> whole(blocks, 1);
   RunInPieces(readers, blocks, entries, [&](int i, int piece, std::atomic<Long64_t> &done) {
      Block &b = store->fBlocks[piece];
      auto *reader = static_cast<TReaderCurve *>(*own[i].curve);
      Int_t size = 0, guess = 0;
      // The codec, chosen from the block's first curves: ZSTD where every one
      // is kept narrow, LZ4 where one is not.
      Long64_t sampled = 0, narrow = 0;
      for (Long64_t k = b.first; k < std::min(b.end, b.first + kSample); ++k, ++sampled) {
         const char *bytes = reader->Bytes(own[i].tree, k, size);
         if (!bytes)
            break;
         guess = BinWords(bytes, size, guess);
         narrow += guess > 0 && NarrowOf(bytes + size - 8LL * guess, guess).width > 0;
      }
      if (sampled > 0 && narrow < sampled)
         b.copy->GetBranch("bytes")->SetCompressionSettings(kDoubles);
      for (Long64_t k = b.first; k < b.end; ++k) {
         const char *bytes = reader->Bytes(own[i].tree, k, size);
         if (!bytes) {
            whole[piece] = 0; // the tree itself says what it says about this entry
            break;
         }
         guess = BinWords(bytes, size, guess);
         const NarrowForm form = guess > 0 ? NarrowOf(bytes + size - 8LL * guess, guess) : NarrowForm();
         b.width = form.width;
         b.head = b.width > 0 ? size - 8 * guess : size;
         b.size = b.width > 0 ? b.head + form.bytes : size;
         if (b.size > static_cast<Int_t>(b.bytes.size())) {
            b.bytes.resize(2 * b.size);
            b.copy->SetBranchAddress("bytes", b.bytes.data());
         }
         std::memcpy(b.bytes.data(), bytes, b.head);
         char *narrow = b.bytes.data() + b.head;
         if (b.width == 1)
            NarrowSteps(bytes + b.head, guess, narrow);
         else if (b.width == 2)
            Narrow<Short_t>(bytes + b.head, guess, narrow);
         else if (b.width == 4)
            Narrow<Int_t>(bytes + b.head, guess, narrow);
         b.copy->Fill();
         if (((k - b.first) & 255) == 255)
            done.fetch_add(256, std::memory_order_relaxed);
      }
      done.fetch_add((b.end - b.first) & 255, std::memory_order_relaxed);
   });

   for (int i = 0; i < blocks; ++i) {
      Block &b = store->fBlocks[i];
      b.whole = whole[i];
      b.copy->FlushBaskets();
      b.copy->SetCacheSize(0); // single reads: a cache would read ahead for nothing
      b.Bind();
   }
   for (OwnTree &o : own)
      o.Close();
   return store;
}

TCurveStore::~TCurveStore()
{
   for (Block &b : fBlocks)
      if (b.memory)
         b.memory->Close(); // deletes the copy with it
}

bool TCurveStore::Read(Long64_t entry, TH1D **hist)
{
   auto block = std::upper_bound(fBlocks.begin(), fBlocks.end(), entry,
                                 [](Long64_t e, const Block &b) { return e < b.end; });
   if (block == fBlocks.end() || entry < block->first || !block->whole)
      return false;
   if (block->copy->GetEntry(entry - block->first) <= 0 || block->size <= 0)
      return false;
   char *bytes = block->bytes.data();
   Int_t size = block->size;
   if (block->width > 0) {
      const Int_t head = block->head, narrow = size - head;
      if (head < 0 || narrow < 0)
         return false;
      fWide.resize(head + 8LL * narrow);
      std::memcpy(fWide.data(), bytes, head);
      Int_t words = narrow / block->width;
      if (block->width == 1)
         words = WidenSteps(bytes + head, narrow, fWide.data() + head);
      else if (block->width == 2)
         Widen<Short_t>(bytes + head, words, fWide.data() + head);
      else
         Widen<Int_t>(bytes + head, words, fWide.data() + head);
      size = head + 8 * words;
      bytes = fWide.data();
   }
   // As the file's branch reads it: the parts of the TH1D, or a TH1D whole
   // when the branch wrote one with its own header.
   TBufferFile b(TBuffer::kRead, size, bytes, false);
   UInt_t start = 0, count = 0;
   const Version_t v = b.ReadVersion(&start, &count);
   b.SetBufferOffset(0);
   if (v == TH1D::Class()->GetClassVersion() && count > 0 &&
       start + count + sizeof(UInt_t) == static_cast<UInt_t>(size))
      (*hist)->Streamer(b);
   else
      b.ReadClassBuffer(TH1D::Class(), *hist, fVersion, 0, 0, nullptr);
   return true;
}

Long64_t TCurveStore::Bytes() const
{
   Long64_t bytes = 0;
   for (const Block &b : fBlocks)
      bytes += b.memory ? b.memory->GetSize() : 0;
   return bytes;
}

namespace mirovan_internal {

void PrepareFetch(mirovan &obj)
{
   Record *own = RecordOf(&obj);
   TTree *tree = ReadableTree(&obj);
   if (!own || !tree || own->store)
      return;
   const Long64_t entries = tree->GetEntries();
   const int readers = ReaderCount(entries);
   if (readers < 1)
      return;
   TString why;
   own->store = TCurveStore::Build(own->file->GetName(), entries, readers, why);
   if (!own->store)
      Error("PickOn", why + ": the picker reads each curve from the file");
}

TH1D *FetchCurve(TTree *tree, Long64_t entry)
{
   Record *own = RecordOf(Active());
   if (own && own->store && own->store->Read(entry, &mirovan::fHist))
      return mirovan::fHist;
   // The copy holds only entries that are a TH1D's; others are looked at
   // before ROOT's streamer is given them.
   if (own) {
      if (!own->checker)
         own->checker = std::make_shared<TReaderCurve>();
      if (own->checker->Damaged(tree, entry))
         return nullptr;
   }
   return tree->GetEntry(entry, 0) > 0 ? mirovan::fHist : nullptr;
}

} // namespace mirovan_internal
