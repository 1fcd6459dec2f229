#!/usr/bin/env bash
# Damaged recording folders through spulwerk-cli, best with a sanitizer build
# (-DSPULWERK_SANITIZE=ON): mutated JSON (bytes, structure, and one field's value made huge,
# tiny, negative, NaN, infinite, of the wrong type or deeply nested, in each of the three files),
# truncated and corrupted movies, odd files in place of files. Each case runs inspect, still,
# check and export under a time limit and is a finding when a command crashes (signal,
# sanitizer report), hangs, or answers "Fertig" for a folder whose source.mov has no readable
# picture, or with a movie that does not hold what it says (no readable picture, a length
# other than the one it names in picture or sound, or longer than the recording).
#
#   scripts/fuzz-folders.sh CLI [CASES [WORKDIR [SEED]]]
#
# CLI: the spulwerk-cli to test; CASES: how many folders (default 300); WORKDIR: scratch space
# (default a new temporary folder; findings are kept there); SEED: the first case's seed.
# Needs python3 and ffprobe. Exit status 1 when there are findings.
set -uo pipefail

cli=${1:?usage: fuzz-folders.sh CLI [CASES [WORKDIR [SEED]]]}
cases=${2:-300}
work=${3:-$(mktemp -d -t spulwerk-fuzz-XXXXXX)}
seed=${4:-1}
limit=60
recording_seconds=3
here=$(cd "$(dirname "$0")" && pwd)
export XDG_STATE_HOME="$work/state"
supp="$here/../tests/support/lsan.supp"
[[ -f "$supp" ]] && export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
mkdir -p "$work/findings"

# Two sound tracks, a webcam, cursor images: every file a folder can hold.
base="$work/base"
if [[ ! -d "$base" ]]; then
  "$cli" demo "$base" --seconds "$recording_seconds" --size 320x180 --webcam >/dev/null || exit 2
  printf '{"exportHeight": 180, "masks": [{"x": 0.1, "y": 0.1, "width": 0.2, "height": 0.2}]}\n' \
    >"$base/project.json"
fi

# Seconds of a movie's first track of the kind (v or a), 0 when none.
track_seconds() {
  local d
  d=$(timeout "$limit" ffprobe -v quiet -select_streams "$2:0" -show_entries stream=duration \
        -of csv=p=0 "$1" 2>/dev/null | grep -oE '^[0-9.]+' | head -1)
  [[ "$d" =~ ^[0-9.]+$ ]] && echo "$d" || echo 0
}

# Frames of the first video track that decode, 0 when none (or no such file).
readable_frames() {
  local n
  # ffprobe may add the stream's side data to the line ("69,side_data,"): the number counts.
  n=$(timeout "$limit" ffprobe -v quiet -select_streams v:0 -count_frames \
        -show_entries stream=nb_read_frames -of csv=p=0 "$1" 2>/dev/null | grep -oE '^[0-9]+' |
        head -1)
  [[ "$n" =~ ^[0-9]+$ ]] && echo "$n" || echo 0
}

mutate() { # folder seed -> prints what was done
  python3 - "$1" "$2" <<'PY'
import json, os, random, sys
folder, seed = sys.argv[1], int(sys.argv[2])
r = random.Random(seed)
def path(name): return os.path.join(folder, name)
def extreme():
    return r.choice([0, -1, 1, 1e9, -1e9, 1e308, -1e308, 2**63, 2**64, 0.5, 1e-300, "x", None,
                     True, [], {}, "", "../../etc/passwd", "/dev/zero", "cursors/../../x"])
def walk(value, steps):
    """A random path to a leaf of a JSON value."""
    while isinstance(value, (dict, list)) and value and steps > 0:
        key = r.choice(list(value.keys())) if isinstance(value, dict) else r.randrange(len(value))
        yield value, key
        value = value[key]
        steps -= 1
def json_case():
    name = r.choice(["capture.json", "pointer.json", "project.json"])
    text = open(path(name), "rb").read()
    kind = r.randrange(6)
    if kind == 0:                             # truncated
        open(path(name), "wb").write(text[: r.randrange(len(text) + 1)])
        return f"{name} truncated"
    if kind == 1:                             # random bytes
        b = bytearray(text)
        for _ in range(r.randint(1, 20)):
            b[r.randrange(len(b))] = r.randrange(256)
        open(path(name), "wb").write(bytes(b))
        return f"{name} bytes changed"
    doc = json.loads(text)
    steps = list(walk(doc, r.randint(1, 6)))
    if not steps:
        return f"{name} unchanged"
    parent, key = r.choice(steps)
    if kind == 2:
        parent[key] = extreme(); what = "value"
    elif kind == 3:
        del parent[key]; what = "removed"
    elif kind == 4 and isinstance(parent[key], list):
        parent[key] = parent[key] * r.choice([0, 50, 1000]); what = "list resized"
    else:
        parent[key] = str(parent[key]); what = "type"
    open(path(name), "w").write(json.dumps(doc, allow_nan=True))
    return f"{name} {what} at {key!r}"
def movie_case():
    name = r.choice(["source.mov"] * 4 + ["webcam.mov"])
    b = bytearray(open(path(name), "rb").read())
    kind = r.randrange(4)
    if kind == 0:
        cut = r.randrange(len(b)); del b[cut:]; what = f"truncated at {cut}"
    elif kind == 1:
        n = r.choice([1, 10, 100, 1000])
        for _ in range(n): b[r.randrange(len(b))] = r.randrange(256)
        what = f"{n} random bytes"
    elif kind == 2:
        at, n = r.randrange(len(b)), r.choice([16, 512, 4096, 65536])
        b[at:at + n] = bytes(min(n, len(b) - at)); what = f"{n} bytes zeroed at {at}"
    else:
        at, n = r.randrange(len(b)), r.choice([16, 4096])
        b[at:at + n] = bytes(r.randrange(256) for _ in range(min(n, len(b) - at)))
        what = f"{n} noise bytes at {at}"
    open(path(name), "wb").write(bytes(b))
    return f"{name} {what}"
def odd_case():
    name = r.choice(["source.mov", "capture.json", "pointer.json", "project.json", "webcam.mov",
                     "cursors"])
    os.system(f"rm -rf '{path(name)}'")
    kind = r.randrange(6)
    if kind == 0: os.mkfifo(path(name)); what = "fifo"
    elif kind == 1: os.mkdir(path(name)); what = "directory"
    elif kind == 2: os.symlink("/dev/zero", path(name)); what = "link to /dev/zero"
    elif kind == 3: open(path(name), "wb").close(); what = "empty file"
    elif kind == 4: os.symlink("/etc/hostname", path(name)); what = "link out of the folder"
    else: what = "missing"
    return f"{name}: {what}"
def cursor_case():
    pngs = [f for f in os.listdir(path("cursors"))] if os.path.isdir(path("cursors")) else []
    if not pngs: return "no cursors"
    p = path(os.path.join("cursors", r.choice(pngs)))
    b = bytearray(open(p, "rb").read())
    for _ in range(r.randint(1, 30)): b[r.randrange(len(b))] = r.randrange(256)
    open(p, "wb").write(bytes(b[: r.randrange(1, len(b) + 1)]))
    return f"cursor {os.path.basename(p)} damaged"
def leaves(value, at=()):
    """Every value of a JSON document with its path, containers included."""
    yield at, value
    items = value.items() if isinstance(value, dict) else enumerate(value) if isinstance(value, list) else ()
    for key, member in items:
        yield from leaves(member, at + (key,))
INFINITE = "__INFINITE__"
hostile = {
    "huge": [1e308, 9.2e18, 2**63, 2**64, 1e300, 2**31, 1e9],
    "tiny": [4.9e-324, 1e-300, -4.9e-324, 1e-9],
    "negative": [-1, -0.5, -1e9, -1e30, -1e308, -2**63],
    "nan": [float("nan")],
    "infinite": [float("inf"), float("-inf"), INFINITE],
    "wrong type": ["x", "", "1", True, None, [], {}, [1, 2]],
    "deep": ["deep"],
}
def value_case():
    name = r.choice(["capture.json", "pointer.json", "project.json"])
    doc = json.loads(open(path(name), "rb").read())
    if name == "project.json":   # every field the file may have, not only those it has
        for key in ["trimStart", "trimEnd", "zoomScale", "smoothing", "cursorScale", "padding",
                    "cornerRadius", "systemVolume", "micVolume", "webcamSize", "webcamZoom",
                    "webcamCorner", "cropTop", "cropLeft", "backgroundRed"]:
            doc.setdefault(key, 0.5)
        doc.setdefault("cuts", [{"start": 0.5, "end": 1.0}])
        doc.setdefault("zooms", [{"start": 0.5, "end": 2.0, "scale": 2.0,
                                  "focus": [{"t": 0.5, "x": 0.5, "y": 0.5}]}])
    paths = [p for p, _ in leaves(doc) if p]
    at = r.choice(paths)
    kind = r.choice(list(hostile))
    value = r.choice(hostile[kind])
    if kind == "deep":
        value = 0
        for _ in range(r.choice([100, 10000, 100000])):
            value = [value] if r.random() < 0.5 else {"a": value}
    parent = doc
    for key in at[:-1]:
        parent = parent[key]
    parent[at[-1]] = value
    text = json.dumps(doc, allow_nan=True)
    text = text.replace('"' + INFINITE + '"', "1e999")
    open(path(name), "w").write(text)
    shown = "/".join(map(str, at))
    return f"[value {kind}] {name} {shown} = {str(value)[:40]}"
case = r.choice([value_case] * 8 + [json_case] * 3 + [movie_case] * 3 + [odd_case] * 2 +
                [cursor_case])
print(case())
PY
}

total=0 findings=0
declare -A outcomes kinds
for ((i = seed; i < seed + cases; ++i)); do
  folder="$work/case-$i"
  rm -rf "$folder"
  cp -r "$base" "$folder"
  what=$(mutate "$folder" "$i" 2>&1 | tail -1)
  if [[ $what == "[value "* ]]; then kind=${what#\[value }; kind="value ${kind%%]*}"; else kind=other; fi
  kinds["$kind"]=$((${kinds["$kind"]:-0} + 1))
  source_frames=$(readable_frames "$folder/source.mov")
  for command in inspect still check export; do
    case $command in
      still) args=(still "$folder" --at 1.5 --height 180 --out "$folder/still.png") ;;
      *) args=("$command" "$folder") ;;
    esac
    timeout -s KILL "$limit" "$cli" "${args[@]}" >"$folder/$command.out" 2>"$folder/$command.err" </dev/null
    status=$?
    verdict=""
    if ((status == 137)); then
      verdict="hang (over $limit s)"
    elif ((status >= 128)); then
      verdict="crash (signal $((status - 128)))"
    elif grep -qE "AddressSanitizer|LeakSanitizer|runtime error:" "$folder/$command.err"; then
      verdict="sanitizer report"
    elif ((status > 3)); then
      verdict="unexpected exit status $status"
    elif [[ $command == export ]] && ((status == 0 || status == 3)); then
      output=$(ls "$folder"/studio-output.* 2>/dev/null | head -1)
      said=$(grep -oE "^(Fertig|Exportiert mit Lücken): [0-9.]+ s" "$folder/export.out" | head -1)
      said=${said##*: }; said=${said% s}
      if ((status == 0)) && ! grep -q "^Fertig" "$folder/export.out"; then
        verdict="exit 0 without \"Fertig\""
      elif ((source_frames < 1)); then
        verdict="exit $status although source.mov has no readable frame"
      elif [[ -z "$output" ]] || (($(readable_frames "$output") < 1)); then
        verdict="exit $status for an output without a readable picture"
      elif [[ -z "$said" ]]; then
        verdict="exit $status without the length it exported"
      else
        video=$(track_seconds "$output" v) sound=$(track_seconds "$output" a)
        verdict=$(python3 -c "
said, video, sound, recorded = $said, $video, $sound, $recording_seconds
if said > recorded + 0.05: print(f'says {said} s of a {recorded} s recording')
elif abs(video - said) > 0.15: print(f'says {said} s, its picture lasts {video} s')
elif abs(sound - said) > 0.15: print(f'says {said} s, its sound lasts {sound} s')")
      fi
    elif [[ $command == check ]] && ((status == 0)) &&
         (($(readable_frames "$folder/test-output.mov") < 1)); then
      verdict="check exit 0 without a readable check video"
    fi
    outcomes["$command $status"]=$((${outcomes["$command $status"]:-0} + 1))
    if [[ -n "$verdict" ]]; then
      findings=$((findings + 1))
      echo "FINDING case $i ($what): $command: $verdict" | tee -a "$work/findings/list.txt"
      cp -r "$folder" "$work/findings/case-$i"
    fi
  done
  total=$((total + 1))
  [[ -d "$work/findings/case-$i" ]] || rm -rf "$folder"
done

echo "$total folders, $((total * 4)) runs, $findings findings (work folder $work)"
for kind in "${!kinds[@]}"; do echo "  folders $kind: ${kinds[$kind]}"; done | sort
for kind in crash hang "sanitizer report" "exit 0 without" "exit [03]" "says"; do
  echo "  findings \"$kind\": $(cat "$work/findings/list.txt" 2>/dev/null | grep -c -- "$kind")"
done
for key in $(printf '%s\n' "${!outcomes[@]}" | sed 's/ /:/' | sort); do
  echo "  ${key%%:*} exit ${key#*:}: ${outcomes["${key%%:*} ${key#*:}"]}"
done
((findings == 0))
