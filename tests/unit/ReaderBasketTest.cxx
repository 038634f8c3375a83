// The readers' own baskets on trees that plain ROOT wrote with zlib: the
// baskets that the readers inflate themselves are ROOT's own, byte for byte,
// and a damaged one is left to ROOT, which says what is wrong with it, while
// the baskets around it are read as before.
#include "Fixtures.h"

#include "Internal.h"
#include "TReaderBasket.h"
#include "mirovan.h"

#include "TBasket.h"
#include "TCanvas.h"
#include "TBranch.h"
#include "TBuffer.h"
#include "TError.h"
#include "TFile.h"
#include "TH2D.h"
#include "TList.h"
#include "TMessageHandler.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TROOT.h"
#include "TSeqCollection.h"
#include "TTree.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

class ReaderBasket : public MirovanTest {
protected:
   // A tree of `layout` written by the plain macro, and the pass over it
   // while sound; the path of a copy of it to damage.
   std::string Sound(const std::string &layout, ForeignPass &sound)
   {
      WriteForeign(fDir, 20, 20, 40, {layout});
      sound = NormalizeForeign(Path(layout + ".root"), 0);
      EXPECT_EQ(sound.rc, 0);
      const std::string path = Path("damaged.root");
      std::filesystem::copy_file(Path(layout + ".root"), path, std::filesystem::copy_options::overwrite_existing);
      return path;
   }
};

// Basket `basket` of the curves' branch: where the key starts in the file,
// its header's length, and the entries the basket holds.
struct BasketPlace {
   long long seek = 0;
   int keylen = 0;
   long long first = 0, count = 0;
};

BasketPlace Place(const std::string &path, int basket)
{
   std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
   auto *branch = file->Get<TTree>("rctree")->GetBranch("rchist");
   BasketPlace p;
   p.seek = branch->GetBasketSeek(basket);
   p.first = branch->GetBasketEntry()[basket];
   p.count = branch->GetBasketEntry()[basket + 1] - p.first;
   TBasket *b = branch->GetBasket(basket);
   p.keylen = b->GetKeylen();
   return p;
}

// Flips `size` bytes of `path` at `at`, as a bad disk would.
void Flip(const std::string &path, long long at, int size)
{
   std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
   std::vector<char> bytes(size);
   io.seekg(at);
   io.read(bytes.data(), size);
   for (char &b : bytes)
      b = static_cast<char>(~b);
   io.seekp(at);
   io.write(bytes.data(), size);
}

// The library's line for `count` curves left out, the first at `first`.
std::string LeftOut(long long count, long long first)
{
   return "mirovan::Normalize error - " + std::to_string(count) +
          " of 400 pixel curves could not be read and are left out of rcurve (first: entry " + std::to_string(first) +
          ")\n";
}

// What a pass over a damaged file said: ROOT's word first, then the library's
// one line, and nothing of the library's before it.
void ExpectRootThenOneLine(const ForeignPass &p, const std::string &said)
{
   EXPECT_EQ(p.rc, 1);
   ASSERT_GT(p.err.size(), said.size()) << p.err;
   EXPECT_EQ(p.err.substr(p.err.size() - said.size()), said);
   EXPECT_EQ(p.err.find("mirovan::"), p.err.size() - said.size()) << p.err;
}

} // namespace

// Every basket but the last (which the tree's record may hold), read by the
// readers' basket and by ROOT's branch: the same key, entries, offsets and
// bytes. Those of zlib trees are inflated by the readers' basket; those of
// other algorithms are left to ROOT.
TEST_F(ReaderBasket, BasketsAreRootsOwnByteForByte)
{
   WriteForeign(fDir, 20, 20, 40, {"plain", "sumw2", "fit", "zstd"});
   for (const std::string layout : {"plain", "sumw2", "fit", "zstd"}) {
      SCOPED_TRACE(layout);
      std::unique_ptr<TFile> file(TFile::Open(Path(layout + ".root").c_str()));
      auto *tree = file->Get<TTree>("rctree");
      TBranch *branch = tree->GetBranch("rchist");
      ASSERT_GE(branch->GetWriteBasket(), 4); // several baskets, so that the basket is read again
      TReaderBasket mine(tree, branch);
      for (int i = 0; i < branch->GetWriteBasket(); ++i) {
         SCOPED_TRACE(i);
         ASSERT_EQ(mine.Read(branch->GetBasketSeek(i), branch->GetBasketBytes()[i], file.get()), TReaderBasket::kRead);
         EXPECT_EQ(mine.Inflated(), layout != "zstd");
         TBasket *root = branch->GetBasket(i);
         ASSERT_TRUE(root);
         EXPECT_EQ(mine.GetSeekKey(), root->GetSeekKey());
         ASSERT_EQ(mine.GetKeylen(), root->GetKeylen());
         ASSERT_EQ(mine.GetObjlen(), root->GetObjlen());
         ASSERT_EQ(mine.GetNevBuf(), root->GetNevBuf());
         ASSERT_EQ(mine.GetLast(), root->GetLast());
         EXPECT_EQ(std::memcmp(mine.GetEntryOffset(), root->GetEntryOffset(), root->GetNevBuf() * sizeof(Int_t)), 0);
         EXPECT_EQ(std::memcmp(mine.GetBufferRef()->Buffer(), root->GetBufferRef()->Buffer(),
                               root->GetObjlen() + root->GetKeylen()),
                   0);
      }
   }
}

// A basket damaged as a bad disk damages it, in each part of its zlib block:
// its curves are left out and counted in one line of the library after ROOT's
// own word on the basket, whether on the calling thread or by readers; the
// baskets before and after it are read, no map changes for it, and the readers
// give the pass on the calling thread.
TEST_F(ReaderBasket, DamagedZlibBasketIsLeftToRoot)
{
   WriteForeign(fDir, 20, 20, 40, {"plain"});
   const ForeignPass sound = NormalizeForeign(Path("plain.root"), 0);
   ASSERT_EQ(sound.rc, 0);
   struct Case {
      const char *what;
      int at;   // bytes into the block, from its header; negative: from its end
      int size; // bytes flipped
   } cases[] = {
      {"the block's header", 0, 4},
      {"the size it unpacks to", 6, 1},
      {"the deflated data", 400, 8},
      {"zlib's checksum", -1, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      const std::string path = Path("damaged.root");
      std::filesystem::copy_file(Path("plain.root"), path, std::filesystem::copy_options::overwrite_existing);
      const BasketPlace place = Place(path, 2);
      const long long block = place.seek + place.keylen;
      int zipped = 0;
      {
         std::ifstream in(path, std::ios::binary);
         unsigned char head[9];
         in.seekg(block);
         in.read(reinterpret_cast<char *>(head), sizeof head);
         zipped = 9 + (head[3] | head[4] << 8 | head[5] << 16);
      }
      Flip(path, block + (c.at < 0 ? zipped + c.at : c.at), c.size);
      const std::string said = LeftOut(place.count, place.first);
      ForeignPass alone;
      for (int readers : {0, 2}) {
         SCOPED_TRACE(readers);
         const ForeignPass p = NormalizeForeign(path, readers);
         ExpectRootThenOneLine(p, said);
         EXPECT_EQ(p.maps, sound.maps);
         ASSERT_EQ(p.curve.size(), sound.curve.size());
         if (readers == 0) {
            alone = p;
            double lost = 0;
            for (size_t i = 0; i < p.curve.size(); ++i)
               lost += sound.curve[i] - p.curve[i];
            EXPECT_GT(lost, 0); // only this basket's curves, each positive
         } else {
            for (size_t i = 0; i < p.curve.size(); ++i)
               EXPECT_NEAR(p.curve[i], alone.curve[i], 1e-12 * std::fabs(alone.curve[i])) << "bin " << i;
         }
      }
   }
}

// A basket of another algorithm (ZSTD) whose block header is damaged: ROOT's
// own read says what is wrong with it once, not again through the branch, and
// the library's one line follows; each reader that meets it reads it once.
TEST_F(ReaderBasket, DamagedZstdBasketIsReadOnce)
{
   ForeignPass sound;
   const std::string path = Sound("zstd", sound);
   const BasketPlace place = Place(path, 2);
   Flip(path, place.seek + place.keylen, 4); // the block's header
   const std::string said = LeftOut(place.count, place.first);
   for (int readers : {0, 2}) {
      SCOPED_TRACE(readers);
      const ForeignPass p = NormalizeForeign(path, readers);
      ExpectRootThenOneLine(p, said);
      int told = 0;
      for (std::size_t at = p.err.find("Inconsistency found in header"); at != std::string::npos;
           at = p.err.find("Inconsistency found in header", at + 1))
         ++told;
      EXPECT_GE(told, 1) << p.err;
      EXPECT_LE(told, std::max(1, readers)) << p.err;
      EXPECT_EQ(p.err.find("GetBasket"), std::string::npos) << p.err;
      EXPECT_EQ(p.maps, sound.maps);
   }
}

namespace {
// Entries 3 and 5 of basket 2 of an unpacked tree: the first's byte count
// loses its mark, the second's claims 1024 bytes more than the entry holds.
// The first entry of the basket.
Long64_t DamageEntries(const std::string &path)
{
   Long64_t seek = 0, first = 0;
   std::vector<Int_t> offsets;
   {
      std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
      TBranch *branch = file->Get<TTree>("rctree")->GetBranch("rchist");
      seek = branch->GetBasketSeek(2);
      first = branch->GetBasketEntry()[2];
      TBasket *basket = branch->GetBasket(2);
      offsets.assign(basket->GetEntryOffset(), basket->GetEntryOffset() + basket->GetNevBuf());
   }
   Flip(path, seek + offsets[3], 4);
   {
      std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
      unsigned char count[4];
      io.seekg(seek + offsets[5]);
      io.read(reinterpret_cast<char *>(count), 4);
      count[2] = static_cast<unsigned char>(count[2] + 4); // 1024 bytes more than the entry holds
      io.seekp(seek + offsets[5]);
      io.write(reinterpret_cast<char *>(count), 4);
   }
   return first;
}
} // namespace

// Entries whose bytes are not a TH1D's, in a basket that unpacks without
// complaint (ZSTD's frames carry no checksum; here a basket stored as it is):
// ROOT's streamer, which would read past them, is not given them. An entry
// whose byte count overruns it, and one whose count lost its mark (another
// version among entries read before), are left out and counted in the
// library's one line, on the calling thread and by readers.
TEST_F(ReaderBasket, DamagedEntriesAreNotStreamed)
{
   ForeignPass sound;
   const std::string path = Sound("none", sound);
   const Long64_t first = DamageEntries(path);
   const std::string said = LeftOut(2, first + 3);
   for (int readers : {0, 2}) {
      SCOPED_TRACE(readers);
      const ForeignPass p = NormalizeForeign(path, readers);
      EXPECT_EQ(p.rc, 1);
      EXPECT_NE(p.err.find(said), std::string::npos) << p.err;
      EXPECT_EQ(p.err.find("Error"), std::string::npos) << p.err; // nothing of ROOT's streamer
      EXPECT_EQ(p.maps, sound.maps);
      ASSERT_EQ(p.curve.size(), sound.curve.size());
      double lost = 0;
      for (size_t i = 0; i < p.curve.size(); ++i)
         lost += sound.curve[i] - p.curve[i];
      EXPECT_GT(lost, 0); // the two curves, each positive
   }
}

// ROOT's objects report what they meet to ROOT's message handlers, which keep
// their counts without a lock: readers that meet damage at the same moment
// (here every reader, many times, on objects of several classes) are not to
// corrupt them. Each message is counted once, and the handlers are ROOT's
// own again once the readers are done.
TEST_F(ReaderBasket, ReadersReportToRootOneAtATime)
{
   TSeqCollection *handlers = gROOT->GetListOfMessageHandlers();
   auto listed = [handlers] {
      std::vector<TObject *> all;
      for (TObject *h : *handlers)
         all.push_back(h);
      return all;
   };
   const std::vector<TObject *> before = listed();
   auto *counts = dynamic_cast<TMessageHandler *>(handlers->FindObject("DefaultMessageHandler"));
   ASSERT_TRUE(counts);
   const TNamed named("n", "n");
   const TObjString text("t");
   const TList list;
   const TObjArray array;
   const std::vector<const TObject *> objects = {&named, &text, &list, &array};
   // The default handler's key of an error of an object's class.
   auto key = [](const TObject *o) { return -(1002 + 10000 * static_cast<Long_t>(o->IsA()->GetUniqueID())); };
   std::vector<Int_t> was;
   for (const TObject *o : objects)
      was.push_back(counts->GetMessageCount(key(o)));
   const int threads = 8, each = 4000;
   const Int_t level = gErrorIgnoreLevel;
   gErrorIgnoreLevel = kFatal; // counted, not printed
   mirovan_internal::RunOnThreads(threads, threads, [&](int i, std::atomic<Long64_t> &done) {
      for (int k = 0; k < each; ++k)
         objects[(i + k) % objects.size()]->Error("Read", "damaged");
      done = 1;
   });
   gErrorIgnoreLevel = level;
   EXPECT_EQ(listed(), before);
   for (size_t j = 0; j < objects.size(); ++j)
      EXPECT_EQ(counts->GetMessageCount(key(objects[j])) - was[j], threads * each / static_cast<int>(objects.size()))
         << objects[j]->ClassName();
}

// The picker over such a file: its compact copy leaves the damaged entries
// to the tree, and the picker does not have ROOT stream them; the pixel
// shows nothing of its own, the pixels around it their curves.
TEST_F(ReaderBasket, PickerStepsOverDamagedEntries)
{
   WriteForeign(fDir, 20, 20, 40, {"none"});
   const std::string path = Path("damaged.root");
   std::filesystem::copy_file(Path("none.root"), path, std::filesystem::copy_options::overwrite_existing);
   const Long64_t first = DamageEntries(path);
   auto m = std::make_unique<mirovan>("foreign", 1, path.c_str(), "no.log");
   mirovan::fAngleScaleFactor = 0.3;
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   m->Normalize();
   auto *hmu = dynamic_cast<TH2D *>(gROOT->FindObject("hmu"));
   ASSERT_TRUE(hmu);
   EXPECT_EQ(m->PickOn(hmu), 0);
   testing::internal::GetCapturedStdout();
   testing::internal::GetCapturedStderr();
   TCanvas *c = mirovan::fCanvas2;
   ASSERT_TRUE(c);
   auto at = [&](Long64_t entry) {
      const int ix = entry % 20 + 1, iy = entry / 20 + 1;
      c->HandleInput(kMouseMotion, c->XtoAbsPixel(hmu->GetXaxis()->GetBinCenter(ix)),
                     c->YtoAbsPixel(hmu->GetYaxis()->GetBinCenter(iy)));
      return TString(mirovan::fShow ? mirovan::fShow->GetTitle() : "");
   };
   const TString before = at(first + 2);
   EXPECT_TRUE(before.Contains(TString::Format("pixel (%lld, %lld)", (first + 2) % 20 + 1, (first + 2) / 20 + 1)))
      << before;
   for (Long64_t damaged : {first + 3, first + 5})
      EXPECT_EQ(at(damaged), before); // nothing of its own
   const TString after = at(first + 4);
   EXPECT_TRUE(after.Contains(TString::Format("pixel (%lld, %lld)", (first + 4) % 20 + 1, (first + 4) / 20 + 1)))
      << after;
   m.reset();
}
