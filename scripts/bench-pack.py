#!/usr/bin/env python3
"""Packing benchmark: mkupdate pack of a generated 200 MB game folder (2,000 small files of
1-64 KiB of mixed kinds and four large files) with one job and with one job per core, at the
highest level; checks that both give the same bytes and prints the speed-up.
Usage: bench-pack.py MKUPDATE STUB WORK_FOLDER"""
import os
import random
import shutil
import subprocess
import sys
import time

mkupdate, stub, work = sys.argv[1:4]
game = os.path.join(work, "game")
shutil.rmtree(work, ignore_errors=True)
os.makedirs(os.path.join(game, "data"))

rng = random.Random(20261212)
words = b"script scene message choice flag jump wait voice bgm "
with open(os.path.join(game, "install.env"), "wb") as f:
    f.write(b"TITLEBAR\tBench\r\nREG_GLOBAL\tZolmirBench\r\nREG_LOCAL\tPack\r\n")
subprocess.run([mkupdate, "init", os.path.join(work, "starter")], check=True, stdout=subprocess.DEVNULL)
shutil.copy(os.path.join(work, "starter", "insttscr.rct"), game)
for i in range(2000):
    size = rng.randint(1024, 64 * 1024)
    kind = i % 4
    if kind == 0:
        data = rng.randbytes(size)
    elif kind == 1:
        data = bytes(size)
    elif kind == 2:
        data = (words * (size // len(words) + 1))[:size]
    else:
        data = bytes((k // 3 + k % 3 * 85) & 0xFF for k in range(size))
    folder = os.path.join(game, "data", "d%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.dat" % i), "wb") as f:
        f.write(data)
for i in range(4):
    with open(os.path.join(game, "movie%d.bin" % i), "wb") as f:
        for _ in range(34):
            f.write(rng.randbytes(1 << 20) if i % 2 == 0 else bytes(1 << 20))

cores = os.cpu_count() or 1
times = {}
for jobs in (1, cores):
    out = os.path.join(work, "jobs%d.exe" % jobs)
    start = time.monotonic()
    subprocess.run([mkupdate, "pack", "--stub", stub, "--out", out, "--jobs", str(jobs), game],
                   check=True, stdout=subprocess.DEVNULL)
    times[jobs] = time.monotonic() - start
    print("pack --jobs %d: %.1f s" % (jobs, times[jobs]), flush=True)
same = open(os.path.join(work, "jobs1.exe"), "rb").read() == open(os.path.join(work, "jobs%d.exe" % cores), "rb").read()
print("speed-up with %d jobs: %.2fx; outputs %s" % (cores, times[1] / times[cores], "identical" if same else "DIFFER"))
shutil.rmtree(work, ignore_errors=True)
sys.exit(0 if same else 1)
