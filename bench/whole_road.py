#!/usr/bin/env python3
"""Times the whole road of one file: sonvexa-convert against ffmpeg decoding alone and ffmpeg's
own one-process sofalizer, interleaved in one run, and prints medians, ratios and the converter's
peak resident memory.

Usage: bench/whole_road.py [--build build] [--minutes 10] [--runs 3]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOFA = "/usr/share/libmysofa/default.sofa"


def run(cmd, env=None):
    start = time.perf_counter()
    result = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), result.stderr.decode(errors="replace")[-2000:]))
    return elapsed, result.stderr.decode(errors="replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    converter = os.path.abspath(os.path.join(args.build, "bin", "sonvexa-convert"))
    ffmpeg = os.path.abspath(os.path.join(args.build, "bin", "ffmpeg"))
    work = tempfile.mkdtemp(prefix="sonvexa-road-")
    try:
        measure(args, converter, ffmpeg, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(args, converter, ffmpeg, work):
    src = os.path.join(work, "in.ac3")
    seconds = int(args.minutes * 60)
    # Six different signals (tones plus noise) so every channel carries work.
    expr = "|".join("0.3*sin(%d*2*PI*t)+0.05*(random(%d)-0.5)" % (110 * (i + 2), i) for i in range(6))
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=%s:s=48000:d=%d:c=5.1" % (expr, seconds),
                    "-c:a", "ac3", "-b:a", "448k", src], check=True)

    env = dict(os.environ, SONVEXA_REPORT_RSS="1")
    common = ["-analyzeduration", "400M", "-probesize", "400M"]
    commands = {
        "convert_wav": [converter, "-o", os.path.join(work, "conv.wav"), src],
        "convert_flac": [converter, "-o", os.path.join(work, "out.flac"), src],
        "decode_only": [ffmpeg, "-v", "error"] + common + ["-i", src, "-f", "null", "-"],
        "sofalizer_wav": [ffmpeg, "-v", "error", "-y", "-i", src, "-af",
                          "sofalizer=sofa=%s:type=freq" % SOFA, os.path.join(work, "sofa.wav")],
        "sofalizer_flac": [ffmpeg, "-v", "error", "-y", "-i", src, "-af",
                           "sofalizer=sofa=%s:type=freq" % SOFA, "-compression_level", "10",
                           os.path.join(work, "sofa.flac")],
    }
    times = {name: [] for name in commands}
    peak_rss = 0
    for _ in range(args.runs):
        for name, cmd in commands.items():
            elapsed, err = run(cmd, env)
            times[name].append(elapsed)
            for line in err.splitlines():
                if line.startswith("peak-rss-kib:"):
                    peak_rss = max(peak_rss, int(line.split(":")[1]))

    med = {name: statistics.median(values) for name, values in times.items()}
    print("source: %s, %d s of 5.1 AC-3 at 48000 Hz, %d runs each" % (src, seconds, args.runs))
    for name, value in med.items():
        print("%-16s median %7.2f s  (%s)" % (name, value, ", ".join("%.2f" % v for v in times[name])))
    print("convert_wav / sofalizer_wav   = %.3f  (target <= 0.4)" % (med["convert_wav"] / med["sofalizer_wav"]))
    print("convert_wav / decode_only     = %.3f  (target <= 3)" % (med["convert_wav"] / med["decode_only"]))
    print("convert_flac / sofalizer_flac = %.3f  (target <= 0.5)" % (med["convert_flac"] / med["sofalizer_flac"]))
    print("sonvexa-convert peak resident memory: %.1f MB (target <= 32 MB)" % (peak_rss / 1024.0))


if __name__ == "__main__":
    main()
