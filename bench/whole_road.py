#!/usr/bin/env python3
"""Times the whole road of one file through sonvexa-convert, on its streamed road and on the
stage-by-stage road (--described-road), against ffmpeg decoding alone, ffmpeg decoding into a pipe
that is only drained, ffmpeg encoding the finished WAV alone and ffmpeg's own one-process
sofalizer. All commands run interleaved, round after round, in one run; the figures are medians.
For each converter run it also reports the converter's own peak resident memory and the peak
temporary disk use: named files in its private temporary directory plus files it holds open there
without a name.

With --baseline PATH an earlier build of sonvexa-convert runs its own road in the same rounds
(before and after on one machine and in one run).

Usage: bench/whole_road.py [--build build] [--minutes 10] [--runs 3] [--baseline PATH]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

SOFA = "/usr/share/libmysofa/default.sofa"


def tree_pids(root):
    """The process and its descendants (children of children too)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def temp_bytes(temp_dir, root_pid):
    """Disk held in temp_dir now: its files, and files without a name that the processes hold."""
    total = 0
    seen = set()
    for entry in os.scandir(temp_dir):
        try:
            st = entry.stat(follow_symlinks=False)
            seen.add((st.st_dev, st.st_ino))
            total += st.st_blocks * 512
        except OSError:
            pass
    prefix = temp_dir.rstrip("/") + "/"
    for pid in tree_pids(root_pid):
        fd_dir = "/proc/%d/fd" % pid
        try:
            fds = os.listdir(fd_dir)
        except OSError:
            continue
        for fd in fds:
            try:
                target = os.readlink(os.path.join(fd_dir, fd))
                if not target.startswith(prefix):
                    continue
                st = os.stat(os.path.join(fd_dir, fd))
                key = (st.st_dev, st.st_ino)
                if key in seen:
                    continue
                seen.add(key)
                total += st.st_blocks * 512
            except OSError:
                pass
    return total


def run(cmd, env=None, temp_dir=None, drain=False):
    """Runs cmd; returns (seconds, stderr text, peak temporary bytes). With drain, its standard
    output is a pipe that is read and thrown away."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE if drain else subprocess.DEVNULL,
                            stderr=subprocess.PIPE, env=env)
    drainer = None
    if drain:
        def read_all():
            while proc.stdout.read(1 << 20):
                pass
        drainer = threading.Thread(target=read_all)
        drainer.start()
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            try:
                peak[0] = max(peak[0], temp_bytes(temp_dir, proc.pid))
            except OSError:
                pass
            done.wait(0.05)

    watcher = None
    if temp_dir:
        watcher = threading.Thread(target=watch)
        watcher.start()
    err = proc.stderr.read()
    if drainer:
        drainer.join()
    proc.wait()
    elapsed = time.perf_counter() - start
    done.set()
    if watcher:
        watcher.join()
    if proc.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), err.decode(errors="replace")[-2000:]))
    return elapsed, err.decode(errors="replace"), peak[0]


def make_source(ffmpeg, path, seconds):
    """Six different tones, one per channel of a 5.1 AC-3 film track, plus a little noise on each."""
    inputs = []
    for i in range(6):
        inputs += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%d" % (110 * (i + 2), seconds)]
    inputs += ["-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.05:sample_rate=48000:duration=%d" % seconds]
    graph = "[6]asplit=6" + "".join("[n%d]" % i for i in range(6)) + ";" + \
        "".join("[%d][n%d]amix=inputs=2:normalize=0[c%d];" % (i, i, i) for i in range(6)) + \
        "".join("[c%d]" % i for i in range(6)) + "join=inputs=6:channel_layout=5.1[out]"
    subprocess.run([ffmpeg, "-v", "error", "-y"] + inputs +
                   ["-filter_complex", graph, "-map", "[out]", "-c:a", "ac3", "-b:a", "448k", path], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--baseline", help="an earlier sonvexa-convert, timed on its default road too")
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
    make_source(ffmpeg, src, seconds)
    wav_ref = os.path.join(work, "ref.wav")
    temp_dir = os.path.join(work, "tmp")
    os.mkdir(temp_dir)

    env = dict(os.environ, SONVEXA_REPORT_RSS="1", TEMP=temp_dir)
    common = ["-analyzeduration", "400M", "-probesize", "400M"]
    out = lambda name: os.path.join(work, name)
    # Each converter run writes a fresh result; the intermediate-WAV guard wants no WAV beside a flac.
    commands = [
        ("decode_only", [ffmpeg, "-v", "error"] + common + ["-i", src, "-f", "null", "-"]),
        ("decode_to_pipe", [ffmpeg, "-v", "error"] + common + ["-i", src, "-f", "f32le", "-"]),
        ("streamed_wav", [converter, "-o", out("s.wav"), src]),
        ("staged_wav", [converter, "--described-road", "-o", out("d.wav"), src]),
        ("encode_wav_only", [ffmpeg, "-v", "error", "-y", "-i", wav_ref, "-c:a", "flac",
                             "-compression_level", "10", out("e.flac")]),
        ("streamed_flac", [converter, "-o", out("s.flac"), src]),
        ("staged_flac", [converter, "--described-road", "-o", out("d.flac"), src]),
        ("sofalizer_wav", [ffmpeg, "-v", "error", "-y", "-i", src, "-af",
                           "sofalizer=sofa=%s:type=freq" % SOFA, out("sofa.wav")]),
    ]
    converters = [converter]
    if args.baseline:
        baseline = os.path.abspath(args.baseline)
        converters.append(baseline)
        commands += [("baseline_wav", [baseline, "-o", out("b.wav"), src]),
                     ("baseline_flac", [baseline, "-o", out("b.flac"), src])]
    # The finished WAV that "encoding alone" starts from.
    run([converter, "-o", wav_ref, src], env)

    times = {name: [] for name, _ in commands}
    rss = {}
    disk = {}
    for _ in range(args.runs):
        for name, cmd in commands:
            for leftover in ("s.wav", "d.wav", "s.flac", "d.flac", "e.flac", "sofa.wav", "b.wav", "b.flac"):
                if os.path.exists(out(leftover)):
                    os.unlink(out(leftover))
            is_converter = cmd[0] in converters
            elapsed, err, peak = run(cmd, env, temp_dir if is_converter else None, name == "decode_to_pipe")
            times[name].append(elapsed)
            if is_converter:
                disk[name] = max(disk.get(name, 0), peak)
                for line in err.splitlines():
                    if line.startswith("peak-rss-kib:"):
                        rss[name] = max(rss.get(name, 0), int(line.split(":")[1]))

    med = {name: statistics.median(values) for name, values in times.items()}
    raw_bytes = 4096 * (seconds * 48000 // 4096 + 2) * 8
    print("source: %d s of 5.1 AC-3 at 48000 Hz, %d interleaved rounds; medians" % (seconds, args.runs))
    for name, value in med.items():
        extra = ""
        if name in rss:
            extra = "  own peak RSS %6.1f MB, peak temp disk %7.1f MB" % (rss[name] / 1024.0, disk[name] / 1e6)
        print("%-16s %8.2f s  (%s)%s" % (name, value, ", ".join("%.2f" % v for v in times[name]), extra))
    print("raw stereo float size of the result: %.1f MB" % (raw_bytes / 1e6))
    for road in ("staged", "streamed") + (("baseline",) if args.baseline else ()):
        print("[%s road]" % road)
        print("  to WAV  / decode alone            = %.3f  (target <= 2.0)" % (med[road + "_wav"] / med["decode_only"]))
        print("  to WAV  / one-process sofalizer   = %.3f  (target <= 0.35)" % (med[road + "_wav"] / med["sofalizer_wav"]))
        print("  to flac / (decode + encode alone) = %.3f  (target <= 1.1)" %
              (med[road + "_flac"] / (med["decode_only"] + med["encode_wav_only"])))
        worst_disk = max(disk[road + "_wav"], disk[road + "_flac"])
        print("  peak temp disk / raw float size   = %.3f  (target <= 1; 0 within the memory bound)" %
              (worst_disk / raw_bytes))
        print("  own peak resident memory          = %.1f MB  (target <= 300 MB)" %
              (max(rss[road + "_wav"], rss[road + "_flac"]) / 1024.0))
    print("decode into a drained pipe / decode alone = %.3f" % (med["decode_to_pipe"] / med["decode_only"]))


if __name__ == "__main__":
    main()
