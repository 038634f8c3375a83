// rcsim's scans as beamlines write them: the beamline HDF5 layout, two-motor
// scans and a camera with a pedestal and a gain, read back through the HDF5
// library itself, through h5py, and through rcfit.
#include "Analysis.h"
#include "Fixtures.h"
#include "Programs.h"

#include "TH1D.h"
#include "TSystem.h"
#include "TTree.h"

#include <hdf5.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const double kStep = 0.0000286; // degrees per rocking step

// An HDF5 file open for reading, closed at the end of the scope.
struct H5File {
   explicit H5File(const std::string &path) : id(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
   ~H5File()
   {
      if (id >= 0)
         H5Fclose(id);
   }
   hid_t id;
};

template <typename T>
std::vector<T> ReadAll(hid_t file, const std::string &path, hid_t memType, std::vector<hsize_t> *dims = nullptr)
{
   std::vector<T> v;
   hid_t d = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
   if (d < 0)
      return v;
   hid_t space = H5Dget_space(d);
   v.resize(H5Sget_simple_extent_npoints(space));
   if (dims) {
      dims->resize(H5Sget_simple_extent_ndims(space));
      H5Sget_simple_extent_dims(space, dims->data(), nullptr);
   }
   if (H5Dread(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()) < 0)
      v.clear();
   H5Sclose(space);
   H5Dclose(d);
   return v;
}

std::vector<std::uint16_t> Frames(hid_t file, const std::string &path, std::vector<hsize_t> *dims = nullptr)
{
   return ReadAll<std::uint16_t>(file, path, H5T_NATIVE_UINT16, dims);
}

std::vector<double> Numbers(hid_t file, const std::string &path)
{
   return ReadAll<double>(file, path, H5T_NATIVE_DOUBLE);
}

// A scalar string, dataset or attribute, and how it is stored.
struct Text {
   std::string value;
   bool variable = false, utf8 = false;
};

Text ReadText(hid_t obj, const std::string &attribute, const std::string &dataset = "")
{
   Text t;
   const bool isAttr = dataset.empty();
   hid_t h = isAttr ? H5Aopen(obj, attribute.c_str(), H5P_DEFAULT) : H5Dopen2(obj, dataset.c_str(), H5P_DEFAULT);
   if (h < 0)
      return t;
   hid_t type = isAttr ? H5Aget_type(h) : H5Dget_type(h);
   t.variable = H5Tis_variable_str(type) > 0;
   t.utf8 = H5Tget_cset(type) == H5T_CSET_UTF8;
   hid_t mem = H5Tcopy(H5T_C_S1);
   H5Tset_cset(mem, H5Tget_cset(type));
   if (t.variable) {
      H5Tset_size(mem, H5T_VARIABLE);
      char *s = nullptr;
      if ((isAttr ? H5Aread(h, mem, &s) : H5Dread(h, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, &s)) >= 0 && s)
         t.value = s;
      H5free_memory(s);
   } else {
      std::vector<char> b(H5Tget_size(type) + 1, '\0');
      H5Tset_size(mem, b.size());
      if ((isAttr ? H5Aread(h, mem, b.data()) : H5Dread(h, mem, H5S_ALL, H5S_ALL, H5P_DEFAULT, b.data())) >= 0)
         t.value = b.data();
   }
   H5Tclose(mem);
   H5Tclose(type);
   isAttr ? H5Aclose(h) : H5Dclose(h);
   return t;
}

// The string attribute `name` of the object at `path`.
std::string AttributeOf(hid_t file, const std::string &path, const char *name)
{
   hid_t o = H5Oopen(file, path.c_str(), H5P_DEFAULT);
   if (o < 0)
      return "";
   const std::string text = ReadText(o, name).value;
   H5Oclose(o);
   return text;
}

// The chunk shape of a dataset, empty when it has none.
std::vector<hsize_t> Chunks(hid_t file, const std::string &path)
{
   std::vector<hsize_t> c(3, 0);
   hid_t d = H5Dopen2(file, path.c_str(), H5P_DEFAULT);
   hid_t dcpl = H5Dget_create_plist(d);
   if (H5Pget_layout(dcpl) != H5D_CHUNKED)
      c.clear();
   else
      c.resize(H5Pget_chunk(dcpl, 3, c.data()));
   H5Pclose(dcpl);
   H5Dclose(d);
   return c;
}

// The mean and the variance of a set of samples.
std::pair<double, double> Moments(const std::vector<double> &x)
{
   double sum = 0, sum2 = 0;
   for (double v : x)
      sum += v;
   const double mean = sum / x.size();
   for (double v : x)
      sum2 += (v - mean) * (v - mean);
   return {mean, sum2 / (x.size() - 1)};
}

class SimulatedScansTest : public MirovanTest {
protected:
   ProgramRun Sim(const std::string &args) { return RunProgram("rcsim", args, fDir); }
   // Writes STEM in the test's directory; the run must go well.
   std::string Generate(const std::string &stem, const std::string &options)
   {
      const std::string path = Path(stem);
      const ProgramRun r = Sim("--out " + path + " " + options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      fLastOut = r.out;
      return path;
   }
   // rcfit on these arguments into STEM; the run must go well.
   std::string Fit(const std::string &stem, const std::string &args)
   {
      const ProgramRun r = RunProgram("rcfit", "--force --out " + Path(stem) + " " + args, fDir);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      fLastOut = r.out;
      return Path(stem);
   }
   std::string fLastOut;
};

} // namespace

// The beamline layout, the frames in one external file or in a virtual
// dataset over several: the same frames as the plain layout writes from the
// same seed, in every copy, wherever the set of files is moved to.
TEST_F(SimulatedScansTest, BeamlineLayoutHoldsThePlainFramesInEveryCopy)
{
   const std::string size = "--nx 14 --ny 10 --steps 30 --seed 4 --frames hdf5 --no-fit --chunk-rows 4 ";
   const std::string plain = Generate("plain", size);
   std::vector<hsize_t> dims;
   std::vector<std::uint16_t> expected;
   std::vector<double> th;
   {
      H5File f(plain + ".h5");
      expected = Frames(f.id, "/12.1/instrument/camera/data", &dims);
      th = Numbers(f.id, "/12.1/instrument/positioners/th");
   }
   ASSERT_EQ(dims, (std::vector<hsize_t>{30, 10, 14}));
   ASSERT_EQ(th.size(), 30u);

   struct Case {
      const char *name;
      int perFile, files;
   } cases[] = {{"external", 0, 1}, {"virtual", 12, 3}};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string stem =
         Generate(c.name, size + "--layout beamline --frames-per-file " + std::to_string(c.perFile));
      std::string listed = "rcsim: wrote " + stem + ".h5";
      for (int k = 0; k < c.files; ++k)
         listed += ", " + stem + "_camera_000" + std::to_string(k) + ".h5";
      EXPECT_EQ(fLastOut.rfind(listed + ": 14 x 10 pixels of 30 steps; ", 0), 0u) << fLastOut;
      EXPECT_FALSE(Exists(stem + "_camera_000" + std::to_string(c.files) + ".h5"));

      // The files go together: moved to another folder, they still make one scan.
      const std::string moved = Path(std::string("moved_") + c.name);
      std::filesystem::remove_all(moved); // left by an earlier run
      ASSERT_TRUE(std::filesystem::create_directory(moved));
      ASSERT_EQ(gSystem->Rename((stem + ".h5").c_str(), (moved + "/scan.h5").c_str()), 0);
      for (int k = 0; k < c.files; ++k) {
         const std::string name = std::string(c.name) + "_camera_000" + std::to_string(k) + ".h5";
         ASSERT_EQ(gSystem->Rename(Path(name).c_str(), (moved + "/" + name).c_str()), 0);
      }

      H5File f(moved + "/scan.h5");
      ASSERT_GE(f.id, 0);
      const std::string e = "/12.1", det = e + "/instrument/camera";
      for (const char *copy : {"/instrument/camera/data", "/measurement/camera", "/instrument/camera/image"}) {
         std::vector<hsize_t> d;
         EXPECT_EQ(Frames(f.id, e + copy, &d), expected) << copy;
         EXPECT_EQ(d, dims) << copy;
      }

      // data reaches the frame files; measurement/ is a copy, image/ a link to it.
      H5L_info_t link;
      ASSERT_GE(H5Lget_info(f.id, (det + "/data").c_str(), &link, H5P_DEFAULT), 0);
      if (c.perFile == 0) {
         EXPECT_EQ(link.type, H5L_TYPE_EXTERNAL);
      } else {
         hid_t d = H5Dopen2(f.id, (det + "/data").c_str(), H5P_DEFAULT);
         hid_t dcpl = H5Dget_create_plist(d);
         size_t mappings = 0;
         EXPECT_EQ(H5Pget_layout(dcpl), H5D_VIRTUAL);
         H5Pget_virtual_count(dcpl, &mappings);
         EXPECT_EQ(mappings, std::size_t(c.files));
         H5Pclose(dcpl);
         H5Dclose(d);
      }
      H5O_info_t image, measurement, data;
      H5Oget_info_by_name2(f.id, (det + "/image").c_str(), &image, H5O_INFO_BASIC, H5P_DEFAULT);
      H5Oget_info_by_name2(f.id, (e + "/measurement/camera").c_str(), &measurement, H5O_INFO_BASIC, H5P_DEFAULT);
      H5Oget_info_by_name2(f.id, (det + "/data").c_str(), &data, H5O_INFO_BASIC, H5P_DEFAULT);
      EXPECT_EQ(image.addr, measurement.addr) << "image is measurement/camera";
      if (c.perFile > 0) {
         EXPECT_NE(data.addr, measurement.addr) << "data is a dataset of its own";
      }
      // Chunks across frames, rows and columns at once.
      const std::vector<hsize_t> chunks = Chunks(f.id, e + "/measurement/camera");
      ASSERT_EQ(chunks.size(), 3u);
      EXPECT_GT(chunks[0], 1u);
      EXPECT_EQ(chunks[1], 4u);
      EXPECT_LT(chunks[2], 14u);

      // Strings as h5py writes them; the pixel size and the encoder positions.
      const Text title = ReadText(f.id, "", e + "/title");
      EXPECT_EQ(title.value, "fscan th 17.4500000 0.0000286 30 1");
      EXPECT_TRUE(title.variable && title.utf8);
      EXPECT_EQ(AttributeOf(f.id, det, "NX_class"), "NXdetector");
      EXPECT_EQ(AttributeOf(f.id, e + "/instrument/th", "NX_class"), "NXpositioner");
      EXPECT_EQ(Numbers(f.id, det + "/x_pixel_size"), std::vector<double>{9.0});
      EXPECT_EQ(Numbers(f.id, det + "/y_pixel_size"), std::vector<double>{9.0 * 1.06});
      EXPECT_EQ(AttributeOf(f.id, det + "/x_pixel_size", "units"), "um");
      EXPECT_EQ(AttributeOf(f.id, det + "/y_pixel_size", "units"), "um");
      EXPECT_EQ(Numbers(f.id, e + "/instrument/th/value"), th);
      EXPECT_EQ(AttributeOf(f.id, e + "/instrument/th/value", "units"), "deg");
      EXPECT_EQ(Numbers(f.id, e + "/instrument/positioners/th"), std::vector<double>{th[0]});
   }

   // And as h5py (numpy) sees the virtual dataset and the title.
   const std::string python = std::string(MIROVAN_SOURCE_DIR) + "/.venv/bin/python3";
   if (!Exists(python) || std::system((python + " -c 'import h5py' 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "no h5py in .venv";
   const std::string check = python + " -c \"import h5py, numpy; f = h5py.File('" + Path("moved_virtual/scan.h5") +
                             "', 'r'); e = f['12.1']; p = h5py.File('" + plain +
                             ".h5', 'r')['12.1/instrument/camera/data'][()]; "
                             "assert e['instrument/camera/data'].is_virtual; "
                             "assert (e['instrument/camera/data'][()] == p).all(); "
                             "assert (e['measurement/camera'][()] == p).all(); "
                             "assert e['title'].asstr()[()] == 'fscan th 17.4500000 0.0000286 30 1'; "
                             "assert e['instrument/camera/x_pixel_size'].attrs['units'] == 'um'\" 2>&1";
   EXPECT_EQ(std::system(check.c_str()), 0);
}

// A two-motor scan: every step of the second motor a rocking scan; the tree
// holds the curves summed over the second motor, and the crystal's tilt about
// the second axis moves the brightest step across the sample.
TEST_F(SimulatedScansTest, TwoMotorScan)
{
   const int nx = 16, ny = 12, steps = 30, n2 = 5;
   for (const char *layout : {"plain", "beamline"}) {
      SCOPED_TRACE(layout);
      const std::string stem = Generate(std::string("mesh_") + layout,
                                        "--nx 16 --ny 12 --steps 30 --seed 3 --frames hdf5 --scan2d chi,5,0.0001 "
                                        "--layout " +
                                           std::string(layout));
      EXPECT_NE(fLastOut.find(": 16 x 12 pixels of 30 x 5 steps (th x chi); 192 pixels: "), std::string::npos)
         << fLastOut;
      const bool beamline = std::string(layout) == "beamline";
      H5File f(stem + ".h5");
      ASSERT_GE(f.id, 0);
      EXPECT_EQ(ReadText(f.id, "", "/12.1/title").value,
                "fscan2d th 17.4500000 0.0000286 30 chi -0.0002000 0.0001000 5 1");
      std::vector<hsize_t> dims;
      const std::vector<std::uint16_t> frames = Frames(f.id, "/12.1/instrument/camera/data", &dims);
      ASSERT_EQ(dims, (std::vector<hsize_t>{steps * n2, ny, nx}));
      const std::string at = beamline ? "/12.1/instrument/%s/value" : "/12.1/instrument/positioners/%s";
      const std::vector<double> th = Numbers(f.id, Form(at.c_str(), "th")), chi = Numbers(f.id, Form(at.c_str(), "chi"));
      ASSERT_EQ(th.size(), std::size_t(steps * n2));
      ASSERT_EQ(chi.size(), th.size());
      for (int k = 0; k < steps * n2; ++k) {
         // The rocking motor fastest, the same recorded positions in every line.
         EXPECT_NEAR(th[k], 17.45 + (k % steps) * kStep, 0.03 * kStep);
         EXPECT_EQ(th[k], th[k % steps]);
         EXPECT_NEAR(chi[k], 0.0001 * (k / steps - 2), 1e-12);
      }

      AnalysisFile a(stem + ".root");
      ASSERT_NE(a.tree, nullptr);
      ASSERT_EQ(a.tree->GetEntries(), nx * ny);
      ASSERT_EQ(a.Curve(1, 1).size(), std::size_t(steps));
      // Frames are images, top row first; map row iy is image row ny - iy.
      auto pixel = [&](int f, int ix, int iy) { return frames[(std::size_t(f) * ny + (ny - iy)) * nx + ix - 1]; };
      for (int iy = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix) {
            const std::vector<double> curve = a.Curve(ix, iy);
            for (int s = 0; s < steps; ++s) {
               double sum = 0;
               for (int j = 0; j < n2; ++j)
                  sum += pixel(j * steps + s, ix, iy);
               ASSERT_EQ(curve[s], sum) << "pixel (" << ix << ", " << iy << "), step " << s;
            }
         }

      // The brightest line of chi: the lowest at the bottom left of the
      // crystal, the highest at its top right.
      auto brightest = [&](int ix, int iy) {
         std::vector<double> line(n2, 0);
         for (int f = 0; f < steps * n2; ++f)
            line[f / steps] += pixel(f, ix, iy);
         return int(std::max_element(line.begin(), line.end()) - line.begin());
      };
      EXPECT_EQ(brightest(5, 3), 0);
      EXPECT_EQ(brightest(13, 10), n2 - 1);
   }
}

// A camera: ADU = gain x photons + pedestal + read noise, so that counts are
// not Poisson; rcfit on its frames gives back rcsim's analysis value for value
// and the crystal in ADU.
TEST_F(SimulatedScansTest, CameraWithPedestalAndGain)
{
   const int nx = 40, ny = 30, steps = 80;
   const double pedestal = 100, gain = 3, noise = 2;
   const std::string sim = Generate("camera", "--nx 40 --ny 30 --steps 80 --seed 7 --frames hdf5 --pedestal 100 "
                                              "--gain 3 --read-noise 2");
   std::vector<std::uint16_t> frames;
   {
      H5File f(sim + ".h5");
      frames = Frames(f.id, "/12.1/instrument/camera/data");
   }
   ASSERT_EQ(frames.size(), std::size_t(steps) * nx * ny);
   // The slit's shadow sees the pedestal and the read noise; the dark level
   // outside the crystal (4 photons) a mean of pedestal + 4 gain and a
   // variance of 4 gain^2 + noise^2, not its mean as Poisson counts would.
   std::vector<double> shadow, dark;
   for (int f = 0; f < steps; ++f)
      for (int iy = 1; iy <= ny; ++iy)
         for (int ix = 1; ix <= nx; ++ix) {
            const double c = frames[(std::size_t(f) * ny + (ny - iy)) * nx + ix - 1];
            if (rcsim::InShadow(nx, ix))
               shadow.push_back(c);
            else if (!rcsim::InCrystal(nx, ny, ix, iy))
               dark.push_back(c);
         }
   ASSERT_GT(dark.size(), 1000u);
   const auto s = Moments(shadow), d = Moments(dark);
   EXPECT_NEAR(s.first, pedestal, 0.3);
   EXPECT_NEAR(std::sqrt(s.second), noise, 0.3);
   EXPECT_NEAR(d.first, pedestal + 4 * gain, 0.5);
   EXPECT_NEAR(d.second, 4 * gain * gain + noise * noise, 0.1 * (4 * gain * gain + noise * noise));

   const std::string fit = Fit("fit", sim + ".h5");
   EXPECT_EQ(Differences(sim + ".root", fit + ".root"), 0);

   // The truth where the crystal is sound, in ADU, to the tolerances of the
   // photon-counting sample.
   AnalysisFile a(fit + ".root");
   ASSERT_TRUE(a.Ok());
   const rcsim::Errors e = rcsim::SoundCrystalErrors(a, nx, ny, steps, gain, pedestal);
   EXPECT_TRUE(rcsim::NearTruth(e, 300));
}

// rcfit on the beamline layout and on a two-motor scan: the file is read as
// it is, with the pixel size it records; the sum over the second motor is
// rcsim's own analysis value for value, and a fixed step of it the crystal's
// curves at that step.
TEST_F(SimulatedScansTest, BeamlineScansThroughRcfit)
{
   const int nx = 40, ny = 30, steps = 80;
   const std::string size = "--nx 40 --ny 30 --steps 80 --seed 7 --frames hdf5 --layout beamline ";
   const std::string one = Generate("one", size + "--frames-per-file 30");
   const std::string fitOne = Fit("fit_one", one + ".h5");
   EXPECT_NE(fLastOut.find("positions /12.1/instrument/th/value"), std::string::npos) << fLastOut;
   EXPECT_NE(fLastOut.find("geometry: pixels of 9 x 9.54 um on the sample (x_pixel_size"), std::string::npos)
      << fLastOut;
   EXPECT_EQ(Differences(one + ".root", fitOne + ".root"), 0);
   // The frames through the virtual dataset over the frame files.
   const std::string fitVirtual = Fit("fit_virtual", "--frames /12.1/instrument/camera/data " + one + ".h5");
   EXPECT_EQ(Differences(one + ".root", fitVirtual + ".root"), 0);

   const std::string two = Generate("two", size + "--scan2d chi,5,0.0001");
   EXPECT_EQ(Differences(two + ".root", Fit("fit_sum", two + ".h5") + ".root"), 0);
   EXPECT_NE(fLastOut.find("sum over the 5 steps of chi"), std::string::npos) << fLastOut;

   // chi = 0.0001 degrees: the curves of the sound crystal, their heights
   // scaled by the Gaussian of 4 urad about its tilt about the second axis.
   const std::string at = Fit("fit_at", "--at chi=0.0001 " + two + ".h5");
   AnalysisFile a(at + ".root");
   ASSERT_TRUE(a.Ok());
   const double chi = 0.0001 * 0.017453292519943295 * 1e6; // urad
   const rcsim::Errors e = rcsim::SoundCrystalErrors(a, nx, ny, steps, 1, 0, [&](int ix, int iy) {
      const double u = (ix - 0.5) / nx, v = (iy - 0.5) / ny, w = (chi - 10 * (u - 0.5) - 16 * (v - 0.5)) / 4;
      return std::exp(-0.5 * w * w);
   });
   EXPECT_TRUE(rcsim::NearTruth(e, 150));
}

// The sCMOS preset: a pedestal near 2600, spikes, stray light around the
// crystal and broad curves at its edge that run past the ends of the scan;
// the flags given beside it change it.
TEST_F(SimulatedScansTest, ScmosCameraGivesBeamlineLikeCurves)
{
   const int nx = 40, ny = 30, steps = 60;
   const std::string stem =
      Generate("scmos", "--nx 40 --ny 30 --steps 60 --seed 2 --frames hdf5 --no-fit --camera scmos");
   std::vector<std::uint16_t> frames;
   {
      H5File f(stem + ".h5");
      frames = Frames(f.id, "/12.1/instrument/camera/data");
   }
   ASSERT_EQ(frames.size(), std::size_t(steps) * nx * ny);
   auto curve = [&](int ix, int iy) {
      std::vector<double> c;
      for (int f = 0; f < steps; ++f)
         c.push_back(frames[(std::size_t(f) * ny + (ny - iy)) * nx + ix - 1]);
      return c;
   };
   std::vector<double> shadow;
   int spikes = 0;
   for (int iy = 1; iy <= ny; ++iy) {
      for (double c : curve(1, iy))
         shadow.push_back(c);
      for (int ix = 2; ix <= nx; ++ix)
         if (!rcsim::InCrystal(nx, ny, ix, iy))
            for (double c : curve(ix, iy))
               spikes += c > 2600 + 2.5 * 150;
   }
   EXPECT_NEAR(Moments(shadow).first, 2600, 1);
   EXPECT_GT(spikes, 0);

   // Stray light: just outside the crystal's edge the counts lie tens of ADU
   // above the dark level (pedestal + 4 photons) over the broad curve of the
   // crystal's edge; far from it, hardly any.
   auto above = [&](int ix, int iy) {
      std::vector<double> c = curve(ix, iy);
      std::sort(c.begin(), c.end());
      return c[c.size() / 2] - (2600 + 2.5 * 4); // the median: no spike moves it
   };
   EXPECT_GT(above(nx / 2, ny), 15) << "halo above the crystal";
   EXPECT_LT(above(nx / 2, ny), 70);
   EXPECT_LT(above(2, 1), 10) << "no halo far from the crystal";

   // At the crystal's edge the curve has not come down at either end of the
   // scan; at its centre it has.
   auto ends = [&](int ix, int iy) {
      const std::vector<double> c = curve(ix, iy);
      const double top = *std::max_element(c.begin(), c.end()), floor = 2600 + 2.5 * 20;
      return std::min(c.front(), c.back()) - floor > 0.3 * (top - floor);
   };
   EXPECT_TRUE(ends(nx / 2, 3));
   EXPECT_FALSE(ends(nx / 2, ny / 2));

   const std::string quiet = Generate("quiet", "--nx 8 --ny 4 --steps 8 --frames hdf5 --no-fit --camera scmos "
                                               "--pedestal 50 --read-noise 0");
   H5File f(quiet + ".h5");
   const std::vector<std::uint16_t> q = Frames(f.id, "/12.1/instrument/camera/data");
   ASSERT_EQ(q.size(), 8u * 4 * 8);
   EXPECT_EQ(q[0], 50) << "the slit's shadow: the pedestal, without read noise";
}

TEST_F(SimulatedScansTest, CommandLine)
{
   const std::string out = "--out " + Path("bad") + " --nx 4 --ny 3 --steps 8 ";
   struct Case {
      std::string args, error;
   } cases[] = {
      {"--layout nexus", "option --layout takes one of plain, beamline, not \"nexus\""},
      {"--camera ccd", "option --camera takes one of scmos, not \"ccd\""},
      {"--gain 0", "option --gain needs a number of at least 0.001, not \"0\""},
      {"--pedestal -1", "option --pedestal needs a number of at least 0, not \"-1\""},
      {"--read-noise x", "option --read-noise needs a number of at least 0, not \"x\""},
      {"--frames-per-file -2", "option --frames-per-file needs a whole number of at least 0, not \"-2\""},
      {"--scan2d chi,1,0.001",
       "option --scan2d takes OTHER,N,STEP (a motor other than th, at least 2 steps, a step other than 0), not "
       "\"chi,1,0.001\""},
      {"--scan2d th,3,0.001",
       "option --scan2d takes OTHER,N,STEP (a motor other than th, at least 2 steps, a step other than 0), not "
       "\"th,3,0.001\""},
      {"--scan2d chi,3,0", "option --scan2d takes OTHER,N,STEP (a motor other than th, at least 2 steps, a step "
                           "other than 0), not \"chi,3,0\""},
      {"--scan2d chi,3", "option --scan2d takes OTHER,N,STEP (a motor other than th, at least 2 steps, a step other "
                         "than 0), not \"chi,3\""},
      {"--scan2d chi,3,0.001 --frames tiff", "--scan2d writes its frames to HDF5 only, not to TIFF"},
      {"--frames hdf5 --frames-per-file 10", "option --frames-per-file belongs to --layout beamline"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.args);
      const ProgramRun r = Sim(out + c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "rcsim error - " + c.error + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(Exists(Path("bad.root")));
   }
}
