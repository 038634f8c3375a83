// TAnalysisFile: the three output files as one set. The checks before
// anything is written (the stem names a file, no output is an input, the lock
// on the stem, an older set that must not be replaced), the renames that put
// the set in place, and the clean-up when a run fails, ends on a signal or
// ends without unwinding; with the system's reason when writing fails.
#include "TAnalysisFile.h"

#include "TError.h"
#include "TFile.h"
#include "TSystem.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const char *const kExtensions[3] = {".root", ".log", ".log.info"};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

// What the clean-up of a signal handler removes, where it can reach it without
// allocating: it may only unlink, rmdir, reset and raise. The temporary files
// and the lock first, then the directories the run created, deepest first.
const int kMaxPaths = 12;
char gPaths[kMaxPaths][4096];
volatile std::sig_atomic_t gArmed = 0;

void RemovePaths()
{
   if (!gArmed)
      return;
   for (int k = 0; k < kMaxPaths; ++k) {
      const char *path = gPaths[k];
      if (path[0] == 'f')
         unlink(path + 1);
      else if (path[0] == 'd')
         rmdir(path + 1);
   }
}

extern "C" void RemovePartsAndEnd(int sig)
{
   RemovePaths();
   std::signal(sig, SIG_DFL);
   std::raise(sig);
}

// Keeps a path for the handler: 'f' files to unlink, 'd' directories to remove.
void KeepPath(int k, char kind, const TString &path)
{
   if (k >= kMaxPaths)
      return;
   gPaths[k][0] = 0;
   if (path.Length() + 2 > static_cast<Ssiz_t>(sizeof gPaths[k]))
      return;
   std::memcpy(gPaths[k] + 1, path.Data(), path.Length() + 1);
   gPaths[k][0] = kind;
}

// ROOT's messages about its own writing, kept while an analysis file is open
// rather than printed: a full disk gives a dozen lines about baskets and
// memory-resident trees, where one line with the system's reason says it all.
std::mutex gMessagesLock;
std::atomic<int> gOpenFiles(0);
ErrorHandlerFunc_t gPrevious = nullptr;
TString gSysReason; // the system's reason of the first failed write

bool AboutWriting(const char *location)
{
   if (!location)
      return false;
   for (const char *c : {"TFile", "TBranch", "TTree", "TBasket", "TKey", "TDirectory", "TBuffer", "TUnixSystem"})
      if (std::strncmp(location, c, std::strlen(c)) == 0)
         return true;
   return false;
}

void KeepWriteErrors(int level, Bool_t abort, const char *location, const char *msg)
{
   const int error = errno;
   if (gOpenFiles > 0 && level >= kError && !abort && AboutWriting(location)) {
      std::lock_guard<std::mutex> hold(gMessagesLock);
      if (level >= kSysError && error != 0 && gSysReason.IsNull())
         gSysReason = std::strerror(error);
      return;
   }
   if (gPrevious)
      gPrevious(level, abort, location, msg);
}

void KeepRootMessages(bool on)
{
   std::lock_guard<std::mutex> hold(gMessagesLock);
   if (on && gOpenFiles++ == 0) {
      gSysReason = "";
      gPrevious = SetErrorHandler(KeepWriteErrors);
   } else if (!on && --gOpenFiles == 0) {
      SetErrorHandler(gPrevious);
   }
}

TString SystemError()
{
   return std::strerror(errno);
}

// "d/name" -> "name"; "" for a stem that names a directory.
TString BaseName(const TString &stem)
{
   const Ssiz_t slash = stem.Last('/');
   return slash < 0 ? stem : TString(stem(slash + 1, stem.Length()));
}

// The process id in a leftover's name STEMEXT.PID.part (or .old), 0 if none.
int LeftoverPid(const TString &entry, const TString &prefix, const char *suffix)
{
   if (!entry.BeginsWith(prefix) || !entry.EndsWith(suffix))
      return 0;
   const TString digits = entry(prefix.Length(), entry.Length() - prefix.Length() - std::strlen(suffix));
   return !digits.IsNull() && digits.IsDigit() && digits.Length() < 10 ? digits.Atoi() : 0;
}

// The lock file's record: "PID\n", and while the renames run
// "PID\nrenaming DEV INO ..." with the three new files and then the three
// files of the older set (0 0 for one that was not there) by device and inode.
struct TRecord {
   int fPid = 0;
   bool fRenaming = false;
   TAnalysisFile::TFileId fIds[6];
};

TRecord ReadRecord(int fd)
{
   char text[256] = {0};
   const ssize_t got = pread(fd, text, sizeof text - 1, 0);
   TRecord r;
   if (got <= 0)
      return r;
   int pid = 0, used = 0;
   r.fRenaming = std::sscanf(text, "%d\nrenaming%n", &pid, &used) == 1 && used > 0;
   for (int k = 0, n = 0; r.fRenaming && k < 6; ++k, used += n)
      r.fRenaming = std::sscanf(text + used, " %llu %llu%n", &r.fIds[k].fDev, &r.fIds[k].fIno, &n) == 2;
   r.fPid = pid > 0 ? pid : 0;
   return r;
}

TAnalysisFile::TFileId IdOf(const TString &path)
{
   struct stat st;
   if (lstat(path, &st) != 0)
      return {};
   return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

bool SameFile(const TString &path, const TAnalysisFile::TFileId &id)
{
   const TAnalysisFile::TFileId at = IdOf(path);
   return id.fIno != 0 && at.fDev == id.fDev && at.fIno == id.fIno;
}

bool Exists(const TString &path)
{
   struct stat st;
   return lstat(path, &st) == 0;
}

TString Join(const std::vector<TString> &names)
{
   TString all;
   for (const TString &n : names)
      all += (all.IsNull() ? "" : ", ") + n;
   return all;
}

} // namespace

void TAnalysisFile::RemoveLeftovers()
{
   RemovePaths();
}

void TAnalysisFile::RemoveOnSignals()
{
   gArmed = 0;
   for (int k = 0; k < 3; ++k)
      KeepPath(k, 'f', Temporary(kExtensions[k]));
   for (int k = 3; k < kMaxPaths; ++k) // the lock and the directories, once Open() has them
      gPaths[k][0] = 0;
   struct sigaction action;
   std::memset(&action, 0, sizeof action);
   action.sa_handler = RemovePartsAndEnd;
   sigemptyset(&action.sa_mask);
   for (int sig : kSignals) {
      struct sigaction before;
      // A signal ignored from the start (nohup, a test's SIGXFSZ) stays ignored.
      if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
         continue;
      sigaction(sig, &action, nullptr);
   }
   fArmed = true;
   gArmed = 1;
}

void TAnalysisFile::RemoveTemporaries()
{
   Ready();
   for (const char *ext : kExtensions)
      gSystem->Unlink(Temporary(ext));
   if (fFile) {
      // Closed without a write: the file is gone, and writing it again on a
      // full disk would only fail again (or raise SIGXFSZ).
      fFile->SetWritable(false);
      fFile->Close();
      fFile.reset();
      fTree = nullptr;
   }
}

// The lock goes, and with a run that failed the directories it created.
void TAnalysisFile::Release()
{
   if (fArmed)
      gArmed = 0;
   if (fLock >= 0) {
      // Unlinked while still held: a run waiting on this file sees that it is
      // no longer the lock of the stem and takes a new one.
      if (!fUnsettled)
         gSystem->Unlink(fStem + ".lock");
      close(fLock);
      fLock = -1;
      KeepRootMessages(false);
   }
   if (!fCommitted)
      RemoveDirectories(fMadeDirs);
   fMadeDirs.clear();
}

void TAnalysisFile::RemoveDirectories(const std::vector<TString> &made)
{
   for (auto d = made.rbegin(); d != made.rend(); ++d)
      if (rmdir(d->Data()) != 0)
         break;
}

bool TAnalysisFile::MakeDirectory(const TString &stem, TString &error, std::vector<TString> *created)
{
   const TString dir = Directory(stem);
   if (!gSystem->AccessPathName(dir))
      return true;
   // Level by level, so that the directories made are known.
   std::vector<TString> missing;
   for (TString d = dir; !d.IsNull() && d != "/" && d != "." && gSystem->AccessPathName(d); d = Directory(d))
      missing.insert(missing.begin(), d);
   for (const TString &d : missing) {
      if (gSystem->mkdir(d, false) != 0) {
         const TString why = SystemError();
         if (gSystem->AccessPathName(d)) {
            error = d + ": cannot create the directory: " + why;
            return false;
         }
      }
      if (created)
         created->push_back(d);
   }
   return true;
}

bool TAnalysisFile::SameAsInput(const TString &path, TString &input) const
{
   struct stat out;
   if (stat(path, &out) != 0)
      return false;
   for (const TString &in : fInputs) {
      struct stat st;
      if (stat(in, &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
         input = in;
         return true;
      }
   }
   return false;
}

bool TAnalysisFile::Claim()
{
   const TString base = BaseName(fStem);
   if (base.IsNull() || base == "." || base == "..")
      return Fail(fStem, "an output stem must name a file, not a directory: STEM.root, STEM.log and "
                         "STEM.log.info are written (e.g. DIR/NAME)");
   TString input;
   for (const char *ext : kExtensions)
      if (SameAsInput(GetName(ext), input))
         return Fail(GetName(ext), "is an input of this run (" + input + "); an output never replaces an input");

   std::vector<TString> made;
   const bool dir = MakeDirectory(fStem, fError, &made);
   fMadeDirs = made;
   // Deepest first, after the files and the lock, for the signal handler.
   for (int k = 3; k < kMaxPaths; ++k)
      gPaths[k][0] = 0;
   for (int k = 0; k < static_cast<int>(made.size()) && 4 + k < kMaxPaths; ++k)
      KeepPath(4 + k, 'd', made[made.size() - 1 - k]);
   if (!dir)
      return false;

   // The lock: STEM.lock, held with flock() for as long as this object lives,
   // and the process id in it. The file taken must still be the one the stem
   // names, or another run has just released and unlinked it.
   const TString lock = fStem + ".lock";
   for (int attempt = 0; fLock < 0; ++attempt) {
      const int fd = open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0)
         return Fail(GetName(".root"), "cannot be written: " + SystemError());
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
         char text[32] = {0};
         const ssize_t got = pread(fd, text, sizeof text - 1, 0);
         close(fd);
         TString pid = TString(text, got > 0 ? got : 0);
         if (pid.First('\n') >= 0)
            pid.Remove(pid.First('\n'));
         return Fail(GetName(".root"), "another " + TString(gSystem->BaseName(program_invocation_name)) +
                                          " is writing " + fStem + (pid.IsDigit() ? " (process " + pid + ")" : ""));
      }
      struct stat held, named;
      if (fstat(fd, &held) == 0 && stat(lock, &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
         fLock = fd;
      } else {
         close(fd);
         if (attempt > 100)
            return Fail(lock, "cannot be held: other runs keep replacing it");
      }
   }
   KeepPath(3, 'f', lock); // only once it is this run's
   KeepRootMessages(true);
   // A run that ended (SIGKILL, a crash) while it renamed its set into place
   // left its record in the lock: one whole set is put back before anything else.
   const TRecord left = ReadRecord(fLock);
   if (left.fRenaming) {
      TString notice;
      if (!Settle(left.fPid, left.fIds, notice))
         return Fail(GetName(".root"), notice);
      if (!notice.IsNull())
         fNotices.push_back(notice);
   }
   if (!Mark(TString::Format("%d\n", gSystem->GetPid())))
      return Fail(GetName(".root"), "cannot be written: " + WriteReason(lock));

   FindLeftovers();
   if (!fOverwrite) {
      for (const char *ext : kExtensions)
         if (!gSystem->AccessPathName(GetName(ext)))
            return Fail(GetName(ext), "exists already (--force replaces it)");
   }
   return true;
}

// Temporary files of this stem that runs left behind when they were killed
// (SIGKILL, a crash): removed when their process is gone, mentioned always.
void TAnalysisFile::FindLeftovers()
{
   const TString dir = Directory(fStem), base = BaseName(fStem);
   void *d = gSystem->OpenDirectory(dir);
   if (!d)
      return;
   std::vector<TString> entries;
   for (const char *e = gSystem->GetDirEntry(d); e; e = gSystem->GetDirEntry(d))
      entries.push_back(e);
   gSystem->FreeDirectory(d);
   for (const TString &e : entries) {
      for (const char *ext : kExtensions) {
         const TString prefix = base + ext + ".", path = (fStem.Last('/') < 0 ? e : dir + "/" + e);
         if (const int pid = LeftoverPid(e, prefix, ".part")) {
            if (pid == gSystem->GetPid())
               continue;
            if (kill(pid, 0) != 0 && errno == ESRCH && gSystem->Unlink(path) == 0)
               fNotices.push_back(TString::Format("removed %s, left by a run (process %d) that no longer runs",
                                                  path.Data(), pid));
            else
               fNotices.push_back(TString::Format("%s is left by process %d, which still runs; not touched",
                                                  path.Data(), pid));
         } else if (const int old = LeftoverPid(e, prefix, ".old")) {
            if (old != gSystem->GetPid())
               fNotices.push_back(TString::Format("%s is an earlier output that a run (process %d) set aside and "
                                                  "did not put back; not touched",
                                                  path.Data(), old));
         }
      }
   }
}

bool TAnalysisFile::Mark(const TString &record)
{
   // Written over the old record and then cut to length: the lock file's one
   // block is never given back, so that this works on a full disk too.
   return pwrite(fLock, record.Data(), record.Length(), 0) == record.Length() && ftruncate(fLock, record.Length()) == 0;
}

TString TAnalysisFile::Leftover(const char *ext, int pid, const char *suffix) const
{
   return TString::Format("%s%s.%d.%s", fStem.Data(), ext, pid, suffix);
}

// One whole set after the renames of process `pid` stopped half way, whoever
// stopped them: the new set when all three of its files (known by device and
// inode) are in place, which then only loses the older set it had set aside;
// otherwise the older set, put back as it was, and the new files removed.
// Each step leaves a state from which running this again ends the same, so a
// recovery cut short itself is finished by the next run.
bool TAnalysisFile::Settle(int pid, const TFileId *ids, TString &notice)
{
   // ids: the new files, then the older set's (a zero inode: not there).
   bool all = true;
   for (int k = 0; k < 3; ++k)
      all = all && SameFile(GetName(kExtensions[k]), ids[k]);
   std::vector<TString> restored, removed;
   TString why;
   for (int k = 0; k < 3 && why.IsNull(); ++k) {
      const TString name = GetName(kExtensions[k]), old = Leftover(kExtensions[k], pid, "old");
      const bool aside = SameFile(old, ids[3 + k]);
      if (all) {
         if (aside && gSystem->Unlink(old) == 0)
            removed.push_back(old);
      } else if (aside) {
         if (std::rename(old, name) == 0)
            restored.push_back(name);
         else
            why = old + ": " + SystemError();
      } else if (SameFile(name, ids[k])) {
         if (gSystem->Unlink(name) == 0)
            removed.push_back(name);
         else
            why = name + ": " + SystemError();
      }
   }
   if (!all && why.IsNull())
      for (const char *ext : kExtensions)
         if (Exists(Leftover(ext, pid, "part")) && gSystem->Unlink(Leftover(ext, pid, "part")) == 0)
            removed.push_back(Leftover(ext, pid, "part"));
   if (!why.IsNull()) {
      notice = "the output of process " + TString::Itoa(pid, 10) +
               ", which stopped while it renamed its files into place, cannot be put back: " + why +
               " (the next run of this stem tries again)";
      fUnsettled = true;
      return false;
   }
   const TString who = TString::Format("process %d ended while it put a new output of %s in place", pid,
                                       fStem.Data());
   if (all)
      notice = removed.empty() ? TString()
                               : who + ", after all of it was there: kept it, and removed the older output it had "
                                       "set aside (" + Join(removed) + ")";
   else
      notice = who + ", before all of it was there: " +
               (restored.empty() ? TString("there was no older output")
                                 : "the older output is put back whole (" + Join(restored) + ")") +
               (removed.empty() ? TString() : "; removed the unfinished new one (" + Join(removed) + ")");
   return true;
}

// The renames, with the catchable signals held back so that a signal cannot
// end the program half way: an older set is renamed aside first, then the
// three new files into place, then the older set removed. The lock file
// records the new files meanwhile, so that the renames, cut short by anything
// (a failed rename here, SIGKILL, a crash), are settled into one whole set:
// here at once, or by the next run of the stem.
bool TAnalysisFile::Publish()
{
   sigset_t hold, before;
   sigemptyset(&hold);
   for (int sig : kSignals)
      sigaddset(&hold, sig);
   pthread_sigmask(SIG_BLOCK, &hold, &before);
   struct Restore {
      sigset_t mask;
      ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
   } restore{before};

   TString input;
   for (const char *ext : kExtensions) {
      if (SameAsInput(GetName(ext), input))
         return Fail(GetName(ext), "is an input of this run (" + input + "); an output never replaces an input");
      if (!fOverwrite && !gSystem->AccessPathName(GetName(ext)))
         return Fail(GetName(ext), "exists already (--force replaces it)");
   }
   const int pid = gSystem->GetPid();
   TString names[3], parts[3], olds[3];
   TFileId ids[6];
   for (int k = 0; k < 3; ++k) {
      names[k] = GetName(kExtensions[k]);
      parts[k] = Temporary(kExtensions[k]);
      olds[k] = Leftover(kExtensions[k], pid, "old");
      ids[k] = IdOf(parts[k]);
      ids[3 + k] = IdOf(names[k]);
   }
   TString record = TString::Format("%d\nrenaming", pid);
   for (const TFileId &id : ids)
      record += TString::Format(" %llu %llu", id.fDev, id.fIno);
   if (!Mark(record + "\n"))
      return Fail(names[0], "cannot be written: " + WriteReason(fStem + ".lock"));
   // From here the record settles what a crash leaves, not the handler's unlinks.
   gArmed = 0;

   TString failed, why;
   bool aside = false;
   for (int k = 0; k < 3 && failed.IsNull(); ++k) {
      struct stat st;
      if (lstat(names[k], &st) != 0)
         continue;
      if (std::rename(names[k], olds[k]) != 0) {
         why = SystemError();
         failed = names[k] + ": cannot be set aside for the new output: " + why;
      }
      aside = true;
   }
   for (int k = 0; k < 3 && failed.IsNull(); ++k)
      if (std::rename(parts[k], names[k]) != 0)
         failed = names[k] + ": cannot be renamed into place: " + SystemError();
   if (!failed.IsNull()) {
      TString notice;
      if (!Settle(pid, ids, notice)) {
         fError = failed + "; " + notice;
         return false;
      }
      Mark(TString::Format("%d\n", pid));
      gArmed = fArmed;
      fError = failed + (aside ? "; the older output is kept" : "");
      return false;
   }
   for (int k = 0; k < 3; ++k)
      gSystem->Unlink(olds[k]);
   Mark(TString::Format("%d\n", pid));
   fCommitted = true;
   return true;
}

TString TAnalysisFile::WriteReason(const TString &path) const
{
   const int error = errno;
   {
      std::lock_guard<std::mutex> hold(gMessagesLock);
      if (!gSysReason.IsNull())
         return gSysReason;
   }
   // A write cut short says nothing of why (ROOT's first failure is often
   // one): the disk is full, or the file reached the size limit.
   struct statvfs fs;
   if (statvfs(Directory(fStem), &fs) == 0) {
      const double room = double(geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * fs.f_frsize;
      if (room < 1024.0 * 1024.0)
         return std::strerror(ENOSPC);
   }
   struct rlimit limit;
   struct stat st;
   if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && stat(path, &st) == 0 &&
       static_cast<rlim_t>(st.st_size) >= limit.rlim_cur)
      return std::strerror(EFBIG);
   return error != 0 ? TString(std::strerror(error)) : TString("the system gave no reason");
}
