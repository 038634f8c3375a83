"""Scan files as beamline control systems write them, through h5py with its
defaults (strings variable-length UTF-8, NX_class and @default attributes as
h5py stores Python strings), for the tests of the HDF5 reader.

    python beamline.py DIR

writes every file below into DIR. Frame values are whole numbers that say
where they come from, so that a reader's result can be checked value by value:

    one-motor scans: 1 + point + 10 column + 100 row
    two-motor scans: 1 + mu step + 3 chi step + 10 column + 100 row

at the motors' grid steps, whatever order the frames were taken in.
"""
import os
import sys

import h5py
import numpy as np

POINTS, ROWS, COLUMNS = 12, 6, 5
MU_STEPS, CHI_STEPS = 12, 4


def frames(points=POINTS, rows=ROWS, columns=COLUMNS, dtype="u2"):
    p, r, c = np.meshgrid(np.arange(points), np.arange(rows), np.arange(columns), indexing="ij")
    return (1 + p + 10 * c + 100 * r).astype(dtype)


def positions(points, start=10.0, step=0.001):
    """Recorded positions: uneven by a few per cent, as encoders give them."""
    p = np.arange(points)
    return start + step * (p + 0.03 * np.sin(1.7 * p))


def entry(f, name="1.1", title="fscan mu 10.0 0.001 12 0.1"):
    e = f.create_group(name)
    e.attrs["NX_class"] = "NXentry"
    if title is not None:
        e["title"] = title
    e.create_group("instrument").attrs["NX_class"] = "NXinstrument"
    e.create_group("measurement").attrs["NX_class"] = "NXcollection"
    e["instrument"].create_group("positioners").attrs["NX_class"] = "NXcollection"
    return e


def detector(e, name="pco", data=None, chunks=None):
    """A camera as the control system records it: NXdetector with its frames and pixel size."""
    g = e["instrument"].create_group(name)
    g.attrs["NX_class"] = "NXdetector"
    if data is not None:
        g.create_dataset("data", data=data, chunks=chunks or (1,) + data.shape[1:], compression="gzip")
    g["x_pixel_size"] = 6.5
    g["y_pixel_size"] = 6.5
    g["x_pixel_size"].attrs["units"] = "um"
    return g


def mu(e, points=POINTS, where=("positioners", "measurement")):
    values = positions(points)
    for w in where:
        if w == "positioners":
            e["instrument/positioners/mu"] = values
        elif w == "measurement":
            e["measurement/mu"] = values
        elif w == "value":
            g = e["instrument"].create_group("mu")
            g.attrs["NX_class"] = "NXpositioner"
            g["value"] = values


def one_motor(path, layout):
    with h5py.File(path, "w") as f:
        f.attrs["default"] = "1.1"
        e = entry(f)
        data = frames()
        if layout == "copies":
            # The same camera three times: copies, as some writers store it.
            g = detector(e, "pco", data)
            g.create_dataset("image", data=data, chunks=(4, 3, COLUMNS))
            e["measurement"].create_dataset("pco", data=data)
        elif layout == "links":
            g = detector(e, "pco", data)
            g["image"] = g["data"]
            e["measurement/pco"] = h5py.SoftLink("/1.1/instrument/pco/data")
        elif layout == "cameras":
            detector(e, "pco", data)
            detector(e, "basler", frames(columns=4))
            e["measurement/pco"] = e["instrument/pco/data"]
        elif layout == "shapes":
            # One detector's name, two shapes: a binned copy is another camera.
            detector(e, "pco", data)
            e["measurement"].create_dataset("pco", data=data[:, ::2, :])
        elif layout == "nxdata":
            # Two cameras, and the default plot says which one the scan is of.
            detector(e, "pco", data)
            detector(e, "basler", frames(columns=4))
            plot = e.create_group("plotselect")
            plot.attrs["NX_class"] = "NXdata"
            plot.attrs["signal"] = "basler"
            plot["basler"] = e["instrument/basler/data"]
            e.attrs["default"] = "plotselect"
        mu(e, where=("positioners", "measurement") if layout != "links" else ("value",))


def titles(path):
    """One entry for each way a title is stored."""
    forms = {
        "1.1": "fscan mu 10.0 0.001 12 0.1",  # h5py's str: variable-length UTF-8, scalar
        "2.1": np.bytes_(b"fscan mu 10.0 0.001 12 0.2"),  # fixed-length ASCII
        "3.1": np.array(["fscan mu 10.0 0.001 12 0.3"], dtype=h5py.string_dtype()),  # 1-element array
        "4.1": np.array([b"fscan mu 10.0 0.001 12 0.4"], dtype=h5py.string_dtype("ascii")),  # variable ASCII
        "5.1": np.array("fscan \u03bc 10.0 0.001 12 0.5".encode(), dtype=h5py.string_dtype("utf-8", 40)),
        "6.1": 42,  # no text at all
        "7.1": np.array(["fscan mu", "10 0.001 12 0.7"], dtype=h5py.string_dtype()),  # two strings
    }
    with h5py.File(path, "w") as f:
        f.attrs["default"] = "3.1"
        for name, title in forms.items():
            e = entry(f, name, title=None)
            e["title"] = title
            detector(e, "pco", frames())
            e["measurement/pco"] = e["instrument/pco/data"]
            mu(e)
            e["instrument/positioners/\u03bc"] = positions(POINTS)


def external(folder):
    """Frames in a file of their own, reached by an external link; one link to a file not there."""
    with h5py.File(os.path.join(folder, "pco_0000.h5"), "w") as f:
        f.create_dataset("entry_0000/data", data=frames(), chunks=(2, 3, COLUMNS))
    for name, target in (("external.h5", "pco_0000.h5"), ("external_missing.h5", "pco_9999.h5")):
        with h5py.File(os.path.join(folder, name), "w") as f:
            e = entry(f)
            g = detector(e, "pco")
            g["data"] = h5py.ExternalLink(target, "/entry_0000/data")
            mu(e)


def virtual(folder, name, sources=4, written=None):
    """Frames in a virtual dataset over several files, POINTS / sources frames each;
    `written` frames of the last source, the rest of it never written (an aborted scan)."""
    per = POINTS // sources
    data = frames()
    layout = h5py.VirtualLayout(shape=data.shape, dtype=data.dtype)
    for k in range(sources):
        src = "%s_%d.h5" % (name, k)
        with h5py.File(os.path.join(folder, src), "w") as f:
            d = f.create_dataset("data", shape=(per, ROWS, COLUMNS), dtype=data.dtype, chunks=(1, ROWS, COLUMNS),
                                 compression="gzip")
            n = per if written is None or k < sources - 1 else written
            d[:n] = data[k * per:k * per + n]
        layout[k * per:(k + 1) * per] = h5py.VirtualSource(src, "data", shape=(per, ROWS, COLUMNS))
    with h5py.File(os.path.join(folder, name + ".h5"), "w") as f:
        e = entry(f)
        g = detector(e, "pco")
        g.create_virtual_dataset("data", layout, fillvalue=0)
        e["measurement"].create_dataset("mon", data=np.zeros(3))
        mu(e)


def aborted(path, written=25, points=40):
    """A scan stopped early: the frames' dataset made for every point, the first `written` filled."""
    with h5py.File(path, "w") as f:
        e = entry(f, title="fscan mu 10.0 0.001 %d 0.1" % points)
        g = detector(e, "pco")
        d = g.create_dataset("data", shape=(points, ROWS, COLUMNS), dtype="u2", chunks=(1, ROWS, COLUMNS))
        d[:written] = frames(points)[:written]
        e["instrument/positioners/mu"] = np.concatenate([positions(written), np.zeros(points - written)])


def declared(path, what):
    """Sizes declared far beyond what the file holds."""
    with h5py.File(path, "w") as f:
        e = entry(f)
        g = detector(e, "pco")
        if what == "frames":
            g.create_dataset("data", shape=(10**6, 10**5, 10**5), dtype="u2", chunks=(1, 100, 100))
            g["data"][0, :100, :100] = 1
        elif what == "wholeframes":
            g.create_dataset("data", shape=(40, 30000, 30000), dtype="u2", chunks=(1, 30000, 30000))
        elif what == "contiguous":
            g.create_dataset("data", shape=(10**4, 10**4, 10**4), dtype="u2")
        else:
            g.create_dataset("data", data=frames())
        if what == "positions":
            d = e["instrument/positioners"].create_dataset("mu", shape=(10**12,), dtype="f8", chunks=(1024,))
            d[:POINTS] = positions(POINTS)
        else:
            mu(e)


def grid_scan(path, zigzag=False, where="nx", chunks=(3, 4, 4), written=None, title=None):
    """fscan2d: chi the slow motor (CHI_STEPS), mu the fast one (MU_STEPS), a frame at each pair;
    zig-zag rows run mu back on every other chi step. The second entry, 1.2, is a one-motor scan."""
    frames_list, mu_pos, chi_pos = [], [], []
    mu_steps = positions(MU_STEPS)
    for k in range(CHI_STEPS):
        order = range(MU_STEPS)
        if zigzag and k % 2:
            order = reversed(range(MU_STEPS))
        for j in order:
            frames_list.append(1 + j + 3 * k + 10 * np.arange(COLUMNS)[None, :] + 100 * np.arange(ROWS)[:, None])
            # Encoders: a little off the step, differently on every row.
            mu_pos.append(mu_steps[j] + 2e-6 * np.sin(k + 3 * j))
            chi_pos.append(1.0 + 0.1 * k + 1e-5 * np.cos(len(chi_pos)))
    data = np.array(frames_list, dtype="u2")
    with h5py.File(path, "w") as f:
        if title is None:
            title = "fscan2d chi 1.0 0.1 %d mu 10.0 0.001 %d 0.1" % (CHI_STEPS, MU_STEPS)
        e = entry(f, "1.1", title=title)
        if written is None:
            detector(e, "pco", data, chunks=chunks)
        else:  # stopped after `written` frames
            d = detector(e, "pco").create_dataset("data", shape=data.shape, dtype=data.dtype, chunks=chunks)
            d[:written] = data[:written]
        e["measurement/pco"] = e["instrument/pco/data"]
        if where == "nx":
            g = e["instrument"].create_group("mu")
            g.attrs["NX_class"] = "NXpositioner"
            g["value"] = np.array(mu_pos)
            c = e["instrument"].create_group("chi")
            c.attrs["NX_class"] = "NXcollection"
            c["data"] = np.array(chi_pos)
            # The positions before the scan, one value each.
            e["instrument/positioners/mu"] = mu_pos[0]
            e["instrument/positioners/chi"] = chi_pos[0]
        elif where == "positioners":
            e["instrument/positioners/mu"] = np.array(mu_pos)
            e["instrument/positioners/chi"] = np.array(chi_pos)
        else:
            e["measurement/mu"] = np.array(mu_pos)
            e["measurement/chi"] = np.array(chi_pos)
        one = entry(f, "1.2")
        detector(one, "pco", frames())
        mu(one)


def plain_dark(folder):
    with h5py.File(os.path.join(folder, "dark_plain.h5"), "w") as f:
        f["data"] = np.full((ROWS, COLUMNS), 7, dtype="u2")
    with h5py.File(os.path.join(folder, "dark_two.h5"), "w") as f:
        f["data"] = np.full((ROWS, COLUMNS), 7, dtype="u2")
        f["more"] = np.full((2, ROWS, COLUMNS), 7, dtype="u2")


def noise(path):
    """Frames of noise in gzip chunks of bands of rows, for a test that damages them."""
    rng = np.random.default_rng(7)
    with h5py.File(path, "w") as f:
        e = entry(f)
        detector(e, "pco", rng.integers(0, 4000, size=(POINTS, 64, 64), dtype="u2"), chunks=(1, 8, 64))
        mu(e)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    for layout in ("copies", "links", "cameras", "shapes", "nxdata"):
        one_motor(os.path.join(folder, layout + ".h5"), layout)
    titles(os.path.join(folder, "titles.h5"))
    external(folder)
    virtual(folder, "vds")
    virtual(folder, "vds_gone")
    os.remove(os.path.join(folder, "vds_gone_2.h5"))
    virtual(folder, "vds_aborted", written=1)
    aborted(os.path.join(folder, "aborted.h5"))
    for what in ("frames", "wholeframes", "contiguous", "positions"):
        declared(os.path.join(folder, "declared_%s.h5" % what), what)
    grid_scan(os.path.join(folder, "grid.h5"))
    grid_scan(os.path.join(folder, "zigzag.h5"), zigzag=True, where="measurement")
    grid_scan(os.path.join(folder, "zigzag_frames.h5"), zigzag=True, chunks=(1, ROWS, COLUMNS))
    grid_scan(os.path.join(folder, "grid_aborted.h5"), chunks=(1, ROWS, COLUMNS), written=43)
    grid_scan(os.path.join(folder, "grid_untitled.h5"), where="positioners", title=np.int32(42))
    plain_dark(folder)
    noise(os.path.join(folder, "noise.h5"))


if __name__ == "__main__":
    main(sys.argv[1])
