#!/usr/bin/env python3
"""Times the 10-minute road of a 5.1 AC-3 film track through sonvexa-convert with and without
--loudness, to WAV and to flac, interleaved round after round in one run; prints the medians of
wall time and of processor time (user + system, the converter and its ffmpeg children) and what
--loudness adds in per cent. The meter itself runs on every road (each result's loudness line);
loudness_bench prints its speed alone, so its share of a road follows from both figures.

Usage: bench/loudness_road.py [--build build] [--minutes 10] [--runs 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

from whole_road import make_source  # the same source as the whole-road figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    converter = os.path.abspath(os.path.join(args.build, "bin", "sonvexa-convert"))
    ffmpeg = os.path.abspath(os.path.join(args.build, "bin", "ffmpeg"))
    work = tempfile.mkdtemp(prefix="sonvexa-loudness-road-")
    try:
        measure(args, converter, ffmpeg, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cpu_of_children():
    usage = os.times()
    return usage.children_user + usage.children_system


def measure(args, converter, ffmpeg, work):
    src = os.path.join(work, "in.ac3")
    make_source(ffmpeg, src, int(args.minutes * 60))
    env = dict(os.environ, TMPDIR=work)
    out = lambda name: os.path.join(work, name)
    commands = [("wav", [converter, "-o", out("r.wav"), src]),
                ("wav_loudness", [converter, "--loudness", "-o", out("r.wav"), src]),
                ("flac", [converter, "-o", out("r.flac"), src]),
                ("flac_loudness", [converter, "--loudness", "-o", out("r.flac"), src])]
    wall = {name: [] for name, _ in commands}
    cpu = {name: [] for name, _ in commands}
    for _ in range(args.runs):
        for name, cmd in commands:
            for old in ("r.wav", "r.flac"):
                if os.path.exists(out(old)):
                    os.unlink(out(old))
            before = cpu_of_children()
            started = time.monotonic()
            run = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            wall[name].append(time.monotonic() - started)
            cpu[name].append(cpu_of_children() - before)
            if run.returncode != 0:
                raise SystemExit("%s failed:\n%s" % (" ".join(cmd), run.stderr.decode(errors="replace")))
    print("loudness_road: %.0f s of 5.1 AC-3, %d runs each, medians" % (args.minutes * 60, args.runs))
    for name, _ in commands:
        print("  %-14s wall %7.2f s   cpu %7.2f s" % (name, statistics.median(wall[name]),
                                                     statistics.median(cpu[name])))
    for plain in ("wav", "flac"):
        with_it = plain + "_loudness"
        print("  --loudness adds to the %s road: wall %+.1f %%, cpu %+.1f %%" % (
            plain, 100 * (statistics.median(wall[with_it]) / statistics.median(wall[plain]) - 1),
            100 * (statistics.median(cpu[with_it]) / statistics.median(cpu[plain]) - 1)))


if __name__ == "__main__":
    main()
