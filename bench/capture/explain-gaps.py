#!/usr/bin/env python3
"""Says what the painter did during a recording and, for the recorder's own movie, why each
missed interval was missed. record-vs-ffmpeg.sh runs it below each row of its table.

  explain-gaps.py FPS PAINTER_LOG START END [MOVIE CAPTURE_JSON RECORDER_LOG]

START and END are host clock (CLOCK_MONOTONIC) seconds around the recording; the painter's
late repaints inside them are summed up. With the recorder's movie, capture.json and log, each
step of the movie's time stamps longer than 1.5 intervals is matched with what happened
between its two pictures, all on the host clock:
  - the recorder's log: ticks of the capture loop that woke late or were skipped ("Takt bei";
    the X server's when its answer to the picture took more than half an interval), frames
    dropped because the encoder's queue was full, short pauses of an unchanged screen;
  - the painter's report: repaints that started or ended late, i.e. the painter or the X
    server fell behind, so the screen did not change in time.
"""
import json
import re
import subprocess
import sys

HOST = r"([0-9]+\.[0-9]+)"


def painter_lates(path):
    lates = []
    for line in open(path, errors="replace"):
        m = re.match(HOST + r" late repaint (\d+): started ([0-9.-]+) ms late, drawn in ([0-9.]+) ms",
                     line)
        if m:
            lates.append((float(m[1]), int(m[2]), float(m[3]), float(m[4])))
    return lates


def recorder_events(path, start, end):
    events = []  # (first, last, text)
    for line in open(path, errors="replace"):
        text = line.split("] ", 1)[-1].strip()
        m = re.search(r"Takt bei " + HOST + " s", text)
        if m:
            events.append((float(m[1]), float(m[1]), text))
            continue
        m = re.search(r"bei " + HOST + "–" + HOST + r" s \(Host-Uhr\)", text)
        if m:
            events.append((float(m[1]), float(m[2]), text))
    return [e for e in events if e[1] >= start - 1 and e[0] <= end + 1]


def movie_times(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", movie],
                         capture_output=True, text=True, check=True).stdout
    return sorted(float(f) for f in (l.strip().rstrip(",") for l in out.splitlines())
                  if f and f != "N/A")


def main():
    fps, painter_log, start, end = float(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
    interval = 1 / fps
    if len(sys.argv) >= 8:
        # The recorder's own movie: from its first picture to its end, not its start-up.
        info = json.load(open(sys.argv[6]))
        start, end = info["t0HostClock"], info["t0HostClock"] + info["duration"]
    lates = [l for l in painter_lates(painter_log) if start <= l[0] <= end]
    if lates:
        worst = max(lates, key=lambda l: l[2] + l[3])
        print(f"{'':22}painter: {len(lates)} late repaints while recording, the worst started "
              f"{worst[2]:.1f} ms late and was drawn in {worst[3]:.1f} ms")
    else:
        print(f"{'':22}painter: no late repaint while recording")
    if len(sys.argv) < 8:
        return
    movie, capture_json, recorder_log = sys.argv[5:8]
    t0 = start
    pts = movie_times(movie)
    events = recorder_events(recorder_log, start, end)
    # The log lists only the first hundred late ticks and the first hundred gaps of the intake.
    cut = any("nicht protokolliert" in line for line in open(recorder_log, errors="replace"))
    listed_until = max((e[1] for e in events), default=start)
    # A tick or run is matched to a gap when it lies between the gap's two pictures (a
    # skipped tick is logged on the tick that overran, the gap's first picture).
    slack = 0.0005
    shown = 10
    tally = {}
    gaps = 0
    for a, b in zip(pts, pts[1:]):
        if b - a <= 1.5 * interval:
            continue
        first, last = t0 + a - pts[0], t0 + b - pts[0]
        ours, idle = [], []
        for e_first, e_last, text in events:
            if e_last >= first - slack and e_first <= last + slack:
                if text.startswith("Takt"):
                    # The loop waits for the server's answer: a slow one is the server's.
                    grab = re.search(r"Bild in ([0-9.]+) ms geholt", text)
                    slow = grab and float(grab[1]) > 500 * interval
                    ours.append(("X server slow to answer" if slow else "capture loop late", text))
                elif "verworfen" in text:
                    ours.append(("encoder queue full", text))
                else:
                    idle.append(("screen idle", text))
        overlapping = [l for l in lates
                       if l[0] <= last and l[0] + (l[2] + l[3]) / 1000 >= first - interval]
        painter = []
        if overlapping:
            when, repaint, late, drawn = max(overlapping, key=lambda l: l[2] + l[3])
            painter.append(("painter/X server late",
                            f"{len(overlapping)} late repaints, the worst {repaint} at {when:.4f} s "
                            f"started {late:.1f} ms late, drawn in {drawn:.1f} ms"))
        # The recorder's own faults first; an unchanged screen is the painter's or the
        # server's when the painter says it was late then.
        causes = ours or (idle + painter if idle else painter)
        if causes:
            name = " + ".join(sorted(set(c for c, _ in causes)))
        elif cut and first > listed_until:
            name = "after the recorder's log stopped listing them"
        else:
            name = "no cause in the log or the painter's report"
        tally[name] = tally.get(name, 0) + round((b - a) / interval) - 1
        gaps += 1
        if gaps <= shown:
            print(f"{'':22}gap at {a - pts[0]:.3f} s, {(b - a) * 1000:.1f} ms: {name}" +
                  "".join(f"\n{'':26}{text}" for _, text in causes))
    if gaps > shown:
        print(f"{'':22}... {gaps - shown} more gaps")
    if tally:
        print(f"{'':22}missed intervals by cause: " +
              ", ".join(f"{name} {count}" for name, count in sorted(tally.items(), key=lambda t: -t[1])))

main()
