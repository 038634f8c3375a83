// A map or a curve as HDF5 through the HDF5 C library, laid out as NeXus:
// /entry (NXentry) with the title, the scan and the sample (NXsample), and
// /entry/data (NXdata) with the signal and its axes, each with its units.
#include "Writers.h"

#include <hdf5.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

namespace {

class H5Writer {
public:
   explicit H5Writer(const char *name)
   {
      // Built in memory and written out by CloseFile().
      const hid_t fapl = H5Pcreate(H5P_FILE_ACCESS);
      H5Pset_fapl_core(fapl, 1 << 16, 0);
      fFile = H5Fcreate(name, H5F_ACC_TRUNC, H5P_DEFAULT, fapl);
      H5Pclose(fapl);
      fOk = fFile >= 0;
      fString = H5Tcopy(H5T_C_S1);
      H5Tset_size(fString, H5T_VARIABLE);
      H5Tset_cset(fString, H5T_CSET_UTF8);
   }
   ~H5Writer()
   {
      H5Tclose(fString);
      if (fFile >= 0)
         H5Fclose(fFile);
   }
   // Closes the file and writes it to `name`; true when everything was
   // written, else errno tells why. The file is built in memory (HDF5's core
   // driver) and written here in one piece, so that a write that fails (a
   // full disk) is a plain error of ours: when the last close of a file on
   // disk fails, this HDF5 leaves a freed file behind, on which its own
   // clean-up at exit crashes.
   bool CloseFile(const char *name)
   {
      std::vector<char> image;
      if (fOk && H5Fflush(fFile, H5F_SCOPE_GLOBAL) >= 0) {
         const ssize_t size = H5Fget_file_image(fFile, nullptr, 0);
         image.resize(size > 0 ? size : 0);
         fOk = size > 0 && H5Fget_file_image(fFile, image.data(), image.size()) == size;
      } else {
         fOk = false;
      }
      if (fFile >= 0)
         fOk = H5Fclose(fFile) >= 0 && fOk;
      fFile = -1;
      if (!fOk)
         return false;
      const int fd = open(name, O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0)
         return fOk = false;
      for (std::size_t done = 0; fOk && done < image.size();) {
         const ssize_t n = write(fd, image.data() + done, image.size() - done);
         if (n < 0 && errno == EINTR)
            continue;
         fOk = n > 0;
         done += n > 0 ? n : 0;
      }
      const int saved = errno;
      fOk = close(fd) == 0 && fOk;
      if (!fOk && saved)
         errno = saved;
      return fOk;
   }
   hid_t File() const
   {
      return fFile;
   }
   hid_t Group(hid_t parent, const char *name, const char *nxClass)
   {
      hid_t g = fOk ? H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT) : -1;
      Check(g);
      if (g >= 0)
         Attr(g, "NX_class", nxClass);
      return g;
   }
   void Attr(hid_t obj, const char *name, const std::string &value)
   {
      Strings(obj, name, {value.c_str()}, false);
   }
   // An array of strings (or one, as a scalar).
   void Strings(hid_t obj, const char *name, const std::vector<const char *> &values, bool array = true)
   {
      if (!fOk)
         return;
      const hsize_t n = values.size();
      hid_t space = array ? H5Screate_simple(1, &n, nullptr) : H5Screate(H5S_SCALAR);
      hid_t a = H5Acreate2(obj, name, fString, space, H5P_DEFAULT, H5P_DEFAULT);
      Check(a >= 0 ? H5Awrite(a, fString, values.data()) : -1);
      if (a >= 0)
         H5Aclose(a);
      H5Sclose(space);
   }
   void Attr(hid_t obj, const char *name, int value)
   {
      if (!fOk)
         return;
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t a = H5Acreate2(obj, name, H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT);
      Check(a >= 0 ? H5Awrite(a, H5T_NATIVE_INT, &value) : -1);
      if (a >= 0)
         H5Aclose(a);
      H5Sclose(space);
   }
   void Text(hid_t group, const char *name, const std::string &text)
   {
      if (!fOk)
         return;
      const char *value = text.c_str();
      hid_t space = H5Screate(H5S_SCALAR);
      hid_t d = H5Dcreate2(group, name, fString, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      Check(d >= 0 ? H5Dwrite(d, fString, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) : -1);
      if (d >= 0)
         H5Dclose(d);
      H5Sclose(space);
   }
   // A dataset of doubles, with its units and long name; left open for more attributes.
   hid_t Doubles(hid_t group, const std::string &name, const std::vector<hsize_t> &dims, const double *data,
                 const std::string &units, const std::string &longName)
   {
      if (!fOk)
         return -1;
      hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
      hid_t d = H5Dcreate2(group, name.c_str(), H5T_IEEE_F64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
      Check(d >= 0 ? H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) : -1);
      H5Sclose(space);
      if (d >= 0) {
         if (!units.empty())
            Attr(d, "units", units);
         Attr(d, "long_name", longName);
      }
      return d;
   }
   void Close(hid_t obj)
   {
      if (obj < 0)
         return;
      if (H5Iget_type(obj) == H5I_GROUP)
         H5Gclose(obj);
      else
         H5Dclose(obj);
   }

private:
   void Check(herr_t status)
   {
      fOk = fOk && status >= 0;
   }
   hid_t fFile = -1, fString = -1;
   bool fOk = false;
};

} // namespace

bool mirovan_write_nexus(const ExportTable &t, const char *name, std::string &why)
{
   // HDF5 prints its error stack by default; the one line is ours.
   H5E_auto2_t report = nullptr;
   void *data = nullptr;
   H5Eget_auto2(H5E_DEFAULT, &report, &data);
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
   bool ok;
   {
      H5Writer h5(name);
      h5.Attr(h5.File(), "NX_class", "NXroot");
      h5.Attr(h5.File(), "default", "entry");
      h5.Attr(h5.File(), "creator", "mirovan");
      hid_t entry = h5.Group(h5.File(), "entry", "NXentry");
      h5.Attr(entry, "default", "data");
      const std::string title =
         t.name + ": " + t.title + " of sample " + t.sample + " scan " + std::to_string(t.scan);
      h5.Text(entry, "title", title);
      h5.Text(entry, "entry_identifier", std::to_string(t.scan));
      hid_t sample = h5.Group(entry, "sample", "NXsample");
      h5.Text(sample, "name", t.sample);
      h5.Close(sample);

      hid_t nxdata = h5.Group(entry, "data", "NXdata");
      // The signal goes by the map's name, unless an axis has taken it.
      std::string signal = t.name;
      for (char &c : signal)
         if (c == '/')
            c = '_';
      if (signal.empty() || signal == t.xname || signal == t.yname)
         signal = "data";
      h5.Attr(nxdata, "signal", signal);
      const std::string longName = t.unit.empty() ? t.quantity : t.quantity + " (" + t.unit + ")";
      hid_t d = -1;
      if (t.map) {
         h5.Strings(nxdata, "axes", {t.yname.c_str(), t.xname.c_str()});
         h5.Attr(nxdata, (t.yname + "_indices").c_str(), 0);
         h5.Attr(nxdata, (t.xname + "_indices").c_str(), 1);
         d = h5.Doubles(nxdata, signal, {static_cast<hsize_t>(t.Ny()), static_cast<hsize_t>(t.Nx())},
                        t.values.data(), t.unit, longName);
         if (d >= 0)
            h5.Attr(d, "interpretation", "image");
         h5.Close(d);
         h5.Close(h5.Doubles(nxdata, t.yname, {static_cast<hsize_t>(t.Ny())}, t.y.data(), t.yunit, t.ylabel));
      } else {
         h5.Strings(nxdata, "axes", {t.xname.c_str()});
         h5.Attr(nxdata, (t.xname + "_indices").c_str(), 0);
         d = h5.Doubles(nxdata, signal, {static_cast<hsize_t>(t.Nx())}, t.values.data(), t.unit, longName);
         if (d >= 0)
            h5.Attr(d, "interpretation", "spectrum");
         h5.Close(d);
      }
      h5.Close(h5.Doubles(nxdata, t.xname, {static_cast<hsize_t>(t.Nx())}, t.x.data(), t.xunit, t.xlabel));
      h5.Attr(nxdata, "title", title);
      h5.Close(nxdata);
      h5.Close(entry);
      ok = h5.CloseFile(name);
   }
   H5Eset_auto2(H5E_DEFAULT, report, data);
   if (!ok)
      why = "the HDF5 library could not write it";
   return ok;
}

