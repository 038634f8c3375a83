# The library from PyROOT: autoload by name, construction, static members,
# a conversion and a drawing, as a Python user at the beamline would do it.
import ctypes
import pydoc

import ROOT

ROOT.gROOT.SetBatch(True)

nx, ny, steps = 6, 4, 40
f = ROOT.TFile("pyroot.root", "RECREATE")
tree = ROOT.TTree("rctree", "pixel rocking curves")
curve = ROOT.TH1D("rc", "", steps, 0, steps)
tree.Branch("rchist", curve)
for k in range(nx * ny):
    curve.Reset()
    for b in range(1, steps + 1):
        curve.SetBinContent(b, 10.0 + 100.0 * ROOT.TMath.Gaus(b - 0.5, 20, 3))
    tree.Fill()
tree.Write()
names = ["hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"]
values = [10.0, 100.0, 20.0, 3.0, 20.0, 5.0, 110.0, 20.0]
for name, value in zip(names, values):
    m = ROOT.TH2D(name, name, nx, 0, nx, ny, 0, ny)
    for ix in range(1, nx + 1):
        for iy in range(1, ny + 1):
            m.SetBinContent(ix, iy, value)
    m.Write()
f.Close()
with open("pyroot.log", "w") as log:
    log.write("#S 3 ascan th 10 10.001 40 1\n")

failures = []
def check(ok, what):
    if not ok:
        failures.append(what)

# help() before any object exists: the statics that hold nothing read as None.
check(ROOT.mirovan.fTree is None and ROOT.mirovan.fCanvas1 is None, "null statics are None")
try:
    check("PickOn" in pydoc.render_doc(ROOT.mirovan), "help lists the methods")
except Exception as e:
    check(False, "help raises " + type(e).__name__)

m = ROOT.mirovan("py", 3, "pyroot.root", "pyroot.log")
check(ROOT.mirovan.fTree.GetEntries() == nx * ny, "tree bound")
ROOT.mirovan.fAngleScaleFactor = 0.0
check(abs(m.GetMicroradPerStep() - 0.001 / 40 * ROOT.TMath.Pi() / 180 * 1e6) < 1e-9, "step calibration")
check(m.Normalize() == 0, "Normalize with the maps found by name")
hmu = ROOT.gDirectory.Get("hmu")  # the file the object opened is the current directory
check(abs(hmu.GetXaxis().GetXmax() - nx * 0.009) < 1e-12, "axes in mm")
check(ROOT.mirovan.fShow.GetName() == "rcurve", "whole-crystal curve")
check(m.Draw(hmu) == 0, "Draw")
ROOT.mirovan.fCanvas2.SaveAs("pyroot.png")
# Crop works in place: the name bound before goes on naming the map, cropped,
# and picking on it names the camera's pixels.
hsigma = ROOT.gDirectory.Get("hsigma")
bounds = [ctypes.c_int(v) for v in (2, 4, 1, 3)]
cut = m.Crop(hsigma, *bounds)
check(cut == hsigma and hsigma.GetNbinsX() == 3 and hsigma.GetNbinsY() == 3, "Crop in place")
check(hsigma.GetName() == "hsigma" and abs(hsigma.GetXaxis().GetXmin() - 0.009) < 1e-12, "cropped map usable")
check(m.PickOn(hsigma) == 0, "PickOn on the cropped map")
# Plain numbers as bounds, 0 taken from the populated bins: the map comes back.
hamp = ROOT.gDirectory.Get("hamp")
hamp.SetBinContent(1, 1, 0.0)
hamp.SetBinContent(1, 2, 0.0)
hamp.SetBinContent(1, 3, 0.0)
hamp.SetBinContent(1, 4, 0.0)
check(m.Crop(hamp, 0, 0, 0, 0) == hamp and hamp.GetNbinsX() == nx - 1, "Crop with numbers")
check(m.Crop(hamp, 1, 2, 1, 2) == hamp and hamp.GetNbinsY() == 2, "Crop with numbers not 0")
# The README's session: Normalize again after the in-place crops.
check(m.Normalize() == 0 and hamp.GetNbinsY() == 2 and hamp.GetContour() == 99, "Normalize after Crop")
check("Crop" in pydoc.render_doc(m), "help on the object")
# Numbers for a report: a region's curve, a map's figures over a region, and
# an export that h5py reads as NeXus.
curve = m.RegionCurve(1, 3, 1, 2)
check(bool(curve) and curve.GetName() == "rcurve_x1_3_y1_2", "RegionCurve of a rectangle")
zone = ROOT.TCutG("zone", 4)
for i, (u, v) in enumerate([(0.0, 0.0), (0.03, 0.0), (0.0, 0.03), (0.0, 0.0)]):
    zone.SetPoint(i, u, v)
check(bool(m.RegionCurve(zone)), "RegionCurve of a cut")
dist = m.Distribution(hsigma, zone)
check(bool(dist) and dist.GetEntries() > 0 and abs(dist.GetMean() - 3.0 * ROOT.mirovan.fAngleScaleFactor) < 1e-9,
      "Distribution of the cropped map over a cut")
check(m.Export(hsigma, "pyroot_hsigma.h5", "recreate") == 0, "Export to HDF5")
import h5py
with h5py.File("pyroot_hsigma.h5", "r") as h5:
    data = h5[h5.attrs["default"] + "/" + h5["entry"].attrs["default"]]
    check(data.attrs["signal"] == "hsigma" and list(data.attrs["axes"]) == ["v", "u"], "NXdata signal and axes")
    check(data["hsigma"].shape == (hsigma.GetNbinsY(), hsigma.GetNbinsX()), "NXdata image shape")
    check(data["u"].attrs["units"] == "mm" and abs(data["u"][0] - hsigma.GetXaxis().GetBinCenter(1)) < 1e-15,
          "NXdata axis in mm")
del m
check(not ROOT.mirovan.fTree, "tree released with its object")
print("FAIL " + "; ".join(failures) if failures else "pyroot: OK")
