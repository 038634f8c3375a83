// Small helpers of the HDF5 reader on top of the HDF5 C library: what stands
// at a path, the members of a group, strings in any of HDF5's forms, and the
// error stack read before the next call clears it.
#ifndef MIROVAN_HDF5TOOLS_H
#define MIROVAN_HDF5TOOLS_H

#include "TString.h"

#include <hdf5.h>

#include <vector>

namespace Hdf5 {

// HDF5's own printing goes nowhere: every failure is reported once, by the
// caller. Set per thread.
void Quiet();

// The most specific message of the error stack, "" when it is empty; the
// stack is cleared. Call it right after the call that failed: the next
// successful call of the library clears the stack itself.
TString Error();

// True when every component of `path` exists and leads to an object
// (a dangling link leads to none).
bool Exists(hid_t loc, const TString &path);
H5O_type_t TypeOf(hid_t loc, const TString &path);
haddr_t AddressOf(hid_t loc, const TString &path);
// The names of the members of a group, in the order of their names.
std::vector<TString> Members(hid_t loc, const TString &group);
// The rank of a dataset (its dims into `dims`), -1 when it cannot be opened.
int RankOf(hid_t loc, const TString &path, std::vector<hsize_t> *dims = nullptr);
// "12 x 10 x 8"
TString Shape(const std::vector<hsize_t> &dims);

// A text of one element: fixed or variable length, ASCII or UTF-8, scalar or
// a 1-element array, of a dataset (attribute empty) or of an attribute of the
// object at `path`. False, with the reason in `why`, when there is none or it
// is no text.
bool ReadText(hid_t loc, const TString &path, const TString &attribute, TString &text, TString *why = nullptr);
// The same, "" when there is none.
TString Text(hid_t loc, const TString &path, const TString &attribute);

// When `path` is an external link whose target cannot be reached, what is
// wrong with it ("an external link to FILE:OBJECT; FILE is missing"), for a
// file opened as `file`; otherwise "".
TString BrokenLink(hid_t loc, const TString &path, const TString &file);

// A file name as HDF5 looks for it beside the file that names it: absolute,
// relative to that file's folder, or relative to the working directory.
TString Beside(const TString &file, const TString &name);
// The file of a virtual dataset's source as HDF5 finds it: "." is the file
// itself; HDF5_VDS_PREFIX, when set, goes before a relative name.
TString SourceFile(const TString &file, const TString &name);

} // namespace Hdf5

#endif
