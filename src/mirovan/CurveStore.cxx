// The picker's compact copy of the pixel-curve tree, and the fetch of one
// pixel curve that the picker calls on every event.
#include "TCurveStore.h"

#include "Internal.h"
#include "mirovan.h"

#include "Compression.h"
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

namespace {

// Measured on rcsim trees of 200-step curves: 128 kB baskets with ZSTD at its
// fastest level hold the curves in under a tenth of their unpacked size, and
// one unpacks in about 0.2 ms (a basket of the file's default layout: 12-18 ms).
const int kBasketBytes = 128000;
const int kCompression = ROOT::RCompressionSetting::EAlgorithm::kZSTD * 100 + 1;
// A memory file grows by blocks of this size; the last is partly empty.
const Long64_t kBlockBytes = 128 * 1024;

} // namespace

void TCurveStore::Block::Bind()
{
   copy->SetBranchAddress("size", &size);
   copy->SetBranchAddress("bytes", bytes.data());
}

std::unique_ptr<TCurveStore> TCurveStore::Build(const char *name, Long64_t entries, int readers, TString &why)
{
   using namespace mirovan_internal;
   std::unique_ptr<TCurveStore> store(new TCurveStore);
   std::vector<OwnTree> own(readers);
   store->fBlocks.resize(readers);
   TDirectory::TContext keep; // a new file becomes the current directory
   for (int i = 0; i < readers; ++i) {
      Block &b = store->fBlocks[i];
      b.first = entries * i / readers;
      b.end = entries * (i + 1) / readers;
      own[i] = OpenOwnTree(name, entries);
      auto *branch = own[i].tree ? dynamic_cast<TBranchElement *>(own[i].tree->GetBranch("rchist")) : nullptr;
      if (!branch) {
         why = TString::Format("reader %d of %d cannot open %s and read rctree from it", i + 1, readers, name);
         return nullptr;
      }
      store->fVersion = branch->GetClassVersion();
      store->fUnpacked += static_cast<Long64_t>(own[i].tree->GetTotBytes() * (b.end - b.first) /
                                                std::max<Long64_t>(1, own[i].tree->GetEntries()));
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
      b.copy->Branch("bytes", b.bytes.data(), "bytes[size]/B", kBasketBytes);
   }

   std::vector<char> whole(readers, 1);
   RunOnThreads(readers, entries, [&](int i, std::atomic<Long64_t> &done) {
      Block &b = store->fBlocks[i];
      auto *reader = static_cast<TReaderCurve *>(*own[i].curve);
      for (Long64_t k = b.first; k < b.end; ++k) {
         const char *bytes = reader->Bytes(own[i].tree, k, b.size);
         if (!bytes) {
            whole[i] = 0; // the tree itself says what it says about this entry
            break;
         }
         if (b.size > static_cast<Int_t>(b.bytes.size())) {
            b.bytes.resize(2 * b.size);
            b.copy->SetBranchAddress("bytes", b.bytes.data());
         }
         std::memcpy(b.bytes.data(), bytes, b.size);
         b.copy->Fill();
         if (((k - b.first) & 255) == 0)
            done.store(k - b.first, std::memory_order_relaxed);
      }
      done.store(b.end - b.first, std::memory_order_relaxed);
   });

   for (int i = 0; i < readers; ++i) {
      Block &b = store->fBlocks[i];
      b.whole = whole[i];
      b.copy->FlushBaskets();
      b.copy->SetCacheSize(0); // single reads: a cache would read ahead for nothing
      b.Bind();
      own[i].Close();
   }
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
   // As the file's branch reads it: the parts of the TH1D, or a TH1D whole
   // when the branch wrote one with its own header.
   TBufferFile b(TBuffer::kRead, block->size, block->bytes.data(), false);
   UInt_t start = 0, count = 0;
   const Version_t v = b.ReadVersion(&start, &count);
   b.SetBufferOffset(0);
   if (v == TH1D::Class()->GetClassVersion() && count > 0 &&
       start + count + sizeof(UInt_t) == static_cast<UInt_t>(block->size))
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
   return tree->GetEntry(entry, 0) > 0 ? mirovan::fHist : nullptr;
}

} // namespace mirovan_internal
