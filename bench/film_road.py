#!/usr/bin/env python3
"""Times adding the headphone track to a film with sonvexa-convert --add-to-film against its
parts done alone: the audio road of the same track to a WAV and to the new track's codec (opus and
flac; aac and ac3 have no audio-only result), and ffmpeg copying the film's streams (-c copy). The
film is made with ffmpeg once per run: small H.264 video and 5.1 AC-3 of the given length. Runs
interleave round after round; the figures are medians. The target beside the result: the audio road
plus the copy. The load average is printed when each round starts (the machine may be shared).

With --baseline PATH an earlier build of sonvexa-convert (with ffmpeg and ffprobe beside it) adds
the track in the same rounds (before and after on one machine and in one run).

Usage: bench/film_road.py [--build build] [--minutes 120] [--runs 1] [--codec opus] [--baseline PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def make_film(ffmpeg, path, seconds):
    args = [ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=%d" % seconds]
    for f in (440, 550, 660, 60, 770, 880):
        args += ["-f", "lavfi", "-i", "sine=f=%d:d=%d:sample_rate=48000" % (f, seconds)]
    args += ["-filter_complex", "[1][2][3][4][5][6]join=inputs=6:channel_layout=5.1(side)[a]", "-map", "0:v",
             "-map", "[a]", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "ac3", "-b:a", "448k",
             "-metadata:s:a:0", "language=eng", path]
    subprocess.run(args, check=True)


def timed(args, env):
    started = time.monotonic()
    result = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    took = time.monotonic() - started
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), result.stderr[-2000:]))
    return took


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=float, default=120)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--codec", default="opus")
    parser.add_argument("--baseline")
    opts = parser.parse_args()
    converter = os.path.abspath(os.path.join(opts.build, "bin", "sonvexa-convert"))
    ffmpeg = os.path.join(os.path.dirname(converter), "ffmpeg")
    work = tempfile.mkdtemp(prefix="sonvexa-film-bench-")
    env = dict(os.environ, TMPDIR=work)
    try:
        film = os.path.join(work, "film.mkv")
        seconds = int(opts.minutes * 60)
        started = time.monotonic()
        make_film(ffmpeg, film, seconds)
        print("film: %d s of H.264 and 5.1 AC-3, %.1f MiB, made in %.1f s"
              % (seconds, os.path.getsize(film) / 1048576.0, time.monotonic() - started))
        roads = {
            "audio road to WAV": lambda out: [converter, film, "-o", out + ".wav"],
            "stream copy (ffmpeg -c copy)": lambda out: [ffmpeg, "-v", "error", "-y", "-i", film, "-map", "0",
                                                         "-c", "copy", out + ".mkv"],
            "--add-to-film": lambda out: [converter, "--add-to-film", "--track-codec", opts.codec, film, "-o",
                                          out + ".mkv"],
        }
        coded = "audio road to " + opts.codec
        if opts.codec in ("opus", "flac"):
            roads[coded] = lambda out: [converter, film, "-o", out + "." + opts.codec]
        if opts.baseline:
            baseline = os.path.abspath(opts.baseline)
            roads["--add-to-film (baseline)"] = lambda out: [baseline, "--add-to-film", "--track-codec",
                                                             opts.codec, film, "-o", out + ".mkv"]
        times = {name: [] for name in roads}
        for round_number in range(opts.runs):
            print("round %d: load average %.2f %.2f %.2f" % ((round_number + 1,) + os.getloadavg()), flush=True)
            for name, command in roads.items():
                out = os.path.join(work, "out")
                times[name].append(timed(command(out), env))
                for ext in (".wav", ".mkv", "." + opts.codec):
                    if os.path.exists(out + ext):
                        os.remove(out + ext)
        for name, values in times.items():
            print("%-32s median %7.1f s  (%s)" % (name, statistics.median(values),
                                                  ", ".join("%.1f" % v for v in values)))
        road = statistics.median(times["audio road to WAV"])
        copy = statistics.median(times["stream copy (ffmpeg -c copy)"])
        add = statistics.median(times["--add-to-film"])
        print("--add-to-film costs %.1f s beyond the audio road to WAV (the copy alone: %.1f s)" % (add - road, copy))
        print("target (audio road to WAV + copy): %7.1f s   --add-to-film: %7.1f s" % (road + copy, add))
        if coded in times:
            road_coded = statistics.median(times[coded])
            print("target (%s + copy): %7.1f s   --add-to-film: %7.1f s" % (coded, road_coded + copy, add))
        if opts.baseline:
            print("baseline --add-to-film: %7.1f s" % statistics.median(times["--add-to-film (baseline)"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
