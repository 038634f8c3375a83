// Readers on threads of their own: each opens the pixel-curve file itself, so
// that no ROOT object is shared between threads, and the calling thread waits
// for them while it shows how far they got.
#include "Internal.h"
#include "TReaderCurve.h"

#include "TDirectory.h"
#include "TError.h"
#include "TFile.h"
#include "TH1D.h"
#include "TMessageHandler.h"
#include "TROOT.h"
#include "TSeqCollection.h"
#include "TString.h"
#include "TSystem.h"
#include "TTime.h"
#include "TTree.h"
#include "TVirtualMutex.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every error and warning of a ROOT object goes to ROOT's message handlers,
// on the thread that raised it. They keep their counts without a lock, and
// the default one makes its arrays anew for each new kind of message: two
// readers meeting damage at the same moment would free them twice. While
// readers run, the handlers are taken off ROOT's list and this one stands in
// for them, passing each message on to them one at a time, in their order.
class TOneAtATime : public TMessageHandler {
public:
   TOneAtATime() : TMessageHandler(static_cast<const TClass *>(nullptr), kFALSE)
   {
      SetName("mirovan readers");
      // Made on the calling thread before the readers start, and the list
      // taken whole: the base constructor has just added this handler last.
      R__LOCKGUARD(gROOTMutex);
      TSeqCollection *list = gROOT->GetListOfMessageHandlers();
      for (TObject *h : *list)
         if (h != this)
            fHeld.push_back(static_cast<TMessageHandler *>(h));
      for (TMessageHandler *h : fHeld)
         list->Remove(h);
   }
   ~TOneAtATime() override
   {
      Remove();
      R__LOCKGUARD(gROOTMutex);
      for (TMessageHandler *h : fHeld)
         gROOT->GetListOfMessageHandlers()->Add(h);
   }
   void HandleMessage(Long_t id, const TObject *obj) override
   {
      std::lock_guard<std::mutex> one(fLock);
      for (TMessageHandler *h : fHeld)
         h->HandleMessage(id, obj);
   }

private:
   std::vector<TMessageHandler *> fHeld;
   std::mutex fLock;
};

} // namespace

namespace mirovan_internal {

Progress::Progress(Long64_t total)
   : fTotal(total), fOn(isatty(fileno(stderr))), fStart(static_cast<Long64_t>(gSystem->Now()))
{
}

Progress::~Progress()
{
   if (fText.IsNull())
      return;
   const TString back('\b', fText.Length()), blank(' ', fText.Length());
   std::cerr << back << blank << back << std::flush;
}

void Progress::Update(Long64_t done)
{
   if (!fOn)
      return;
   const long ms = static_cast<long>(static_cast<Long64_t>(gSystem->Now()) - fStart);
   if (ms < 1000 || ms < fLast + 250)
      return;
   fLast = ms;
   // Same width every time, so stepping back over the old figure is enough.
   const TString back('\b', fText.Length());
   fText.Form(" [%3d%% of %lld pixel curves]", static_cast<int>(100 * done / fTotal), fTotal);
   std::cerr << back << fText << std::flush;
}

OwnTree::OwnTree(OwnTree &&other) noexcept
   : file(std::move(other.file)), tree(other.tree), curve(std::move(other.curve))
{
   other.tree = nullptr;
}

OwnTree &OwnTree::operator=(OwnTree &&other) noexcept
{
   Close();
   file = std::move(other.file);
   tree = other.tree;
   curve = std::move(other.curve);
   other.tree = nullptr;
   return *this;
}

OwnTree::~OwnTree()
{
   Close();
}

void OwnTree::Close()
{
   if (curve)
      delete *curve;
   curve.reset();
   file.reset(); // the tree goes with its file
   tree = nullptr;
}

Int_t OwnTree::Read(Long64_t entry)
{
   return static_cast<TReaderCurve *>(*curve)->Read(tree, entry);
}

int ReaderCount(Long64_t items)
{
   if (!ROOT::IsImplicitMTEnabled() || items < 1)
      return 0;
   return static_cast<int>(std::max<Long64_t>(1, std::min<Long64_t>(ROOT::GetThreadPoolSize(), items)));
}

void BindCurve(TTree *tree, TH1D **curve)
{
   tree->SetBranchAddress("rchist", curve, nullptr, TH1D::Class(), kOther_t, true);
}

OwnTree OpenOwnTree(const char *name, Long64_t entries, bool binsOnly)
{
   TDirectory::TContext keep; // opening a file makes it the current directory
   OwnTree own;
   {
      // The caller says in one line what failed; ROOT's own would be a second.
      const Int_t level = gErrorIgnoreLevel;
      gErrorIgnoreLevel = kFatal;
      own.file.reset(TFile::Open(name, "READ"));
      gErrorIgnoreLevel = level;
   }
   TTree *tree = own.file ? dynamic_cast<TTree *>(own.file->Get("rctree")) : nullptr;
   if (!tree || tree->GetEntries() < entries || !tree->GetBranch("rchist")) {
      own.Close();
      return own;
   }
   // Each reader goes through its baskets once, in order: a cache each would
   // only cost memory.
   tree->SetCacheSize(0);
   tree->SetImplicitMT(false); // the readers are the threads
   auto *curve = new TReaderCurve();
   curve->SetBinsOnly(binsOnly);
   own.curve = std::make_unique<TH1D *>(curve);
   BindCurve(tree, own.curve.get());
   own.tree = tree;
   return own;
}

void RunOnThreads(int count, Long64_t total, const std::function<void(int, std::atomic<Long64_t> &)> &work)
{
   std::vector<std::atomic<Long64_t>> done(count);
   std::atomic<int> finished{0};
   TOneAtATime messages;
   std::vector<std::thread> threads;
   for (int i = 0; i < count; ++i) {
      done[i] = 0;
      threads.emplace_back([&, i] {
         work(i, done[i]);
         finished.fetch_add(1, std::memory_order_release);
      });
   }
   {
      Progress progress(total);
      while (finished.load(std::memory_order_acquire) < count) {
         Long64_t sum = 0;
         for (auto &d : done)
            sum += d.load(std::memory_order_relaxed);
         progress.Update(sum);
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
   }
   for (std::thread &t : threads)
      t.join();
}

void RunInPieces(int count, int pieces, Long64_t total,
                 const std::function<void(int, int, std::atomic<Long64_t> &)> &work)
{
   std::atomic<int> next{0};
   RunOnThreads(count, total, [&](int i, std::atomic<Long64_t> &done) {
      for (int piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;)
         work(i, piece, done);
   });
}

int PieceCount(int count, Long64_t items)
{
   return static_cast<int>(std::max<Long64_t>(1, std::min<Long64_t>(items, 8LL * count)));
}

} // namespace mirovan_internal
