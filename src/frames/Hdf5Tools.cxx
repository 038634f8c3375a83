/*
 * Looks up objects, links and strings in HDF5 files by path and turns the library's handles and
 * error codes into plain values and messages. Exists is the gate: TypeOf and ReadText ask it
 * first, Members relies on TypeOf, and Text wraps ReadText. Beside settles file names for both
 * SourceFile and BrokenLink. The library's error stack is shared state, so Error has to read it
 * before further calls, closing handles included.
 */
#include "Hdf5Tools.h"

#include "TSystem.h"

#include <cstdlib>
#include <functional>

namespace Hdf5 {

void Quiet()
{
   // Only the automatic printing stops; the stack is still filled, which is what Error reads.
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

TString Error()
{
   TString message;
   // Walking upward starts at the innermost entry, where the failure was detected, so n == 0 is
   // the most specific one and later entries are ignored.
   H5Ewalk2(
      H5E_DEFAULT, H5E_WALK_UPWARD,
      [](unsigned n, const H5E_error2_t *e, void *data) -> herr_t {
         TString &m = *static_cast<TString *>(data);
         if (n == 0 && e->desc && *e->desc)
            m = e->desc;
         // An entry without a description falls back on the library's general text for its minor
         // error number.
         if (n == 0 && m.IsNull()) {
            char text[256] = "";
            if (H5Eget_msg(e->min_num, nullptr, text, sizeof text) > 0)
               m = text;
         }
         return 0;
      },
      &message);
   H5Eclear2(H5E_DEFAULT);
   return message.IsNull() ? TString("no reason given by HDF5") : message;
}

bool Exists(hid_t loc, const TString &path)
{
   // Each component in turn: H5Lexists fails on a missing intermediate group.
   Ssiz_t from = path.BeginsWith("/") ? 1 : 0;
   TString prefix = path.BeginsWith("/") ? "/" : "";
   // "/a/b" is tested as "/a", then "/a/b". For "/" or an empty path the loop never runs and the
   // answer is true.
   while (from < path.Length()) {
      Ssiz_t slash = path.Index("/", from);
      if (slash < 0)
         slash = path.Length();
      prefix += path(from, slash - from);
      // The link alone is not enough: a soft or external link can be present while its target is
      // missing. A negative result, a failed query, also counts as absent.
      if (H5Lexists(loc, prefix, H5P_DEFAULT) <= 0 || H5Oexists_by_name(loc, prefix, H5P_DEFAULT) <= 0) {
         H5Eclear2(H5E_DEFAULT);
         return false;
      }
      prefix += "/";
      from = slash + 1;
   }
   return true;
}

H5O_type_t TypeOf(hid_t loc, const TString &path)
{
   H5O_info_t info;
   if (!Exists(loc, path) || H5Oget_info_by_name2(loc, path, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
      return H5O_TYPE_UNKNOWN;
   return info.type;
}

haddr_t AddressOf(hid_t loc, const TString &path)
{
   H5O_info_t info;
   // The path is not tested first, so a missing one ends here as HADDR_UNDEF. Addresses identify
   // objects only within one file.
   if (H5Oget_info_by_name2(loc, path, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
      return HADDR_UNDEF;
   return info.addr;
}

std::vector<TString> Members(hid_t loc, const TString &group)
{
   std::vector<TString> names;
   if (TypeOf(loc, group) != H5O_TYPE_GROUP)
      return names;
   // The iteration visits links without resolving them, so a dangling link's name is listed too.
   H5Literate_by_name(
      loc, group, H5_INDEX_NAME, H5_ITER_INC, nullptr,
      [](hid_t, const char *name, const H5L_info_t *, void *data) -> herr_t {
         static_cast<std::vector<TString> *>(data)->push_back(name);
         return 0;
      },
      &names, H5P_DEFAULT);
   return names;
}

int RankOf(hid_t loc, const TString &path, std::vector<hsize_t> *dims)
{
   hid_t d = H5Dopen2(loc, path, H5P_DEFAULT);
   if (d < 0) {
      H5Eclear2(H5E_DEFAULT);
      return -1;
   }
   hid_t space = H5Dget_space(d);
   const int rank = H5Sget_simple_extent_ndims(space);
   if (dims && rank >= 0) {
      // HDF5 writes one extent per dimension, so the room must exist beforehand. A scalar has rank
      // 0 and leaves the vector empty, which Shape words as "a single value".
      dims->resize(rank);
      H5Sget_simple_extent_dims(space, dims->data(), nullptr);
   }
   H5Sclose(space);
   H5Dclose(d);
   return rank;
}

TString Shape(const std::vector<hsize_t> &dims)
{
   TString s;
   for (hsize_t d : dims)
      s += (s.IsNull() ? "" : " x ") + TString::Format("%llu", static_cast<unsigned long long>(d));
   return s.IsNull() ? TString("a single value") : s;
}

bool ReadText(hid_t loc, const TString &path, const TString &attribute, TString &text, TString *why)
{
   TString reason;
   auto fail = [&](const TString &r) {
      if (why)
         *why = r;
      H5Eclear2(H5E_DEFAULT);
      return false;
   };
   text = "";
   const bool isAttribute = !attribute.IsNull();
   if (!Exists(loc, path))
      return fail("not there");
   hid_t obj = -1;
   if (isAttribute) {
      if (H5Aexists_by_name(loc, path, attribute, H5P_DEFAULT) <= 0)
         return fail("not there");
      obj = H5Aopen_by_name(loc, path, attribute, H5P_DEFAULT, H5P_DEFAULT);
   } else {
      obj = H5Dopen2(loc, path, H5P_DEFAULT);
   }
   if (obj < 0)
      return fail("cannot be opened: " + Error());
   // Attributes and datasets are read alike, through their own calls.
   const hid_t type = isAttribute ? H5Aget_type(obj) : H5Dget_type(obj);
   const hid_t space = isAttribute ? H5Aget_space(obj) : H5Dget_space(obj);
   auto read = [&](hid_t mem, void *buffer) {
      return isAttribute ? H5Aread(obj, mem, buffer) : H5Dread(obj, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
   };
   const H5T_class_t cls = H5Tget_class(type);
   // A null dataspace has 0 elements and is refused below just as an array of 3 is.
   const hssize_t n = H5Sget_simple_extent_npoints(space);
   bool ok = false;
   if (cls != H5T_STRING) {
      reason = "not a string";
   } else if (n != 1) {
      reason = TString::Format("%lld strings, not one", static_cast<long long>(n));
   } else {
      // The memory type takes the stored character set: HDF5 does not convert
      // between ASCII and UTF-8, and refuses the read when they differ.
      hid_t mem = H5Tcopy(H5T_C_S1);
      H5Tset_cset(mem, H5Tget_cset(type));
      if (H5Tis_variable_str(type) > 0) {
         H5Tset_size(mem, H5T_VARIABLE);
         char *value = nullptr;
         if (read(mem, &value) >= 0) {
            ok = true;
            text = value ? value : "";
            // The library allocated this string, so it is released here, after the copy into text.
            H5Dvlen_reclaim(mem, space, H5P_DEFAULT, &value);
         } else {
            reason = "cannot be read: " + Error();
         }
      } else {
         const size_t size = H5Tget_size(type);
         // A fixed-length string may fill its whole size without a terminator: 5 stored characters
         // are read into 6 bytes, the last one zero.
         std::vector<char> value(size + 1, 0);
         H5Tset_size(mem, size + 1);
         H5Tset_strpad(mem, H5T_STR_NULLTERM);
         if (read(mem, value.data()) >= 0) {
            ok = true;
            text = value.data();
         } else {
            reason = "cannot be read: " + Error();
         }
      }
      H5Tclose(mem);
   }
   H5Sclose(space);
   H5Tclose(type);
   isAttribute ? H5Aclose(obj) : H5Dclose(obj);
   // The reason was collected before the handles were closed, as those calls would have cleared
   // the stack.
   if (!ok)
      return fail(reason);
   return true;
}

TString Text(hid_t loc, const TString &path, const TString &attribute)
{
   TString text;
   // The result can be ignored because ReadText empties text before anything can fail. An absent
   // string and an empty one look alike here.
   ReadText(loc, path, attribute, text);
   return text;
}

TString Beside(const TString &file, const TString &name)
{
   if (name.BeginsWith("/"))
      return name;
   const TString dir = gSystem->GetDirName(file);
   const TString here = dir == "." ? name : dir + "/" + name;
   // AccessPathName returns true when the file is NOT accessible. For "raw.h5" named in
   // "run/scan.h5", "run/raw.h5" wins unless it is missing and "raw.h5" exists in the working
   // directory; when both are missing, the path beside the file is returned.
   if (!gSystem->AccessPathName(here) || gSystem->AccessPathName(name))
      return here;
   return name;
}

TString SourceFile(const TString &file, const TString &name)
{
   if (name == ".")
      return file;
   const char *prefix = std::getenv("HDF5_VDS_PREFIX");
   // The prefixed name is returned without checking that it exists; an empty variable counts as
   // unset.
   if (prefix && *prefix && !name.BeginsWith("/"))
      return TString(prefix) + "/" + name;
   return Beside(file, name);
}

TString BrokenLink(hid_t loc, const TString &path, const TString &file)
{
   H5L_info_t info;
   // Anything but an external link with an unreachable target leaves with "".
   if (H5Lexists(loc, path, H5P_DEFAULT) <= 0 || H5Lget_info(loc, path, &info, H5P_DEFAULT) < 0 ||
       info.type != H5L_TYPE_EXTERNAL || H5Oexists_by_name(loc, path, H5P_DEFAULT) > 0) {
      H5Eclear2(H5E_DEFAULT);
      return "";
   }
   H5Eclear2(H5E_DEFAULT);
   std::vector<char> value(info.u.val_size + 1, 0);
   const char *target = nullptr, *object = nullptr;
   unsigned flags = 0;
   // The unpacked target and object point into value, which must outlive their use in the message.
   if (H5Lget_val(loc, path, value.data(), value.size(), H5P_DEFAULT) < 0 ||
       H5Lunpack_elink_val(value.data(), info.u.val_size, &flags, &target, &object) < 0) {
      H5Eclear2(H5E_DEFAULT);
      return "an external link that cannot be read";
   }
   const TString where = Beside(file, target);
   TString what = TString::Format("an external link to %s:%s; ", target, object);
   // Tells a missing file from one that is present but whose object cannot be reached, as in "an
   // external link to raw.h5:/data; run/raw.h5 is missing".
   if (gSystem->AccessPathName(where))
      return what + where + " is missing";
   return what + "which cannot be opened in " + where;
}

} // namespace Hdf5
