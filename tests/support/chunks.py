"""Frames in chunks of every shape and pipeline, written by h5py with its
defaults, for the tests of the HDF5 reader's chunk inflation.

    python chunks.py DIR

Each file holds /1.1/instrument/pco/data (13 frames of 21 x 19 pixels of noise,
so that every chunk compresses differently) and the motor mu. Damaged files
are made from a gzip one by rewriting single chunks with write_direct_chunk.
"""
import os
import sys
import zlib

import h5py
import numpy as np

POINTS, ROWS, COLUMNS = 13, 21, 19


def scan(path, dtype="u2", **options):
    rng = np.random.default_rng(11)
    data = rng.integers(0, 3000, size=(POINTS, ROWS, COLUMNS)).astype(dtype)
    with h5py.File(path, "w") as f:
        e = f.create_group("1.1")
        e.attrs["NX_class"] = "NXentry"
        e["title"] = "fscan mu 10.0 0.001 %d 0.1" % POINTS
        g = e.create_group("instrument").create_group("pco")
        g.attrs["NX_class"] = "NXdetector"
        g.create_dataset("data", data=data, **options)
        e["instrument"].create_group("positioners")["mu"] = 10.0 + 0.001 * np.arange(POINTS)
    return path


def rewrite_chunk(path, offset, payload, mask=0):
    with h5py.File(path, "r+") as f:
        f["1.1/instrument/pco/data"].id.write_direct_chunk(offset, payload, filter_mask=mask)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    at = lambda name: os.path.join(folder, name + ".h5")
    # Handled: deflate alone, chunks with edges in every direction, of several
    # frames, of one frame band by band, h5py's own guess, floats.
    scan(at("gzip_edges"), chunks=(2, 8, 8), compression="gzip")
    scan(at("gzip_bands"), chunks=(1, 8, COLUMNS), compression="gzip", compression_opts=9)
    scan(at("gzip_guessed"), chunks=True, compression="gzip")
    scan(at("gzip_float"), dtype="f4", chunks=(3, 5, COLUMNS), compression="gzip")
    # Left to HDF5: other pipelines and stored types other than the one read.
    scan(at("shuffle_gzip"), chunks=(1, 8, COLUMNS), shuffle=True, compression="gzip")
    scan(at("fletcher_gzip"), chunks=(1, 8, COLUMNS), fletcher32=True, compression="gzip")
    scan(at("big_endian"), dtype=">u2", chunks=(1, 8, COLUMNS), compression="gzip")
    scan(at("unfiltered"), chunks=(1, 8, COLUMNS))
    scan(at("contiguous"))
    # Chunks as a damaged or unusual writer leaves them, in a gzip file.
    size = 8 * COLUMNS * 2
    bad = scan(at("damaged"), chunks=(1, 8, COLUMNS), compression="gzip")
    with h5py.File(bad, "r") as f:
        good = f["1.1/instrument/pco/data"].id.read_direct_chunk((5, 8, 0))[1]
    broken = bytearray(good)
    for i in range(len(broken) // 3, len(broken) * 2 // 3):
        broken[i] ^= 0x5A
    rewrite_chunk(bad, (5, 8, 0), bytes(broken))
    short = scan(at("short_chunk"), chunks=(1, 8, COLUMNS), compression="gzip")
    rewrite_chunk(short, (4, 0, 0), zlib.compress(bytes(range(256)) * (size // 512)))
    skipped = scan(at("skipped_filter"), chunks=(1, 8, COLUMNS), compression="gzip")
    rewrite_chunk(skipped, (7, 16, 0), bytes((i * 7) % 256 for i in range(size)), mask=1)
    # A dark as a plain file: one frame, 2-D, in gzip chunks of bands.
    with h5py.File(at("dark_2d"), "w") as f:
        f.create_dataset("data", data=np.random.default_rng(5).integers(0, 90, size=(ROWS, COLUMNS)).astype("u2"),
                         chunks=(8, 8), compression="gzip")
    unwritten = at("unwritten")
    with h5py.File(unwritten, "w") as f:
        e = f.create_group("1.1")
        e["title"] = "fscan mu 10.0 0.001 %d 0.1" % POINTS
        g = e.create_group("instrument").create_group("pco")
        g.attrs["NX_class"] = "NXdetector"
        d = g.create_dataset("data", shape=(POINTS, ROWS, COLUMNS), dtype="u2", chunks=(1, 8, COLUMNS),
                             compression="gzip")
        d[: POINTS - 2] = 5
        e["instrument"].create_group("positioners")["mu"] = 10.0 + 0.001 * np.arange(POINTS)


if __name__ == "__main__":
    main(sys.argv[1])
