#!/usr/bin/env bash
# Sweeps every model file of a collection (by default Debian's
# assimp-testmodels, /usr/share/assimp/models) through the model tools, one
# process at a time, and prints a summary table. For each file:
#   1. zelk-convert with the default options, then once with the options a
#      model author tries (--flat --height 20 --up z --light -1,0.5,1
#      --max-polygons 1500 --no-cull) and once to OBJ: exit status, seconds,
#      peak memory, polygons and vertices written, the message on failure,
#      and whether a failed run left anything (or a .tmp file) behind;
#   2. each converted .mdl through zelk-render on both paths (bucket and
#      depth) at 640x480 and at 333x217, the author's .mdl at 640x480, and
#      the source file given to zelk-render directly: status, and how much
#      of each picture is lit (an empty picture with status 0 and no word on
#      standard error is a fault);
#   3. with --asan DIR, the same conversions and renders by DIR's
#      sanitizer-built tools for the files that converted.
# Each run has a time limit (--timeout, default 60 s) and, outside the
# sanitizer build, an address-space limit (--memory, default 4096 MB), and
# runs under nice -n 19. The results go to OUT (default a new temporary
# folder): results.tsv (one line a file), stderr of every run under logs/,
# the pictures under png/ and contact sheets sheet-*.png when ImageMagick's
# montage is there. Needs python3 (standard library) and /usr/bin/time.
#
#   bash tools/sweep_models.sh [--build build] [--asan build-asan]
#        [--models DIR] [--out DIR] [--only REGEX] [--timeout S] [--memory MB]
#
# The sweep takes some minutes (more with --asan) and is not part of the
# test suite.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
asan=
models=/usr/share/assimp/models
out=
only=
limit_s=60
limit_mb=4096
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build=$2; shift 2 ;;
    --asan) asan=$2; shift 2 ;;
    --models) models=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --timeout) limit_s=$2; shift 2 ;;
    --memory) limit_mb=$2; shift 2 ;;
    -h|--help) sed -n '2,29p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "sweep_models.sh: unknown argument $1 (--help lists them)" >&2; exit 1 ;;
    esac
done
for tool in zelk-convert zelk-render; do
    if [ ! -x "$build/$tool" ]; then
        echo "sweep_models.sh: $build/$tool is missing; build it first (cmake --build $build --target $tool)" >&2
        exit 1
    fi
    if [ -n "$asan" ] && [ ! -x "$asan/$tool" ]; then
        echo "sweep_models.sh: $asan/$tool is missing; build the sanitizer tools first" >&2
        exit 1
    fi
done
if [ ! -d "$models" ]; then
    echo "sweep_models.sh: no model folder $models (Debian: apt-get install assimp-testmodels)" >&2
    exit 1
fi
[ -x /usr/bin/time ] || { echo "sweep_models.sh: needs /usr/bin/time (Debian package time)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "sweep_models.sh: needs python3" >&2; exit 1; }
[ -n "$out" ] || out=$(mktemp -d /tmp/zelk-sweep.XXXXXX)
mkdir -p "$out/logs" "$out/png" "$out/work"
build=$(cd "$build" && pwd)
[ -z "$asan" ] || asan=$(cd "$asan" && pwd)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

# Model files: everything but images, texts, shaders and buffers other files name.
list=$(find "$models" -type f | LC_ALL=C sort | grep -viE \
    '\.(png|jpe?g|bmp|tga|dds|gif|rgba?|sgi|txt|md|mtl|bin|glsl|vert|frag|material|skeleton|ini|sh|py|zip)$' |
    grep -vE '/(LICENSE|README|license|readme)[^/]*$')
[ -z "$only" ] || list=$(grep -E -- "$only" <<<"$list")
total=$(wc -l <<<"$list")
echo "sweep: $total files from $models into $out" >&2

# run NAME LIMITED CMD...: runs CMD niced with the time limit (and the
# memory limit when LIMITED is 1); writes logs/NAME.err and prints
# "status seconds peak_kb", the seconds being processor time (user and
# system): the niced runs' wall time follows the machine's load. Status
# 124 is the time limit.
run() {
    local name=$1 limited=$2; shift 2
    local err="$out/logs/$name.err" tf="$out/work/time"
    local cap=unlimited
    [ "$limited" = 1 ] && cap=$((limit_mb * 1024))
    /usr/bin/time -f '%U %S %M' -o "$tf" nice -n 19 timeout -k 5 "$limit_s" \
        bash -c 'ulimit -v "$0"; exec "$@"' "$cap" "$@" >"$out/logs/$name.out" 2>"$err"
    local st=$?
    local t
    t=$(grep -E '^[0-9.]+ [0-9.]+ [0-9]+$' "$tf" | tail -1 | awk '{printf "%.2f %s", $1 + $2, $3}')
    echo "$st ${t:-0 0}"
}

# first line of a run's standard error, tabs and the tool's prefix taken out
message() {
    head -1 "$out/logs/$1.err" | tr '\t' ' ' | sed -E 's/^zelk-(convert|render): //' | cut -c1-160
}

# "polygons vertices" from a -v conversion report
counts() {
    local p v
    p=$(sed -nE 's/^  faces out: *([0-9]+)/\1/p; s/^  copied exactly: [0-9]+ vertices, ([0-9]+) polygons/\1/p' "$out/logs/$1.out" | tail -1)
    v=$(sed -nE 's/^  vertices out: *([0-9]+)/\1/p; s/^  copied exactly: ([0-9]+) vertices.*/\1/p' "$out/logs/$1.out" | tail -1)
    echo "${p:--} ${v:--}"
}

# leftovers DIR: files a failed run left in DIR
leftovers() { find "$1" -mindepth 1 | wc -l; }

tsv="$out/results.tsv"
printf 'file\tformat\tconv\tconv_s\tconv_kb\tpolygons\tvertices\tconv_msg\tconv_left\tauthor\tauthor_s\tauthor_kb\tauthor_msg\tobj\tobj_msg\tdepth\tbucket\tdepth_odd\tbucket_odd\tauthor_depth\tdirect\tdirect_s\trender_msg\tasan\tasan_msg\n' >"$tsv"
n=0
while IFS= read -r f; do
    [ -n "$f" ] || continue
    n=$((n + 1))
    rel=${f#"$models"/}
    key=$(printf '%s' "$rel" | tr -c 'A-Za-z0-9._-' '_')
    base=${f##*/}; ext=none
    [[ "$base" == *.* ]] && ext=$(tr 'A-Z' 'a-z' <<<"${base##*.}")
    w="$out/work/$key"; rm -rf "$w"; mkdir -p "$w"
    printf '\r[%d/%d] %-70.70s' "$n" "$total" "$rel" >&2

    read -r cst csec ckb < <(run "$key.conv" 1 "$build/zelk-convert" -v "$f" "$w/m.mdl")
    cmsg=; cleft=0
    if [ "$cst" != 0 ]; then
        cmsg=$(message "$key.conv"); cleft=$(leftovers "$w")
        read -r cp cv <<<"- -"
    else
        read -r cp cv < <(counts "$key.conv")
    fi
    mkdir -p "$w/a" "$w/o"
    read -r ast asec akb < <(run "$key.author" 1 "$build/zelk-convert" -v --flat --height 20 --up z \
        --light -1,0.5,1 --max-polygons 1500 --no-cull "$f" "$w/a/a.mdl")
    amsg=; [ "$ast" = 0 ] || amsg=$(message "$key.author")
    [ "$ast" = 0 ] || [ "$(leftovers "$w/a")" = 0 ] || amsg="LEFT FILES: $amsg"
    read -r ost _ _ < <(run "$key.obj" 1 "$build/zelk-convert" "$f" "$w/o/o.obj")
    omsg=; [ "$ost" = 0 ] || omsg=$(message "$key.obj")
    [ "$ost" = 0 ] || [ "$(leftovers "$w/o")" = 0 ] || omsg="LEFT FILES: $omsg"

    r_depth=-; r_bucket=-; r_dodd=-; r_bodd=-; r_author=-; rmsg=
    if [ "$cst" = 0 ]; then
        read -r r_depth _ _ < <(run "$key.depth" 1 "$build/zelk-render" "$w/m.mdl" "$out/png/$key.depth.png")
        read -r r_bucket _ _ < <(run "$key.bucket" 1 "$build/zelk-render" --path bucket "$w/m.mdl" "$out/png/$key.bucket.png")
        read -r r_dodd _ _ < <(run "$key.depth_odd" 1 "$build/zelk-render" --size 333x217 "$w/m.mdl" "$out/png/$key.depth_odd.png")
        read -r r_bodd _ _ < <(run "$key.bucket_odd" 1 "$build/zelk-render" --size 333x217 --path bucket "$w/m.mdl" "$out/png/$key.bucket_odd.png")
        for r in depth bucket depth_odd bucket_odd; do
            [ -s "$out/logs/$key.$r.err" ] && { rmsg="$r: $(message "$key.$r")"; break; }
        done
    fi
    if [ "$ast" = 0 ]; then
        read -r r_author _ _ < <(run "$key.author_depth" 1 "$build/zelk-render" "$w/a/a.mdl" "$out/png/$key.author.png")
    fi
    read -r dst dsec _ < <(run "$key.direct" 1 "$build/zelk-render" "$f" "$out/png/$key.direct.png")
    [ -n "$rmsg" ] || [ ! -s "$out/logs/$key.direct.err" ] || rmsg="direct: $(message "$key.direct")"

    xst=-; xmsg=
    if [ -n "$asan" ] && [ "$cst" = 0 ]; then
        # Each run against the release build's status for the same work;
        # a sanitizer report, or another status, is a fault (the time limit
        # alone is the sanitizer build's slowness, told apart as "slow").
        xst=0
        xrun() {
            local name=$1 want=$2 s; shift 2
            read -r s _ _ < <(run "$key.$name" 0 "$@")
            if grep -qE 'ERROR: (Address|Leak)Sanitizer|runtime error' "$out/logs/$key.$name.err"; then
                xst=san; xmsg="$name: $(grep -m1 -E 'ERROR: |runtime error' "$out/logs/$key.$name.err" | cut -c1-160)"
            elif [ "$s" = 124 ] && [ "$xst" = 0 ]; then
                xst=slow; xmsg="$name: over ${limit_s} s in the sanitizer build"
            elif [ "$s" != "$want" ] && [ "$s" != 124 ] && [ "$xst" != san ]; then
                xst=$s; xmsg="$name: status $s where the release build gave $want: $(message "$key.$name")"
            fi
        }
        xrun x_conv "$cst" "$asan/zelk-convert" "$f" "$w/x.mdl"
        xrun x_author "$ast" "$asan/zelk-convert" --flat --height 20 --up z \
            --light -1,0.5,1 --max-polygons 1500 --no-cull "$f" "$w/x_a.mdl"
        xrun x_obj "$ost" "$asan/zelk-convert" "$f" "$w/x.obj"
        xrun x_bucket "$r_bodd" "$asan/zelk-render" --path bucket --size 333x217 "$w/m.mdl" "$w/x_b.png"
        xrun x_depth "$r_dodd" "$asan/zelk-render" --size 333x217 "$w/m.mdl" "$w/x_d.png"
        xrun x_direct "$dst" "$asan/zelk-render" --path bucket "$f" "$w/x_s.png"
        # The sanitizer build must give the release build's answers.
        [ "$xst" != 0 ] || cmp -s "$w/x.mdl" "$w/m.mdl" || { xst=differs; xmsg="x_conv: .mdl differs from the release build's"; }
        [ "$xst" != 0 ] || cmp -s "$w/x_b.png" "$out/png/$key.bucket_odd.png" || { xst=differs; xmsg="x_bucket: picture differs from the release build's"; }
        [ "$xst" != 0 ] || cmp -s "$w/x_d.png" "$out/png/$key.depth_odd.png" || { xst=differs; xmsg="x_depth: picture differs from the release build's"; }
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
        "$rel" "$ext" "$cst" "$csec" "$ckb" "$cp" "$cv" "$cmsg" "$cleft" "$ast" "$asec" "$akb" "$amsg" \
        "$ost" "$omsg" "$r_depth" "$r_bucket" "$r_dodd" "$r_bodd" "$r_author" "$dst" "$dsec" "$rmsg" \
        "$xst" "$xmsg" >>"$tsv"
    rm -rf "$w"
done <<<"$list"
echo >&2

python3 - "$out" <<'EOF'
import collections, csv, os, struct, sys, zlib

out = sys.argv[1]

def lit(path):
    """(lit pixels, picture pixels, bounding box w, h) of an 8-bit palette
    PNG: pixels other than palette entry 0, the tools' background."""
    with open(path, 'rb') as f:
        data = f.read()
    pos, w, h, idat = 8, 0, 0, b''
    while pos + 8 <= len(data):
        n, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            w, h = struct.unpack('>II', body[:8])
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    prev = bytearray(w)
    count, x0, y0, x1, y1 = 0, w, h, -1, -1
    for y in range(h):
        ft = raw[y * (w + 1)]
        row = bytearray(raw[y * (w + 1) + 1:(y + 1) * (w + 1)])
        if ft:  # the tools write filter 0; undo any other the slow way
            for x in range(w):
                a = row[x - 1] if x else 0
                b = prev[x]
                c = prev[x - 1] if x else 0
                if ft == 1: row[x] = (row[x] + a) & 255
                elif ft == 2: row[x] = (row[x] + b) & 255
                elif ft == 3: row[x] = (row[x] + (a + b) // 2) & 255
                elif ft == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        n = w - row.count(0)
        if n:
            count += n
            x0 = min(x0, w - len(row.lstrip(b'\0')))
            x1 = max(x1, len(row.rstrip(b'\0')) - 1)
            y0, y1 = min(y0, y), y
        prev = row
    return count, w * h, max(0, x1 - x0 + 1), max(0, y1 - y0 + 1), w, h

rows = list(csv.DictReader(open(os.path.join(out, 'results.tsv')), delimiter='\t'))
faults = []
explained = []  # empty pictures whose run said why
pictures = {}
for r in rows:
    key = ''.join(ch if ch.isalnum() or ch in '._-' else '_' for ch in r['file'])
    for kind, col in (('depth', 'depth'), ('bucket', 'bucket'), ('depth_odd', 'depth_odd'),
                      ('bucket_odd', 'bucket_odd'), ('author', 'author_depth'), ('direct', 'direct')):
        p = os.path.join(out, 'png', key + '.' + kind + '.png')
        if r[col] == '0' and os.path.exists(p):
            pictures[(r['file'], kind)] = lit(p)
        elif r[col] == '0':
            faults.append((r['file'], kind + ': status 0 and no picture'))
    def status_fault(col, what):
        s = r[col]
        if s in ('-', '0', '1', '2'):
            return
        names = {'124': 'time limit', '137': 'killed (time limit)', '134': 'abort', '139': 'SIGSEGV',
                 '136': 'SIGFPE', '135': 'SIGBUS'}
        faults.append((r['file'], '%s: status %s (%s)' % (what, s, names.get(s, 'signal or other'))))
    for col in ('conv', 'author', 'obj', 'depth', 'bucket', 'depth_odd', 'bucket_odd',
                'author_depth', 'direct'):
        status_fault(col, col)
    if r['asan'] not in ('-', '0', 'slow'):
        faults.append((r['file'], 'sanitizer build: ' + r['asan_msg']))
    if r['conv'] == '2' and r['conv_left'] not in ('0', ''):
        faults.append((r['file'], 'conv: failed and left %s files' % r['conv_left']))
    for col in ('author_msg', 'obj_msg'):
        if r[col].startswith('LEFT FILES'):
            faults.append((r['file'], col + ': ' + r[col]))
    if r['conv'] in ('1', '2') and not r['conv_msg']:
        faults.append((r['file'], 'conv: failed without a message'))
    if r['conv'] == '0' and r['polygons'] in ('0', '-'):
        faults.append((r['file'], 'conv: success with no polygons'))
    if r['conv'] == '0' and r['author'] in ('1', '2') and not r['author_msg']:
        faults.append((r['file'], "author's options refused without a message"))
    if r['conv'] == '0' and r['direct'] == '2':
        faults.append((r['file'], 'converted, but zelk-render refused the source: ' + r['render_msg']))
    if r['conv'] == '0' and r['obj'] != '0':
        faults.append((r['file'], 'converted, but not to OBJ: ' + r['obj_msg']))
    for kind in ('depth', 'bucket', 'depth_odd', 'bucket_odd', 'author', 'direct'):
        v = pictures.get((r['file'], kind))
        log = os.path.join(out, 'logs', key + '.' + ('author_depth' if kind == 'author' else kind) + '.err')
        said = open(log, errors='replace').read() if os.path.exists(log) else ''
        if v and v[0] == 0 and ('nothing shows' in said or 'no polygon faces' in said):
            explained.append((r['file'], kind, said.strip().split('\n')[-1].split(': ', 2)[-1]))
        elif v and v[0] == 0:
            faults.append((r['file'], kind + ': empty picture with status 0 and no word'))
        elif v and (v[2] < v[4] * 0.04 and v[3] < v[5] * 0.04):
            faults.append((r['file'], '%s: the model fills only %dx%d of %dx%d' % (kind, v[2], v[3], v[4], v[5])))
    d, b = pictures.get((r['file'], 'depth')), pictures.get((r['file'], 'bucket'))
    if d and b and d[0] > 200 and b[0] < d[0] * 0.5:
        faults.append((r['file'], 'bucket path lights %d pixels, depth path %d' % (b[0], d[0])))

with open(os.path.join(out, 'pictures.tsv'), 'w') as f:
    f.write('file\tkind\tlit\tpixels\tbox_w\tbox_h\n')
    for (name, kind), v in sorted(pictures.items()):
        f.write('%s\t%s\t%d\t%d\t%d\t%d\n' % (name, kind, v[0], v[1], v[2], v[3]))

def outcome(r):
    if r['conv'] == '0':
        return 'converted'
    if r['conv'] in ('1', '2') and r['conv_msg']:
        return 'refused with a message'
    return 'FAULT (status %s)' % r['conv']

print('\nOutcome of the default conversion')
for k, v in collections.Counter(outcome(r) for r in rows).most_common():
    print('  %-28s %4d' % (k, v))
print('\nPer format (files, converted, refused, other)')
per = collections.defaultdict(lambda: [0, 0, 0, 0])
for r in rows:
    o = outcome(r)
    e = per[r['format']]
    e[0] += 1
    e[1 if o == 'converted' else 2 if o.startswith('refused') else 3] += 1
for fmt in sorted(per, key=lambda k: (-per[k][0], k)):
    e = per[fmt]
    print('  %-10s %4d %4d %4d %4d' % (fmt, e[0], e[1], e[2], e[3]))
print('\nRefusals by cause (the text after the file name)')
causes = collections.Counter()
for r in rows:
    if r['conv'] in ('1', '2'):
        m = r['conv_msg']
        m = m.split(': ', 1)[1] if ': ' in m else m
        causes[m[:90]] += 1
for k, v in causes.most_common(25):
    print('  %4d  %s' % (v, k))
def worst(col, unit, title):
    print('\n' + title)
    for r in sorted(rows, key=lambda r: -float(r[col] if r[col] not in ('', '-') else 0))[:8]:
        print('  %10s %s  %s (status %s)' % (r[col], unit, r['file'], r['conv']))
worst('conv_s', 's', 'Slowest default conversions (processor seconds)')
worst('conv_kb', 'KB', 'Largest peak memory, default conversion')
worst('author_s', 's', "Slowest author's conversions (processor seconds)")
worst('direct_s', 's', 'Slowest zelk-render of the source file (processor seconds)')
print("\nAuthor's options refused where the defaults converted (the message names the cause)")
for r in rows:
    if r['conv'] == '0' and r['author'] in ('1', '2'):
        print('  %s: %s' % (r['file'], r['author_msg'].split(': ', 1)[-1]))
if any(r['asan'] != '-' for r in rows):
    print('\nSanitizer runs: %d files, %d clean, %d over the time limit there' % (
        sum(r['asan'] != '-' for r in rows), sum(r['asan'] == '0' for r in rows),
        sum(r['asan'] == 'slow' for r in rows)))
    for r in rows:
        if r['asan'] == 'slow':
            print('  %s: %s' % (r['file'], r['asan_msg']))
print('\nEmpty pictures the tool explained (%d)' % len(explained))
for name, kind, why in explained:
    print('  %s (%s): %s' % (name, kind, why))
print('\nFaults (%d)' % len(faults))
for name, what in faults:
    print('  %s: %s' % (name, what))
print('\nresults: %s/results.tsv, pictures.tsv, logs/, png/' % out)
EOF

if command -v montage >/dev/null && ls "$out"/png/*.depth.png >/dev/null 2>&1; then
    i=0
    ls "$out"/png/*.depth.png | split -l 48 - "$out/work/sheet."
    for part in "$out"/work/sheet.*; do
        i=$((i + 1))
        nice -n 19 montage -label '%t' -pointsize 9 $(cat "$part") \
            -geometry 160x120+2+2 -tile 8x "$out/sheet-$i.png" 2>/dev/null
    done
    echo "contact sheets: $out/sheet-*.png"
fi
