#!/usr/bin/env python3
"""Delta benchmark: generates a 200 MB archive-like file (an index, then 2,000 entries of
compressed-looking data and some script text) and three later versions of it: 20 entries
changed and 5 inserted; 2 MiB inserted near the start; 48 MB inserted near the start. For each
pair it prints the delta size and making time of bench_delta (pack's maker) beside
xdelta3 -9 at its default window and with a window as large as the file. Every file is written
as a stream of entries, never held whole. Not a test: the figures depend on the machine.
With --wine MKUPDATE UPDATA_EXE BENCH_DELTA_UPDATE ROUNDS it then packs the first pair, and the
same pair cut to its first 20 MB, as a maker would (pack --from, with deltas and with --no-delta)
and times both updates under Wine with the updater's peak memory (bench_delta_update.exe).
Usage: bench-delta.py BENCH_DELTA WORK_FOLDER [THREADS] [--wine MKUPDATE UPDATA_EXE BENCH ROUNDS]"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time

args = sys.argv[1:]
wine = None
if "--wine" in args:
    at = args.index("--wine")
    wine = args[at + 1:at + 5]
    args = args[:at]
bench, work = args[0], os.path.abspath(args[1])
threads = args[2] if len(args) > 2 else str(os.cpu_count() or 1)
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

ENTRIES = 2000
TOTAL = 200 * 1000 * 1000
words = b"scene message choice flag jump wait voice bgm select "

rng = random.Random(25)
base_sizes = [rng.randint(20000, 2 * TOTAL // ENTRIES - 20000) for _ in range(ENTRIES)]
scale = TOTAL / sum(base_sizes)
base_sizes = [int(s * scale) for s in base_sizes]


def content(key, size):
    """The bytes of one entry: most are compressed pictures and voices, every tenth is script."""
    r = random.Random(key)
    if key % 10 == 3:
        return (words * (size // len(words) + 1))[:size]
    return r.randbytes(size)


def write_archive(path, entries):
    """entries: (key, size) pairs. An index of offsets and sizes, then the entries."""
    index_size = 8 + 12 * len(entries)
    with open(path, "wb") as f:
        f.write(struct.pack("<4sI", b"ARC1", len(entries)))
        offset = index_size
        for key, size in entries:
            f.write(struct.pack("<III", key & 0xFFFFFFFF, offset, size))
            offset += size
        for key, size in entries:
            f.write(content(key, size))


old = [(i * 7919 + 1, s) for i, s in enumerate(base_sizes)]
scattered = list(old)
r = random.Random(7)
for i in sorted(r.sample(range(ENTRIES), 20)):
    key, size = scattered[i]
    scattered[i] = (key + 1000003, size + r.randint(-5000, 5000))
for at in sorted(r.sample(range(ENTRIES), 5), reverse=True):
    scattered.insert(at, (900000 + at, r.randint(50000, 200000)))
insert_2m = old[:3] + [(800001, 2 * 1024 * 1024)] + old[3:]
insert_48m = old[:3] + [(800002 + k, 1000000) for k in range(48)] + old[3:]

versions = [("20 changed, 5 inserted", scattered), ("2 MiB inserted at the start", insert_2m),
            ("48 MB inserted at the start", insert_48m)]
old_path = os.path.join(work, "old.arc")
write_archive(old_path, old)
old_size = os.path.getsize(old_path)


def timed(command):
    start = time.monotonic()
    result = subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return time.monotonic() - start, result.stdout


def xdelta(new_path, window):
    out = new_path + ".xd"
    command = ["xdelta3", "-9", "-f", "-e"] + (["-B", str(window)] if window else []) + ["-s", old_path, new_path, out]
    seconds, _ = timed(command)
    size = os.path.getsize(out)
    os.remove(out)
    return size, seconds


# DELTA_TABLE=0 leaves the comparison with xdelta3 out (for the Wine part alone).
table = os.environ.get("DELTA_TABLE", "1") != "0"
print("old file: %d bytes; %s threads for bench_delta" % (old_size, threads))
print("%-30s %24s %24s %24s %7s" % ("pair", "bench_delta", "xdelta3 -9", "xdelta3 -9 -B file", "ratio"))
for label, entries in versions if table else []:
    new_path = os.path.join(work, "new.arc")
    write_archive(new_path, entries)
    seconds, output = timed([bench, old_path, new_path, threads])
    size = int(re.search(r"delta (\d+) bytes", output).group(1))
    if "no damage" not in output:
        sys.exit("bench_delta did not rebuild the file: " + output)
    default_size, default_seconds = xdelta(new_path, 0)
    large_size, large_seconds = xdelta(new_path, max(old_size, os.path.getsize(new_path)))
    best = min(default_size, large_size)
    print("%-30s %13d %8.2f s  %13d %8.2f s  %13d %8.2f s  %6.3f" %
          (label, size, seconds, default_size, default_seconds, large_size, large_seconds, size / best))
    print("    bench_delta: " + output.strip())
    os.remove(new_path)

SETTINGS = b"TITLEBAR\tBenchDelta\r\nREG_GLOBAL\tZolmirBenchDelta\r\nREG_LOCAL\tGame\r\n"


def menu_picture(mkupdate, path):
    """A plain 64 x 64 picture for the menu, through mkupdate picture from a 24-bit BMP."""
    width = height = 64
    pixels = bytes([40, 90, 160]) * (width * height)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    bmp = path + ".bmp"
    with open(bmp, "wb") as f:
        f.write(header + info + pixels)
    subprocess.run([mkupdate, "picture", bmp, path], check=True, stdout=subprocess.DEVNULL)
    os.remove(bmp)


def game_folder(mkupdate, path, scene_entries):
    """A game as mkupdate packs it: install.env, the menu picture and data\\scene.arc."""
    os.makedirs(os.path.join(path, "data"))
    with open(os.path.join(path, "install.env"), "wb") as f:
        f.write(SETTINGS)
    menu_picture(mkupdate, os.path.join(path, "insttscr.rct"))
    write_archive(os.path.join(path, "data", "scene.arc"), scene_entries)


def cut(entries, limit):
    """The entries that fit in the first `limit` bytes."""
    kept, total = [], 0
    for key, size in entries:
        if total + size > limit:
            break
        kept.append((key, size))
        total += size
    return kept


if wine:
    mkupdate, stub, bench_update, rounds = [os.path.abspath(p) for p in wine[:3]] + [wine[3]]
    cases = []
    pairs = [("200 MB, 20 changed, 5 inserted", old, scattered),
             ("20 MB, the same changes", cut(old, TOTAL // 10), cut(scattered, TOTAL // 10))]
    for number, (label, old_entries, new_entries) in enumerate(pairs):
        case = os.path.join(work, "case%d" % number)
        game_folder(mkupdate, os.path.join(case, "old"), old_entries)
        game_folder(mkupdate, os.path.join(case, "new"), new_entries)
        exes = []
        for kind, extra in [("delta", []), ("whole", ["--no-delta"])]:
            exe = os.path.join(case, kind + ".exe")
            subprocess.run([mkupdate, "pack", "--quiet", "--stub", stub, "--out", exe, "--from",
                            os.path.join(case, "old")] + extra + [os.path.join(case, "new")], check=True)
            exes.append(exe)
            print("%s, file %s: updater of %d bytes" % (label, kind, os.path.getsize(exe)))
        new_size = os.path.getsize(os.path.join(case, "new", "data", "scene.arc"))
        cases += [label, exes[0], exes[1], os.path.join(case, "old", "data", "scene.arc"), str(new_size)]
    sys.stdout.flush()
    runner = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine-run")
    subprocess.run([runner, bench_update, rounds] + cases, check=True)
shutil.rmtree(work, ignore_errors=True)
