#include "TScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

bool TScratchFile::Fail(const char *what) const
{
   fError = fFolder + ": " + what + " (" + std::strerror(errno) + ")";
   return false;
}

bool TScratchFile::Open(const TString &folder)
{
   Close();
   fFolder = folder;
#ifdef O_TMPFILE
   // A file that never has a name; not every file system can make one.
   fFd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
   if (fFd >= 0)
      return true;
#endif
   TString name = folder + "/.scratch-XXXXXX";
   fFd = ::mkostemp(const_cast<char *>(name.Data()), O_CLOEXEC);
   if (fFd < 0)
      return Fail("cannot create a scratch file");
   ::unlink(name);
   return true;
}

bool TScratchFile::Write(const void *data, std::size_t bytes, std::int64_t at)
{
   const char *p = static_cast<const char *>(data);
   while (bytes > 0) {
      const ssize_t n = ::pwrite(fFd, p, bytes, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
         return Fail("cannot write the scratch file");
      p += n;
      at += n;
      bytes -= n;
   }
   return true;
}

bool TScratchFile::Read(void *data, std::size_t bytes, std::int64_t at) const
{
   char *p = static_cast<char *>(data);
   while (bytes > 0) {
      const ssize_t n = ::pread(fFd, p, bytes, at);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0) {
         if (n == 0)
            errno = EIO; // shorter than written: cannot happen to a file of our own
         return Fail("cannot read the scratch file");
      }
      p += n;
      at += n;
      bytes -= n;
   }
   return true;
}
