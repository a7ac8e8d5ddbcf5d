#!/usr/bin/env python3
"""End-to-end roads of the desktop program, driven from outside as a user would.

Each run starts the real executable on an Xvfb display of its own, with a fresh HOME and TMPDIR,
and drives it with xdotool: clicks at the fixed places of the controls, keys into the GTK file
choosers (ctrl+L and a typed path). Every step writes a screenshot into the build's screenshots
folder. At the end of a road the process must be alive, the main window visible again, the
results what ffprobe says they should be, the temporary directory empty and the sources unchanged.
Finally the main window is closed and the program must end with status 0.

    e2e.py --road NAME --bin build/bin/sonvexa --shots build/screenshots

Exit status 0: passed; 77: skipped (with the reason on standard output); else failed.
"""

import argparse
import ctypes
import ctypes.util
import hashlib
import json
import os
import select
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77

MAIN_TITLE = "Sonvexa 3.5 (Multi File Selection)"
OPEN_TITLE = "Open sound file (Multi File Selection)"
OPTIONS_TITLE = "Mp3/FLAC"
WAIT_TITLE = "Sonvexa Wait Screen"
MESSAGE_TITLE = "Sonvexa"

# Places of the controls. Without a window manager every window sits at 0,0 without a frame, so
# window-relative coordinates are the controls' own places; the main window's pages start below
# the tab row.
PAGE_X, PAGE_Y = 1, 28
TABS = {"binaural": (70, 15), "sofa": (229, 15), "extract": (410, 15), "hrtf": (560, 15)}
MAIN_BUTTONS = {  # centre of each button, page-relative (left + width/2, top + height/2)
    "Button2": (24 + 150, 24 + 20),   # Convert to HeadPhone audio
    "Button3": (24 + 150, 80 + 20),   # Convert to Speaker(stereo) audio
    "Button7": (24 + 100, 24 + 20),   # Sofalize
    "Button8": (600 + 90, 132 + 15),  # Select Sofa File
    "Button1": (24 + 150, 24 + 20),   # Extract audio from DVD
    "Button9": (24 + 150, 80 + 20),   # Extract audio from file
}
OPTIONS_EDITS = {  # Artist, Title, Album, Year: left + width/2, top + 12
    "Edit1": (24 + 116, 48 + 12),
    "Edit2": (24 + 116, 112 + 12),
    "Edit3": (30 + 113, 176 + 12),
    "Edit4": (32 + 40, 240 + 12),
}
OPTIONS_OK = (32 + 45, 584 + 20)
# The "Add to film" check box and the film track's title edit (the frame lies at 272, 16).
OPTIONS_FILM_CHECK = (330, 45)
OPTIONS_FILM_TITLE = (424, 152)
# The "Level" frame (at 520, 16): the loudness choice of its "Normalise" group, the loudness
# target's and the dialogue lift's entries.
OPTIONS_LEVEL_LOUDNESS = (545, 93)
OPTIONS_LEVEL_TARGET = (660, 152)
OPTIONS_LEVEL_DIALOGUE = (660, 258)


class RoadFailed(Exception):
    pass


class Skipped(Exception):
    pass


# ------------------------------------------------------------------------------------------------
# The window-close a window manager would send: a WM_DELETE_WINDOW client message.

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_window_close(display, wid):
    lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = lib.XOpenDisplay(display.encode())
    if not dpy:
        raise RoadFailed("cannot open display %s to close a window" % display)
    try:
        event = _XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = wid
        event.xclient.message_type = lib.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = lib.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        lib.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
        lib.XFlush(dpy)
    finally:
        lib.XCloseDisplay(dpy)


# ------------------------------------------------------------------------------------------------

def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class Session:
    """One display, one fresh HOME and TMPDIR, one running program."""

    def __init__(self, program, shots, road):
        self.program = program
        self.shot_dir = shots
        self.road = road
        self.step = 0
        self.root = tempfile.mkdtemp(prefix="sonvexa-e2e-")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.work = os.path.join(self.root, "work")
        for d in (os.path.join(self.home, ".local", "share"), self.tmp, self.work):
            os.makedirs(d)
        self.xvfb = None
        self.app = None
        self.display = None
        self.log_path = os.path.join(self.root, "sonvexa.log")
        os.makedirs(self.shot_dir, exist_ok=True)
        for old in os.listdir(self.shot_dir):
            if old.startswith("e2e_%s_" % road):
                os.remove(os.path.join(self.shot_dir, old))

    # --- display and program ---

    def start_display(self):
        # The server picks a free display number itself (-displayfd) and takes its lock
        # atomically, so two runs on one machine never end up talking to each other's server.
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0", "1280x1000x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.time() + 15
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            while time.time() < deadline and not number.endswith(b"\n"):
                ready, _, _ = select.select([pipe], [], [], 0.2)
                if ready:
                    chunk = pipe.read(16)
                    if not chunk:
                        break
                    number += chunk
        if number.strip().isdigit():
            display = ":%d" % int(number)
            while time.time() < deadline and proc.poll() is None:
                if subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    self.xvfb = proc
                    self.display = display
                    return
                time.sleep(0.1)
        if proc.poll() is None:
            proc.terminate()
            proc.wait()
        raise RoadFailed("no X display could be started (Xvfb -displayfd)")

    def env(self):
        env = dict(os.environ)
        env.update({"DISPLAY": self.display, "HOME": self.home, "TMPDIR": self.tmp, "TMP": self.tmp,
                    "TEMP": self.tmp, "NO_AT_BRIDGE": "1",
                    "XDG_CONFIG_HOME": os.path.join(self.home, ".config")})
        return env

    def start_program(self, args=(), cwd=None):
        self.logfile = open(self.log_path, "wb")
        self.app = subprocess.Popen([self.program] + list(args), env=self.env(), stdout=self.logfile,
                                    stderr=subprocess.STDOUT, cwd=cwd)
        self.main = self.wait_window(MAIN_TITLE, "the main window at start")
        self.shot("started")

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        if self.xvfb and self.xvfb.poll() is None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- looking and acting ---

    def xdo(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        if check and result.returncode != 0 and args[0] != "search":
            raise RoadFailed("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr.strip()))
        return result.stdout

    def find(self, title):
        """Visible windows whose name is exactly `title`."""
        out = self.xdo("search", "--onlyvisible", "--name", "^%s$" % re.escape(title), check=False)
        return [int(w) for w in out.split()]

    def visible_titles(self):
        out = self.xdo("search", "--onlyvisible", "--name", ".", check=False)
        titles = []
        for wid in out.split():
            name = self.xdo("getwindowname", wid, check=False).strip()
            if name:
                titles.append(name)
        return titles

    def shot(self, what):
        self.step += 1
        name = "e2e_%s_%02d_%s.png" % (self.road, self.step, re.sub(r"[^A-Za-z0-9]+", "_", what).strip("_"))
        path = os.path.join(self.shot_dir, name)
        subprocess.run(["import", "-display", self.display, "-window", "root", path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return path

    def fail(self, message):
        path = self.shot("FAILED")
        raise RoadFailed("%s (windows on screen: %s; screenshot %s)" % (message, self.visible_titles(), path))

    def alive(self):
        if self.app.poll() is not None:
            return False
        try:
            os.kill(self.app.pid, 0)
        except OSError:
            return False
        return True

    def wait_until(self, what, condition, timeout=60.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if not self.alive():
                self.fail("the program ended (status %s) while waiting for %s" % (self.app.returncode, what))
            value = condition()
            if value:
                return value
            time.sleep(0.15)
        self.fail("timed out after %.0f s waiting for %s" % (timeout, what))

    def wait_window(self, title, why, timeout=30.0):
        found = self.wait_until('the window "%s" (%s)' % (title, why), lambda: self.find(title), timeout)
        time.sleep(0.3)  # let it draw
        return found[0]

    def wait_window_answering(self, title, why, timeout=30.0):
        """Like wait_window, but a message box ("Sonvexa" or "Error") that comes first, such as a
        report that no DVD drive or player was found, is shot and answered with OK."""
        def look():
            found = self.find(title)
            if found:
                return found
            for box_title in (MESSAGE_TITLE, "Error"):
                for box in self.find(box_title):
                    self.shot("message on the way to " + title)
                    self.xdo("windowfocus", "--sync", box, check=False)
                    self.key("Return")
            return None
        found = self.wait_until('the window "%s" (%s)' % (title, why), look, timeout)
        time.sleep(0.3)
        return found[0]

    def wait_gone(self, title, why, timeout=30.0):
        self.wait_until('the window "%s" to go (%s)' % (title, why), lambda: not self.find(title), timeout)

    def click(self, wid, x, y, clicks=1):
        self.xdo("mousemove", "--window", wid, x, y)
        self.xdo("click", "--repeat", clicks, "--delay", 80, 1)
        time.sleep(0.2)

    def key(self, *keys):
        self.xdo("key", "--delay", 60, *keys)
        time.sleep(0.15)

    def type(self, text):
        self.xdo("type", "--delay", 15, text)
        time.sleep(0.15)

    def main_button(self, tab, button):
        self.click(self.main, *TABS[tab])
        x, y = MAIN_BUTTONS[button]
        self.click(self.main, PAGE_X + x, PAGE_Y + y)

    def close_window(self, wid):
        send_window_close(self.display, wid)
        time.sleep(0.2)

    # --- dialogs ---

    def open_files(self, title, paths, why):
        """Picks `paths` (one, or several files of one folder) in a GTK open dialog."""
        wid = self.wait_window(title, why)
        self.xdo("windowfocus", "--sync", wid, check=False)
        self.shot("open dialog " + why)
        if len(paths) == 1:
            self.key("ctrl+l")
            time.sleep(0.5)  # keys typed while the location field appears are lost
            self.key("ctrl+a")
            self.type(paths[0])
            self.shot("typed location")
            self.key("Return")
        else:
            folder = os.path.dirname(paths[0])
            names = sorted(os.listdir(folder))
            if sorted(os.path.basename(p) for p in paths) != names:
                raise RoadFailed("the batch folder must hold exactly the chosen files")
            self.key("ctrl+l")
            time.sleep(0.5)
            self.key("ctrl+a")
            self.type(folder + "/")
            self.key("Return")
            # The first row of the file list, then every row; the folder may still be loading,
            # so the selection is tried again while the dialog stays open.
            for attempt in range(5):
                time.sleep(1.0 + attempt)
                self.click(wid, 312, 134)
                self.key("ctrl+a")
                self.shot("selected %d files" % len(paths))
                self.key("Return")
                gone = time.time() + 3
                while time.time() < gone and self.find(title):
                    time.sleep(0.1)
                if not self.find(title):
                    break
        self.wait_gone(title, "the open dialog closes after the choice")

    def save_as(self, path, why):
        wid = self.wait_window("Save", why)
        self.xdo("windowfocus", "--sync", wid, check=False)
        self.shot("save dialog " + why)
        self.key("ctrl+a")
        self.type(path)
        self.shot("typed output name")
        self.key("Return")
        self.wait_gone("Save", "the save dialog closes after the name")

    def answer_message(self, why):
        wid = self.wait_window(MESSAGE_TITLE, why)
        self.shot("message " + why)
        self.xdo("windowfocus", "--sync", wid, check=False)
        self.key("Return")
        self.wait_gone(MESSAGE_TITLE, "the message box closes after OK")

    # --- checks at the end of a road ---

    def check_end(self, sources, wait_for_jobs=True):
        if wait_for_jobs:
            # Every job has ended when no window but the main window is left.
            self.wait_until("every conversion to end (only the main window left)",
                            lambda: self.visible_titles() == [MAIN_TITLE], 180)
        if not self.alive():
            self.fail("the program is no longer running")
        if not self.find(MAIN_TITLE):
            self.fail("the main window is not visible again")
        # The designer keeps its test-sound files reserved while the program runs (it removes
        # them at the end, checked after closing); anything else is a leftover of a job.
        left = [n for n in os.listdir(self.tmp) if not n.startswith("sonvexa-hrtf-")]
        if left:
            self.fail("the temporary directory still holds %s" % left)
        for path, digest in sources.items():
            if not os.path.exists(path) or sha256(path) != digest:
                self.fail("the source %s was changed or removed" % path)
        self.shot("end of road")

    def close_program(self):
        # A job lowers the running count a second after its log window went; until then the main
        # window answers "Convert actions are stil running", and the user tries again.
        deadline = time.time() + 20
        while time.time() < deadline and self.app.poll() is None:
            self.close_window(self.main)
            refused = time.time() + 1.0
            while time.time() < refused and self.app.poll() is None:
                boxes = self.find(MESSAGE_TITLE)
                if boxes:
                    self.shot("closing refused while a job ends")
                    self.xdo("windowfocus", "--sync", boxes[0], check=False)
                    self.key("Return")
                    self.wait_gone(MESSAGE_TITLE, "the refusal closes after OK")
                    time.sleep(0.5)
                    break
                time.sleep(0.1)
        if self.app.poll() is None:
            self.fail("the program did not end after its main window was closed")
        if self.app.returncode != 0:
            raise RoadFailed("the program ended with status %d after its main window was closed"
                             % self.app.returncode)
        left = os.listdir(self.tmp)
        if left:
            raise RoadFailed("the temporary directory still holds %s after the program ended" % left)


# ------------------------------------------------------------------------------------------------
# Fixtures and ffprobe

def ffmpeg_of(program):
    beside = os.path.join(os.path.dirname(program), "ffmpeg")
    return beside if os.path.exists(beside) else shutil.which("ffmpeg")


def make_tone(ffmpeg, path, channels, rate, seconds, title=None, artist=None):
    freqs = [440, 550, 660, 110, 770, 880][:channels]
    args = [ffmpeg, "-v", "error", "-y"]
    for f in freqs:
        args += ["-f", "lavfi", "-i", "sine=f=%d:d=%s:sample_rate=%d" % (f, seconds, rate)]
    layout = {2: "stereo", 6: "5.1"}[channels]
    # join places a mono input by its own channel name (centre) unless told; the map keeps the list's order.
    names = {2: ["FL", "FR"], 6: ["FL", "FR", "FC", "LFE", "BL", "BR"]}[channels]
    mapping = "|".join("%d.0-%s" % (i, n) for i, n in enumerate(names))
    args += ["-filter_complex", "%sjoin=inputs=%d:channel_layout=%s:map=%s[a]"
             % ("".join("[%d]" % i for i in range(channels)), channels, layout, mapping), "-map", "[a]",
             "-ar", str(rate)]
    if title:
        args += ["-metadata", "title=" + title]
    if artist:
        args += ["-metadata", "artist=" + artist]
    args.append(path)
    subprocess.run(args, check=True)


def make_video_only(ffmpeg, path):
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=d=1:s=64x48", "-an", path], check=True)


def probe(path):
    ffprobe = shutil.which("ffprobe")
    out = subprocess.run([ffprobe, "-v", "error", "-show_format", "-show_streams", "-of", "json", path],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    data = json.loads(out)
    audio = [s for s in data.get("streams", []) if s.get("codec_type") == "audio"]
    tags = {k.lower(): v for k, v in data.get("format", {}).get("tags", {}).items()}
    for s in audio:
        tags.update({k.lower(): v for k, v in s.get("tags", {}).items() if k.lower() not in tags})
    return audio, float(data["format"].get("duration", 0)), tags


def check_result(session, path, codec, channels, rate, seconds, tags=None):
    if not os.path.exists(path):
        session.fail("the result %s is missing" % path)
    audio, duration, found = probe(path)
    if len(audio) != 1:
        session.fail("%s has %d audio streams" % (path, len(audio)))
    a = audio[0]
    problems = []
    if a["codec_name"] != codec:
        problems.append("codec %s, not %s" % (a["codec_name"], codec))
    if int(a["channels"]) != channels:
        problems.append("%s channels, not %d" % (a["channels"], channels))
    if int(a["sample_rate"]) != rate:
        problems.append("rate %s, not %d" % (a["sample_rate"], rate))
    if abs(duration - seconds) > 0.005:
        problems.append("duration %.3f s, not %.3f s" % (duration, seconds))
    for key, value in (tags or {}).items():
        if found.get(key) != value:
            problems.append("tag %s is %r, not %r" % (key, found.get(key), value))
    if problems:
        session.fail("%s: %s" % (path, "; ".join(problems)))


def rendered(seconds, rate):
    """Length of a rendered result: whole blocks of 4096 frames plus two blocks of ring-out."""
    frames = int(round(seconds * rate))
    return 4096 * (frames // 4096 + 2) / rate


def wait_for_files(session, paths, gone=(), timeout=180):
    def ready():
        return all(os.path.exists(p) and os.path.getsize(p) > 0 for p in paths) and \
            not any(os.path.exists(p) for p in gone) and session.visible_titles() == [MAIN_TITLE]
    session.wait_until("the results %s" % [os.path.basename(p) for p in paths], ready, timeout)


# ------------------------------------------------------------------------------------------------
# Roads

def temp_bytes(s):
    """Bytes the program holds in its temporary folder now: named files, and the unnamed ones it
    keeps open (a spill file, or a named one already deleted), counted by their allocated blocks."""
    total = 0
    for dirpath, _, files in os.walk(s.tmp):
        for name in files:
            try:
                total += os.lstat(os.path.join(dirpath, name)).st_blocks * 512
            except OSError:
                pass
    fd_dir = "/proc/%d/fd" % s.app.pid
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return total
    for fd in fds:
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
            if target.startswith(s.tmp) and target.endswith("(deleted)"):
                total += os.stat(os.path.join(fd_dir, fd)).st_blocks * 512
        except OSError:
            pass
    return total


def road_film_tempspace(s, ffmpeg):
    """A 10-minute 5.1 AC-3 film track to a headphone WAV through the windows, while the peak of
    what the program holds in its temporary folder is measured: it must stay within the result's
    raw stereo float size."""
    src = os.path.join(s.work, "film")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    film = os.path.join(src, "film.ac3")
    minutes = float(os.environ.get("SONVEXA_E2E_FILM_MINUTES", "10"))
    seconds = minutes * 60
    args = [ffmpeg, "-v", "error", "-y"]
    for f in (440, 550, 660, 60, 770, 880):
        args += ["-f", "lavfi", "-i", "sine=f=%d:d=%s:sample_rate=48000" % (f, seconds)]
    args += ["-filter_complex", "[0][1][2][3][4][5]join=inputs=6:channel_layout=5.1[a]", "-map", "[a]",
             "-c:a", "ac3", "-b:a", "448k", film]
    subprocess.run(args, check=True)
    sources = {film: sha256(film)}
    s.start_program(os.environ.get("SONVEXA_E2E_PROGRAM_ARGS", "").split())
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [film], "a 10-minute 5.1 film track")
    result = os.path.join(out, "film_HP.wav")
    s.save_as(result, "headphone wav")
    opts = s.wait_window(OPTIONS_TITLE, "the options window")
    s.click(opts, *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    started = time.time()
    peak = 0
    deadline = started + 900
    while time.time() < deadline:
        if not s.alive():
            s.fail("the program ended during the conversion")
        peak = max(peak, temp_bytes(s))
        if os.path.exists(result) and s.visible_titles() == [MAIN_TITLE]:
            break
        time.sleep(0.05)
    else:
        s.fail("the conversion did not end within 900 s")
    took = time.time() - started
    frames = rendered(seconds, 48000) * 48000
    raw = int(frames) * 8
    print("film_tempspace: %.0f s of 5.1 converted in %.1f s; peak temporary bytes %d (%.1f MiB), raw stereo "
          "float size %d (%.1f MiB)" % (seconds, took, peak, peak / 1048576.0, raw, raw / 1048576.0))
    check_result(s, result, "pcm_s16le", 2, 48000, rendered(seconds, 48000))
    if peak > raw:
        s.fail("the temporary folder held %d bytes at its peak, more than the raw stereo float size %d"
               % (peak, raw))
    s.check_end(sources)


def make_film(ffmpeg, folder, path):
    """A 3-second film: H.264 video, 5.1 AC-3 in English from 0.5 s (the default track), stereo AAC
    in German, a text subtitle, two chapters and a text attachment."""
    srt, chapters, notes = (os.path.join(folder, n) for n in ("s.srt", "chapters.txt", "notes.txt"))
    with open(srt, "w") as f:
        f.write("1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:02,000 --> 00:00:02,800\nWorld\n")
    with open(chapters, "w") as f:
        f.write(";FFMETADATA1\ntitle=Fixture film\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\n"
                "title=Opening\n\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Ending\n")
    with open(notes, "w") as f:
        f.write("attached notes\n")
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25:d=3",
                    "-itsoffset", "0.5", "-f", "lavfi", "-i", "anoisesrc=c=pink:r=48000:seed=7:a=0.3:d=2.5",
                    "-f", "lavfi", "-i", "anoisesrc=c=white:r=48000:seed=9:a=0.2:d=3", "-i", srt, "-i", chapters,
                    "-filter_complex", "[1]pan=5.1(side)|c0=c0|c1=0.5*c0|c2=0.7*c0|c3=0.1*c0|c4=-0.3*c0|c5=0.2*c0[a]",
                    "-map", "0:v", "-map", "[a]", "-map", "2:a", "-map", "3", "-map_metadata", "4",
                    "-map_chapters", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                    "-c:a:0", "ac3", "-c:a:1", "aac", "-c:s", "srt", "-metadata:s:a:0", "language=eng",
                    "-metadata:s:a:1", "language=ger", "-disposition:a:0", "default", "-disposition:a:1", "0",
                    "-attach", notes, "-metadata:s:t", "mimetype=text/plain", path], check=True)
    for helper in (srt, chapters, notes):
        os.remove(helper)


def ffprobe_json(path, *entries):
    out = subprocess.run([shutil.which("ffprobe"), "-v", "error"] + list(entries) + ["-of", "json", path],
                         stdout=subprocess.PIPE, check=True, text=True).stdout
    return json.loads(out)


def stream_hashes(ffmpeg, path):
    """The MD5 of each stream's packets, copied as they are (ffmpeg's streamhash muxer)."""
    out = subprocess.run([ffmpeg, "-v", "error", "-i", path, "-map", "0", "-c", "copy", "-f", "streamhash",
                          "-hash", "md5", "-"], stdout=subprocess.PIPE, check=True, text=True).stdout
    return [line.split(",", 2)[2] for line in out.split()]


def stream_end(path, index):
    """The end of the last packet of stream `index`, in seconds."""
    data = ffprobe_json(path, "-select_streams", str(index), "-show_entries", "packet=pts_time,duration_time")
    return max(float(p["pts_time"]) + float(p.get("duration_time", 0)) for p in data["packets"])


def check_film_copy(s, ffmpeg, film, copy, title):
    """The copy holds every stream of the film unchanged and one new opus track after its audio
    tracks: the only default audio track, titled, in the source track's language, starting and
    ending with it."""
    if not os.path.exists(copy):
        s.fail("the film copy %s is missing" % copy)
    entries = ("-show_streams", "-show_chapters", "-show_format")
    src, out = ffprobe_json(film, *entries), ffprobe_json(copy, *entries)
    problems = []
    old, new = src["streams"], out["streams"]
    if len(new) != len(old) + 1:
        s.fail("the copy has %d streams, the film %d" % (len(new), len(old)))
    # The copy keeps the film's streams in their order; the new track follows the film's audio
    # tracks (Matroska writes attachments last).
    audio_count = sum(1 for st in old if st["codec_type"] == "audio")
    added_at = [i for i, st in enumerate(new) if st["codec_type"] == "audio"][-1]
    kept = new[:added_at] + new[added_at + 1:]
    added = new[added_at]
    kinds = [(st["codec_type"], st.get("codec_name")) for st in kept]
    if kinds != [(st["codec_type"], st.get("codec_name")) for st in old]:
        problems.append("copied streams %s, not %s" % (kinds, [(st["codec_type"], st.get("codec_name")) for st in old]))
    hashes_old, hashes_new = stream_hashes(ffmpeg, film), stream_hashes(ffmpeg, copy)
    if hashes_new[:added_at] + hashes_new[added_at + 1:] != hashes_old:
        problems.append("the copied streams' packets differ from the film's")
    if added["codec_type"] != "audio" or added["codec_name"] != "opus":
        problems.append("the new stream is %s %s, not opus audio" % (added["codec_type"], added.get("codec_name")))
    defaults = [st["index"] for st in new if st["codec_type"] == "audio" and st["disposition"]["default"]]
    if defaults != [added["index"]]:
        problems.append("default audio streams %s, not only the new one %d" % (defaults, added["index"]))
    tags = {k.lower(): v for k, v in added.get("tags", {}).items()}
    if tags.get("title") != title:
        problems.append("new track titled %r, not %r" % (tags.get("title"), title))
    if tags.get("language") != "eng":
        problems.append("new track in %r, not eng" % tags.get("language"))
    source_track = old[1]
    start_old, start_new = float(source_track["start_time"]), float(added["start_time"])
    frame = 0.020  # one opus frame
    if abs(start_new - start_old) > frame:
        problems.append("new track starts at %.4f s, the source track at %.4f s" % (start_new, start_old))
    length_old = stream_end(film, 1) - start_old
    length_new = stream_end(copy, added_at) - start_new
    if abs(length_new - length_old) > frame + 0.001:
        problems.append("new track lasts %.4f s, the source track %.4f s" % (length_new, length_old))
    if len(out.get("chapters", [])) != len(src.get("chapters", [])):
        problems.append("%d chapters, not %d" % (len(out.get("chapters", [])), len(src.get("chapters", []))))
    print("film: %d streams copied, new track %d starts %.4f s (source %.4f s), lasts %.4f s (source %.4f s)"
          % (len(kept), audio_count, start_new, start_old, length_new, length_old))
    if problems:
        s.fail("%s: %s" % (copy, "; ".join(problems)))


def road_film(s, ffmpeg):
    """A film gets a copy with the headphone track added: "Add to film" ticked and a title typed in
    the options window; the copy appears beside the chosen output and nothing else is written."""
    src = os.path.join(s.work, "films")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    film = os.path.join(src, "film.mkv")
    make_film(ffmpeg, src, film)
    sources = {film: sha256(film)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [film], "a film")
    s.save_as(os.path.join(out, "film_HP.flac"), "the output folder")
    opts = s.wait_window(OPTIONS_TITLE, "the options window offering the film copy")
    s.click(opts, *OPTIONS_FILM_CHECK)
    s.click(opts, *OPTIONS_FILM_TITLE, clicks=3)
    s.key("ctrl+a")
    s.type("Road mix")
    s.shot("options window with Add to film ticked")
    s.click(opts, *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    copy = os.path.join(out, "film.headphones.mkv")
    wait_for_files(s, [copy])
    if sorted(os.listdir(out)) != ["film.headphones.mkv"]:
        s.fail("the output folder holds %s" % sorted(os.listdir(out)))
    check_film_copy(s, ffmpeg, film, copy, "Road mix")
    s.check_end(sources)


def road_headphone(s, ffmpeg):
    """One 5.1 file to headphone flac through the options window with typed tags."""
    src = os.path.join(s.work, "music")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    song = os.path.join(src, "song.flac")
    make_tone(ffmpeg, song, 6, 48000, 2, title="Probed Title", artist="Probed Artist")
    sources = {song: sha256(song)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [song], "one 5.1 file")
    s.save_as(os.path.join(out, "song_HP.flac"), "headphone flac")
    opts = s.wait_window(OPTIONS_TITLE, "the options window for a flac result")
    s.shot("options window with probed tags")
    for edit, text in (("Edit1", "Typed Artist"), ("Edit2", "Typed Title"), ("Edit3", "Typed Album"),
                       ("Edit4", "2024")):
        s.click(opts, *OPTIONS_EDITS[edit], clicks=3)
        s.key("ctrl+a")
        s.type(text)
    s.shot("options window with typed tags")
    s.click(opts, *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    s.wait_window(MAIN_TITLE, "the main window comes back once the job runs")
    s.shot("job running")
    result = os.path.join(out, "song_HP.flac")
    wait_for_files(s, [result], gone=[os.path.join(out, "song_HP.wav")])
    check_result(s, result, "flac", 2, 48000, rendered(2, 48000),
                 {"title": "Typed Title", "artist": "Typed Artist", "album": "Typed Album", "year": "2024",
                  "comment": "Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone"})
    s.check_end(sources)


def tone_balance(ffmpeg, path, freq):
    """Left over right level in dB of one tone of a stereo file (a narrow band around it)."""
    levels = []
    for channel in ("c0", "c1"):
        out = subprocess.run([ffmpeg, "-v", "info", "-i", path, "-af",
                              "pan=mono|c0=%s,bandpass=f=%d:width_type=q:w=30,volumedetect" % (channel, freq),
                              "-f", "null", "-"], stderr=subprocess.PIPE, text=True).stderr
        levels.append(float(out.split("mean_volume: ")[1].split(" dB")[0]))
    return levels[0] - levels[1]


def road_headphone_7_1(s, ffmpeg):
    """A 7.1 film track to headphone flac: every speaker's tone reaches its own side louder."""
    src = os.path.join(s.work, "films")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    film = os.path.join(src, "film71.flac")
    # One tone per channel in 7.1's order (FL FR FC LFE BL BR SL SR), each on its own channel.
    tones = "|".join("0.1*sin(2*PI*%d*t)" % f for f in (440, 550, 660, 110, 770, 880, 990, 1210))
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=%s:c=7.1:s=48000:d=2" % tones, film], check=True)
    sources = {film: sha256(film)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [film], "one 7.1 file")
    s.save_as(os.path.join(out, "film71_HP.flac"), "headphone flac")
    s.wait_window(OPTIONS_TITLE, "the options window for a flac result")
    s.click(s.wait_window(OPTIONS_TITLE, "the options window"), *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    s.wait_window(MAIN_TITLE, "the main window comes back once the job runs")
    result = os.path.join(out, "film71_HP.flac")
    wait_for_files(s, [result], gone=[os.path.join(out, "film71_HP.wav")])
    check_result(s, result, "flac", 2, 48000, rendered(2, 48000))
    # FL 440, FR 550, BL 770, BR 880, SL 990, SR 1210 Hz: left speakers left, right ones right.
    for freq, side in ((440, 1), (550, -1), (770, 1), (880, -1), (990, 1), (1210, -1)):
        balance = tone_balance(ffmpeg, result, freq)
        if side * balance < 1.0:
            s.fail("the %d Hz tone is %.1f dB left of right in %s" % (freq, balance, result))
    s.check_end(sources)


def ebur128(ffmpeg, path):
    """ffmpeg's own meter on a file: (integrated LUFS, true peak dBTP)."""
    out = subprocess.run([ffmpeg, "-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null",
                          "-"], stderr=subprocess.PIPE, text=True).stderr
    summary = out[out.rfind("Summary:"):]
    found = re.search(r"I:\s*(-?[\d.]+) LUFS", summary), re.search(r"Peak:\s*(-?[\d.]+) dBFS", summary)
    if not all(found):
        raise RoadFailed("ffmpeg's ebur128 gave no summary for %s:\n%s" % (path, out[-2000:]))
    return float(found[0].group(1)), float(found[1].group(1))


def tone_level(ffmpeg, path, freq):
    """Level in dB of one tone of a stereo file, both ears together (a narrow band around it)."""
    out = subprocess.run([ffmpeg, "-v", "info", "-i", path, "-af",
                          "pan=mono|c0=0.5*c0+0.5*c1,bandpass=f=%d:width_type=q:w=30,volumedetect" % freq,
                          "-f", "null", "-"], stderr=subprocess.PIPE, text=True).stderr
    return float(out.split("mean_volume: ")[1].split(" dB")[0])


def convert_film_to_headphones(s, film, result, why):
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [film], why)
    s.save_as(result, "headphone wav")
    return s.wait_window(OPTIONS_TITLE, "the options window with the Level frame")


def check_level(s, ffmpeg, result, target):
    integrated, true_peak = ebur128(ffmpeg, result)
    print("level: %s reads %.1f LUFS integrated, %.1f dBTP true peak" % (os.path.basename(result), integrated,
                                                                          true_peak))
    if abs(integrated - target) > 0.2:
        s.fail("%s reads %.1f LUFS, not %.1f +/- 0.2" % (result, integrated, target))
    if true_peak > -1.0:
        s.fail("%s peaks at %.1f dBTP, above the -1 dBTP ceiling" % (result, true_peak))


def road_level(s, ffmpeg):
    """The "Level" frame set to -18 LUFS and +6 dB dialogue: a 5.1 source whose channels carry
    different tones reads -18 LUFS under -1 dBTP with its centre 6 dB up, and the next start
    converts the same way without the frame being touched."""
    src = os.path.join(s.work, "films")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    film = os.path.join(src, "film.flac")
    # One tone per channel in 5.1's order: FL 440, FR 550, FC 660, LFE 110, BL 770, BR 880 Hz.
    tones = "|".join("0.1*sin(2*PI*%d*t)" % f for f in (440, 550, 660, 110, 770, 880))
    subprocess.run([ffmpeg, "-v", "error", "-y", "-f", "lavfi", "-i", "aevalsrc=%s:c=5.1:s=48000:d=6" % tones,
                    film], check=True)
    sources = {film: sha256(film)}
    s.start_program()
    opts = convert_film_to_headphones(s, film, os.path.join(out, "film_HP.wav"), "a 5.1 film track")
    s.shot("Level frame as at first")
    s.click(opts, *OPTIONS_LEVEL_LOUDNESS)
    # The minus goes in by its key name: typed first, xdotool would take it for an option.
    for place, text in ((OPTIONS_LEVEL_TARGET, "18 LUFS"), (OPTIONS_LEVEL_DIALOGUE, "+6 dB")):
        s.click(opts, *place, clicks=3)
        s.key("ctrl+a")
        s.type(text)
    s.click(opts, *OPTIONS_LEVEL_TARGET)
    s.key("Home", "minus")
    s.shot("Level frame set to -18 LUFS and +6 dB dialogue")
    s.click(opts, *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    result = os.path.join(out, "film_HP.wav")
    wait_for_files(s, [result])
    check_result(s, result, "pcm_s16le", 2, 48000, rendered(6, 48000))
    check_level(s, ffmpeg, result, -18.0)
    check_centre_lift(s, ffmpeg, film, result, 6.0)
    conf = os.path.join(s.home, ".config", "sonvexa", "level.conf")
    if not os.path.exists(conf):
        s.fail("the Level choices were not remembered in %s" % conf)
    with open(conf) as f:
        remembered = dict(line.strip().split("=", 1) for line in f if "=" in line)
    if (remembered.get("loudness"), remembered.get("target"), remembered.get("dialogue")) != ("1", "-18", "6"):
        s.fail("level.conf holds %s" % remembered)
    s.check_end(sources)
    s.close_program()

    # The next start: the frame shows the remembered choices and the result is made with them.
    s.start_program()
    again = os.path.join(out, "again_HP.wav")
    opts = convert_film_to_headphones(s, film, again, "the film track after a new start")
    s.shot("Level frame as remembered")
    s.click(opts, *OPTIONS_OK)
    s.wait_gone(OPTIONS_TITLE, "Ok closes the options window")
    wait_for_files(s, [again])
    check_level(s, ffmpeg, again, -18.0)
    check_centre_lift(s, ffmpeg, film, again, 6.0)
    s.check_end(sources)


def check_centre_lift(s, ffmpeg, film, result, lift):
    """The centre's tone over a front speaker's rises by `lift` dB against the converter's result
    without the lift, made from the same source at the same target."""
    reference = os.path.join(s.root, "unlifted.wav")
    if not os.path.exists(reference):
        converter = os.path.join(os.path.dirname(s.program), "sonvexa-convert")
        run = subprocess.run([converter, "--loudness=-18", "-o", reference, film], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, env=s.env())
        if run.returncode != 0:
            raise RoadFailed("the converter's reference failed:\n" + run.stdout)
    share = tone_level(ffmpeg, result, 660) - tone_level(ffmpeg, result, 440)
    before = tone_level(ffmpeg, reference, 660) - tone_level(ffmpeg, reference, 440)
    print("level: the centre's tone over the front left's is %.1f dB, %.1f dB without the lift"
          % (share, before))
    if abs(share - before - lift) > 0.5:
        s.fail("the centre rose by %.1f dB, not %.1f dB" % (share - before, lift))


def road_batch(s, ffmpeg):
    """Three files, one of them without audio: two results, no message, the progress window."""
    src = os.path.join(s.work, "batch")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    a, b, c = (os.path.join(src, n) for n in ("a.flac", "b.wav", "c.mp4"))
    make_tone(ffmpeg, a, 6, 48000, 2)
    make_tone(ffmpeg, b, 2, 44100, 3)
    make_video_only(ffmpeg, c)
    sources = {p: sha256(p) for p in (a, b, c)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [a, b, c], "three files")
    s.save_as(os.path.join(out, "AutoCreatedFilename.flac"), "batch")
    opts = s.wait_window(OPTIONS_TITLE, "the options window of a batch")
    s.shot("options window of a batch")
    s.click(opts, *OPTIONS_OK)
    s.wait_window(WAIT_TITLE, "the progress window of the batch")
    s.shot("progress window")
    wait_for_files(s, [os.path.join(out, "a_HP.flac"), os.path.join(out, "b_HP.flac")],
                   gone=[os.path.join(out, "a_HP.wav"), os.path.join(out, "b_HP.wav")])
    check_result(s, os.path.join(out, "a_HP.flac"), "flac", 2, 48000, rendered(2, 48000),
                 {"comment": "Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone"})
    check_result(s, os.path.join(out, "b_HP.flac"), "flac", 2, 44100, rendered(3, 44100))
    if sorted(os.listdir(out)) != ["a_HP.flac", "b_HP.flac"]:
        s.fail("the output folder holds %s" % sorted(os.listdir(out)))
    s.check_end(sources)


def road_batch_folder_gone(s, ffmpeg):
    """A batch whose output folder is removed once the first result is there: every later file
    fails within 5 s of the one before (no retry pauses), with the reason listed in the progress
    window (each listed line is echoed on standard error), and one box sums the failures up."""
    src = os.path.join(s.work, "batch")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    names = ["a.flac", "b.flac", "c.flac", "d.flac"]
    paths = [os.path.join(src, n) for n in names]
    make_tone(ffmpeg, paths[0], 6, 48000, 2)
    for p in paths[1:]:
        make_tone(ffmpeg, p, 2, 44100, 2)
    sources = {p: sha256(p) for p in paths}
    s.start_program(["-m", "1"])  # one job at a time: the later files start after the removal
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, paths, "four files")
    s.save_as(os.path.join(out, "AutoCreatedFilename.flac"), "batch into a folder that goes")
    opts = s.wait_window(OPTIONS_TITLE, "the options window of the batch")
    s.click(opts, *OPTIONS_OK)
    s.wait_window(WAIT_TITLE, "the progress window of the batch")
    first = os.path.join(out, "a_HP.flac")
    s.wait_until("the first result", lambda: os.path.exists(first) and os.path.getsize(first) > 0, 120)
    shutil.rmtree(out)
    removed = time.time()
    s.shot("output folder removed")

    seen = {}  # file name -> (time its failure was listed, the line)
    # One job at a time: each later file's job shows its log window when it starts, so the n-th
    # log window that opens after the first job's went belongs to the n-th later file.
    starts = []
    state = {"first_gone": False, "open": True}

    def listed():
        jobs = [t for t in s.visible_titles() if t not in (MAIN_TITLE, WAIT_TITLE, MESSAGE_TITLE)]
        if jobs and not state["open"] and state["first_gone"]:
            starts.append(time.time())
        if not jobs and state["open"]:
            state["first_gone"] = True
        state["open"] = bool(jobs)
        s.logfile.flush()
        with open(s.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        for line in text.splitlines():
            for name in names[1:]:
                if line.startswith("sonvexa: %s: " % name) and name not in seen:
                    seen[name] = (time.time(), line)
        return len(seen) == len(names) - 1

    s.wait_until("the later files' failures in the progress window", listed, 10.0 * len(names))
    s.shot("progress window lists the failures")
    print("after the removal: jobs started at %s s, failures listed at %s s"
          % (", ".join("%.1f" % (t - removed) for t in starts),
             ", ".join("%.1f" % (seen[n][0] - removed) for n in names[1:])))
    if len(starts) != len(names) - 1:
        s.fail("%d job windows were seen for the %d later files" % (len(starts), len(names) - 1))
    for name, started in zip(names[1:], starts):
        at, line = seen[name]
        if at - started > 5.0:
            s.fail("%s failed %.1f s after its job started (at most 5 s): %s" % (name, at - started, line))
        if "does not exist" not in line:
            s.fail("the listed failure does not give the missing folder as its reason: %s" % line)
    s.answer_message("the summary of the failed files")
    if os.path.exists(out):
        s.fail("the removed output folder was made again")
    s.check_end(sources)


def road_speaker(s, ffmpeg):
    """5.1 at 44100 Hz to a speaker WAV: no options window, the job starts at once."""
    src = os.path.join(s.work, "music")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    song = os.path.join(src, "film.flac")
    make_tone(ffmpeg, song, 6, 44100, 2)
    sources = {song: sha256(song)}
    s.start_program()
    s.main_button("binaural", "Button3")
    s.open_files(OPEN_TITLE, [song], "one 5.1 file for speakers")
    s.save_as(os.path.join(out, "film.wav"), "speaker wav")
    result = os.path.join(out, "film.wav")
    s.wait_window(MAIN_TITLE, "the main window comes back once the job runs")
    if s.find(OPTIONS_TITLE):
        s.fail("the options window was shown for a 44100 Hz WAV result")
    wait_for_files(s, [result])
    check_result(s, result, "pcm_s16le", 2, 44100, rendered(2, 44100))
    s.check_end(sources)


def find_sofa():
    for candidate in ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa", "/usr/share/libmysofa/default.sofa"):
        if os.path.exists(candidate):
            return candidate
    return None


def road_sofa(s, ffmpeg):
    """The sofalizer with a SOFA file chosen through "Select Sofa File"."""
    shipped = find_sofa()
    if not shipped:
        raise Skipped("no SOFA file installed (libmysofa1 ships one in /usr/share/libmysofa)")
    src = os.path.join(s.work, "music")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    sofa = os.path.join(s.work, "kemar.sofa")
    shutil.copyfile(shipped, sofa)
    song = os.path.join(src, "concert.flac")
    make_tone(ffmpeg, song, 6, 48000, 2, title="Concert")
    sources = {song: sha256(song), sofa: sha256(sofa)}
    s.start_program()
    s.main_button("sofa", "Button8")
    s.open_files("Open", [sofa], "the SOFA file")
    s.shot("SOFA file chosen")
    s.main_button("sofa", "Button7")
    s.open_files(OPEN_TITLE, [song], "one file to sofalize")
    s.save_as(os.path.join(out, "concert_Sofa.flac"), "sofalized flac")
    opts = s.wait_window(OPTIONS_TITLE, "the options window for a flac result")
    s.click(opts, *OPTIONS_OK)
    s.wait_window(MAIN_TITLE, "the main window comes back once the job runs")
    result = os.path.join(out, "concert_Sofa.flac")
    wait_for_files(s, [result], gone=[os.path.join(out, "concert_Sofa.wav")])
    check_result(s, result, "flac", 2, 48000, 2.0,
                 {"title": "Concert",
                  "comment": "Sonvexa by Mervald, Sofa=sofalizer from ffmpeg, audiofile for HeadPhone"})
    s.check_end(sources)


def road_unsupported(s, ffmpeg):
    """A name with a point: "Unsupported output filename, filename with point?", then back."""
    src = os.path.join(s.work, "music")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    song = os.path.join(src, "song.flac")
    make_tone(ffmpeg, song, 2, 44100, 1)
    sources = {song: sha256(song)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [song], "one file")
    s.save_as(os.path.join(out, "my.song"), "a name with a point")
    s.answer_message(why="unsupported output name")
    s.wait_window(MAIN_TITLE, "the main window after the message")
    if os.listdir(out):
        s.fail("something was written: %s" % os.listdir(out))
    s.check_end(sources, wait_for_jobs=False)
    if not s.alive():
        s.fail("the program ended")


def road_wav_beside(s, ffmpeg):
    """An unrelated song.wav beside the chosen song.flac: refused before anything starts."""
    src = os.path.join(s.work, "music")
    os.makedirs(src)
    song = os.path.join(src, "song.ac3")
    make_tone(ffmpeg, song, 6, 48000, 1)
    other = os.path.join(src, "song.wav")
    make_tone(ffmpeg, other, 2, 44100, 1)
    sources = {song: sha256(song), other: sha256(other)}
    s.start_program()
    s.main_button("binaural", "Button3")
    s.open_files(OPEN_TITLE, [song], "one file for speakers")
    # Speaker mode proposes the source's own name in its folder; flac is the default type.
    s.save_as("song.flac", "the proposed name")
    s.answer_message(why="the intermediate WAV would overwrite song.wav")
    s.wait_window(MAIN_TITLE, "the main window after the refusal")
    if s.find(OPTIONS_TITLE):
        s.fail("the options window was shown although the conversion was refused")
    if sorted(os.listdir(src)) != ["song.ac3", "song.wav"]:
        s.fail("the folder holds %s" % sorted(os.listdir(src)))
    s.check_end(sources)


def road_source_name(s, ffmpeg):
    """The save dialog refuses the name of a source and stays open; Cancel changes nothing."""
    src = os.path.join(s.work, "music")
    os.makedirs(src)
    song = os.path.join(src, "song.flac")
    make_tone(ffmpeg, song, 2, 44100, 1)
    sources = {song: sha256(song)}
    s.start_program()
    s.main_button("binaural", "Button3")
    s.open_files(OPEN_TITLE, [song], "one file for speakers")
    # Speaker mode proposes the source's own name in its folder, and flac is the default type.
    save = s.wait_window("Save", "the save dialog")
    s.xdo("windowfocus", "--sync", save, check=False)
    s.key("Return")
    s.answer_message(why="the source cannot be replaced")
    if not s.find("Save"):
        s.fail("the save dialog closed although its name was refused")
    s.xdo("windowfocus", "--sync", s.find("Save")[0], check=False)
    s.key("Escape")
    s.wait_gone("Save", "Escape cancels the save dialog")
    s.wait_window(MAIN_TITLE, "the main window after the cancelled save dialog")
    if os.listdir(src) != ["song.flac"]:
        s.fail("the folder holds %s" % sorted(os.listdir(src)))
    s.check_end(sources)


def road_open_missing(s, ffmpeg):
    """A typed name that does not exist keeps the open dialog up with a message; a Matroska file,
    which the audio filter does not name, is then taken, and cancelling the save dialog ends it."""
    src = os.path.join(s.work, "music")
    os.makedirs(src)
    film = os.path.join(src, "film.mka")
    make_tone(ffmpeg, film, 2, 48000, 1)
    sources = {film: sha256(film)}
    s.start_program()
    s.main_button("binaural", "Button2")
    wid = s.wait_window(OPEN_TITLE, "the open dialog")
    s.xdo("windowfocus", "--sync", wid, check=False)
    s.key("ctrl+l")
    time.sleep(0.5)  # keys typed while the location field appears are lost
    s.key("ctrl+a")
    s.type(os.path.join(src, "missing.flac"))
    s.shot("typed a name that does not exist")
    s.key("Return")
    s.answer_message(why="the typed name does not exist")
    if not s.find(OPEN_TITLE):
        s.fail("the open dialog closed after a name that does not exist")
    s.open_files(OPEN_TITLE, [film], "the Matroska file")
    save = s.wait_window("Save", "the save dialog for the Matroska file")
    s.xdo("windowfocus", "--sync", save, check=False)
    s.key("Escape")
    s.wait_gone("Save", "Escape cancels the save dialog")
    s.wait_window(MAIN_TITLE, "the main window after the cancelled save dialog")
    if os.listdir(src) != ["film.mka"]:
        s.fail("the folder holds %s" % sorted(os.listdir(src)))
    s.check_end(sources, wait_for_jobs=False)


def road_failed_single(s, ffmpeg):
    """A conversion whose encoding fails (a folder has the result's name) reports it in a box that
    does not wait: the program goes on, and the main window can start the next conversion."""
    src = os.path.join(s.work, "music")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(os.path.join(out, "song_HP.flac"))
    song = os.path.join(src, "song.flac")
    make_tone(ffmpeg, song, 2, 44100, 1)
    sources = {song: sha256(song)}
    s.start_program()
    s.main_button("binaural", "Button2")
    s.open_files(OPEN_TITLE, [song], "one file")
    s.save_as(os.path.join(out, "song.flac"), "a name whose suffixed form is a folder")
    opts = s.wait_window(OPTIONS_TITLE, "the options window for a flac result")
    s.click(opts, *OPTIONS_OK)
    s.wait_window(MAIN_TITLE, "the main window comes back once the job runs")
    box = s.wait_window(MESSAGE_TITLE, "the report of the failed conversion", timeout=120)
    s.shot("failure reported")
    # The box does not wait: the main window still answers while it is up (moved aside, as
    # without a window manager it lies over the buttons).
    s.xdo("windowmove", box, 400, 700)
    s.main_button("binaural", "Button2")
    s.wait_window(OPEN_TITLE, "the next conversion's open dialog while the report is up")
    s.xdo("windowfocus", "--sync", s.find(OPEN_TITLE)[0], check=False)
    s.key("Escape")
    s.wait_gone(OPEN_TITLE, "Escape cancels the open dialog")
    s.xdo("windowfocus", "--sync", box, check=False)
    s.key("Return")
    s.wait_gone(MESSAGE_TITLE, "the report closes after OK")
    if not os.path.isdir(os.path.join(out, "song_HP.flac")):
        s.fail("the folder in the result's place was touched")
    s.check_end(sources)


def road_windows(s, ffmpeg):
    """The DVD window and the media-file window open, close, and the main window comes back."""
    media = os.path.join(s.work, "clip.mp4")
    make_tone(ffmpeg, media, 2, 48000, 1)
    sources = {media: sha256(media)}
    s.start_program()
    s.main_button("extract", "Button1")
    dvd = s.wait_window_answering("DVDRipgetinfo", "the DVD window")
    if s.find(MAIN_TITLE):
        s.fail("the main window stays visible under the DVD window")
    s.shot("DVD window")

    # The window looks for the DVD as it opens: without a drive it says "Cant find DVD player" and
    # closes itself once that is answered; otherwise it stays until it is closed.
    def dvd_gone():
        if not s.find("DVDRipgetinfo"):
            return True
        boxes = s.find(MESSAGE_TITLE) + s.find("Error")
        for box in boxes:
            s.shot("message of the DVD window")
            s.xdo("windowfocus", "--sync", box, check=False)
            s.key("Return")
        if not boxes:
            s.close_window(dvd)
        return False

    s.wait_until("the DVD window to go (it closes)", dvd_gone)
    s.wait_window_answering(MAIN_TITLE, "the main window after the DVD window")
    s.shot("after the DVD window")
    s.main_button("extract", "Button9")
    s.open_files("Open existing multimedia file ", [media], "a media file")
    info = s.wait_window_answering("MediaFileGetInfo", "the media-file window")
    if s.find(MAIN_TITLE):
        s.fail("the main window stays visible under the media-file window")
    s.shot("media-file window")
    s.close_window(info)
    s.wait_gone("MediaFileGetInfo", "the media-file window closes")
    s.wait_window_answering(MAIN_TITLE, "the main window after the media-file window")
    s.check_end(sources)


def wait_save_without_open(s, why):
    """The save dialog comes while the open dialog never shows."""
    def look():
        if s.find(OPEN_TITLE):
            s.fail("the open dialog was shown although the files were given")
        return s.find("Save")
    s.wait_until("the save dialog (%s)" % why, look)


def road_open_args(s, ffmpeg):
    """`sonvexa a.ac3 b.flac`, as a file manager's "Open With" starts it: straight to the save
    dialog, then the options and progress windows as usual, and both files converted."""
    src = os.path.join(s.work, "given")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    a, b = os.path.join(src, "a.ac3"), os.path.join(src, "b.flac")
    make_tone(ffmpeg, a, 6, 48000, 2)
    make_tone(ffmpeg, b, 2, 44100, 3)
    sources = {p: sha256(p) for p in (a, b)}
    # Relative names, from the folder they are in, as a shell would pass them.
    s.start_program(["a.ac3", "b.flac"], cwd=src)
    wait_save_without_open(s, "for the given files")
    s.save_as(os.path.join(out, "AutoCreatedFilename.flac"), "given files")
    opts = s.wait_window(OPTIONS_TITLE, "the options window of the given files")
    s.click(opts, *OPTIONS_OK)
    s.wait_window(WAIT_TITLE, "the progress window of the given files")
    s.shot("progress window of the given files")
    wait_for_files(s, [os.path.join(out, "a_HP.flac"), os.path.join(out, "b_HP.flac")],
                   gone=[os.path.join(out, "a_HP.wav"), os.path.join(out, "b_HP.wav")])
    check_result(s, os.path.join(out, "a_HP.flac"), "flac", 2, 48000, rendered(2, 48000),
                 {"comment": "Sonvexa,Trenmoil by Mervald, audiofile for HeadPhone"})
    check_result(s, os.path.join(out, "b_HP.flac"), "flac", 2, 44100, rendered(3, 44100))
    if sorted(os.listdir(out)) != ["a_HP.flac", "b_HP.flac"]:
        s.fail("the output folder holds %s" % sorted(os.listdir(out)))
    s.check_end(sources)


def road_open_args_refused(s, ffmpeg):
    """Given files that do not exist or are not accepted are named in one message; the rest is
    converted. The start-up options keep their meaning around the files (-f wav: a WAV result)."""
    src = os.path.join(s.work, "given")
    out = os.path.join(s.work, "out")
    os.makedirs(src)
    os.makedirs(out)
    song = os.path.join(src, "song.flac")
    make_tone(ffmpeg, song, 6, 48000, 1)
    notes = os.path.join(src, "notes.txt")
    with open(notes, "w") as f:
        f.write("not sound\n")
    sources = {song: sha256(song), notes: sha256(notes)}
    s.start_program(["-f", "wav", "-m", "1", "missing.flac", notes, "song.flac"], cwd=src)
    s.answer_message(why="the files that are left out")
    wait_save_without_open(s, "for the one usable file")
    # No extension typed: the -f option's type is added.
    s.save_as(os.path.join(out, "song"), "the usable file")
    opts = s.wait_window(OPTIONS_TITLE, "the options window (48000 Hz to wav)")
    s.click(opts, *OPTIONS_OK)
    result = os.path.join(out, "song_HP.wav")
    wait_for_files(s, [result])
    check_result(s, result, "pcm_s16le", 2, 48000, rendered(1, 48000))
    if sorted(os.listdir(out)) != ["song_HP.wav"]:
        s.fail("the output folder holds %s" % sorted(os.listdir(out)))
    s.check_end(sources)


ROADS = {
    "open_args": road_open_args,
    "open_args_refused": road_open_args_refused,
    "headphone": road_headphone,
    "headphone_7_1": road_headphone_7_1,
    "batch": road_batch,
    "batch_folder_gone": road_batch_folder_gone,
    "speaker": road_speaker,
    "sofa": road_sofa,
    "unsupported": road_unsupported,
    "wav_beside": road_wav_beside,
    "source_name": road_source_name,
    "failed_single": road_failed_single,
    "open_missing": road_open_missing,
    "windows": road_windows,
    "film_tempspace": road_film_tempspace,
    "film": road_film,
    "level": road_level,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--road", required=True, choices=sorted(ROADS))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--shots", required=True)
    opts = parser.parse_args()
    for tool in ("Xvfb", "xdotool", "xdpyinfo", "import", "ffprobe"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed (scripts/install-deps.sh installs it)" % tool)
            return SKIP
    session = Session(os.path.abspath(opts.bin), opts.shots, opts.road)
    try:
        session.start_display()
        return run_road(session, opts)
    finally:
        session.stop()


def run_road(session, opts):
    ffmpeg = ffmpeg_of(opts.bin)
    try:
        ROADS[opts.road](session, ffmpeg)
        session.close_program()
    except Skipped as e:
        print("SKIP: %s" % e)
        return SKIP
    except RoadFailed as e:
        print("FAILED: road %s: %s" % (opts.road, e))
        dump_log(session)
        return 1
    print("passed: road %s (%d screenshots in %s)" % (opts.road, session.step, session.shot_dir))
    return 0


def dump_log(session):
    try:
        session.logfile.flush()
        with open(session.log_path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        print("--- program output ---\n" + text[-4000:])
    except Exception:
        pass


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    sys.exit(main())
