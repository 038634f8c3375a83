/*
 * Holds one file descriptor and moves blocks between memory and the file at offsets the caller
 * gives. Open has to succeed before the reads and writes, which all end in Transfer. fFd is -1
 * while nothing is open, and a failure leaves its text in fError.
 */
#include "TScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

TScratchFile::~TScratchFile()
{
   Close();
}

void TScratchFile::Close()
{
   if (fFd >= 0)
      ::close(fFd);
   fFd = -1;
}

// Reads errno, so it must run before another call can change it. It is const because Read, which
// is const, reports through it too.
bool TScratchFile::Fail(const char *what) const
{
   fError = fFolder + ": " + what + " (" + std::strerror(errno) + ")";
   return false;
}

bool TScratchFile::Open(const TString &folder, std::int64_t bytes)
{
   Close();
   fFolder = folder;
   struct statvfs fs;
   // When statvfs itself fails the check is skipped, and opening the file decides.
   if (bytes > 0 && ::statvfs(folder, &fs) == 0) {
      const double free = static_cast<double>(fs.f_bavail) * fs.f_frsize;
      if (free < static_cast<double>(bytes)) {
         fError = TString::Format("%s: a scratch file of %.0f MB does not fit in the %.0f MB free there", folder.Data(),
                                  bytes / 1048576.0, free / 1048576.0);
         return false;
      }
   }
#ifdef O_TMPFILE
   // A file that never has a name; not every file system can make one.
   fFd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
   if (fFd >= 0)
      return true;
#endif
   TString name = folder + "/.scratch-XXXXXX";
   // mkostemp writes the real name over the X's in the buffer of `name`, which unlink then needs.
   // The open descriptor keeps the unlinked file's data alive until Close.
   fFd = ::mkostemp(const_cast<char *>(name.Data()), O_CLOEXEC);
   if (fFd < 0)
      return Fail("cannot create a scratch file");
   ::unlink(name);
   return true;
}

bool TScratchFile::Write(const void *data, std::size_t bytes, std::int64_t at)
{
   return Transfer({{const_cast<void *>(data), bytes}}, at, true);
}

bool TScratchFile::Read(void *data, std::size_t bytes, std::int64_t at) const
{
   return Transfer({{data, bytes}}, at, false);
}

bool TScratchFile::Write(const std::vector<TPiece> &pieces, std::int64_t at)
{
   return Transfer(pieces, at, true);
}

bool TScratchFile::Read(const std::vector<TPiece> &pieces, std::int64_t at) const
{
   return Transfer(pieces, at, false);
}

bool TScratchFile::Transfer(const std::vector<TPiece> &pieces, std::int64_t at, bool write) const
{
   // The pieces go to the kernel in one call, a few hundred at a time; a
   // call that moves less than asked goes on from where it stopped.
   std::vector<iovec> io;
   // Empty pieces are left out: a call with only those left would move 0 bytes, which below counts
   // as an error.
   for (const TPiece &p : pieces)
      if (p.bytes > 0)
         io.push_back({p.data, p.bytes});
   std::size_t first = 0;
   while (first < io.size()) {
      const int count = static_cast<int>(std::min<std::size_t>(io.size() - first, 512));
      const ssize_t n = write ? ::pwritev(fFd, &io[first], count, at) : ::preadv(fFd, &io[first], count, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         if (n == 0)
            errno = EIO; // shorter than written: cannot happen to a file of our own
         return Fail(write ? "cannot write the scratch file" : "cannot read the scratch file");
      }
      at += n;
      // Steps over what was moved. With pieces of 100 and 50 bytes and n = 120, the first is used
      // up and the second goes on 20 bytes in with 30 left.
      for (std::size_t done = n; done > 0;) {
         const std::size_t step = std::min(done, io[first].iov_len);
         io[first].iov_base = static_cast<char *>(io[first].iov_base) + step;
         io[first].iov_len -= step;
         done -= step;
         if (io[first].iov_len == 0)
            ++first;
      }
   }
   return true;
}
