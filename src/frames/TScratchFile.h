// A scratch file for data too large to keep in memory: created without a name
// (or unlinked at once) in a given folder, so that nothing is left behind
// however the program ends, and gone when closed. Reads and writes at given
// offsets, so that data can go in in one order and come out in another.
#ifndef MIROVAN_TSCRATCHFILE_H
#define MIROVAN_TSCRATCHFILE_H

#include "TString.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class TScratchFile {
public:
   TScratchFile() = default;
   ~TScratchFile();
   TScratchFile(const TScratchFile &) = delete;
   TScratchFile &operator=(const TScratchFile &) = delete;

   // A new, empty scratch file in `folder`; an open one is closed first.
   // With `bytes`, the folder's file system must have that much free space
   // (checked before anything is written, so that a file that declares far
   // more than it holds cannot fill the disk).
   bool Open(const TString &folder, std::int64_t bytes = 0);
   bool IsOpen() const { return fFd >= 0; }
   void Close();

   bool Write(const void *data, std::size_t bytes, std::int64_t at);
   bool Read(void *data, std::size_t bytes, std::int64_t at) const;
   // The same for pieces in memory that lie one after the other in the file.
   struct TPiece {
      void *data;
      std::size_t bytes;
   };
   bool Write(const std::vector<TPiece> &pieces, std::int64_t at);
   bool Read(const std::vector<TPiece> &pieces, std::int64_t at) const;

   // What went wrong, as "FOLDER: what".
   const TString &GetError() const { return fError; }

private:
   bool Fail(const char *what) const;
   bool Transfer(const std::vector<TPiece> &pieces, std::int64_t at, bool write) const;

   int fFd = -1;
   TString fFolder;
   mutable TString fError;
};

#endif
