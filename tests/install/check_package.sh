#!/usr/bin/env bash
# check_package.sh BUILD_DIR: builds the Debian package of a build tree and checks what a user of
# a clean machine gets: its contents, its dependencies, lintian's verdict, and, installed with
# dpkg into a throw-away root, one image job and one video job run by the installed command as
# an unprivileged user in the folder it prepares, then a clean removal.
# (exit status 77: a packaging tool is missing here.)
set -euo pipefail
build="$(realpath "$1")"
source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
fail() { echo "check_package: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps lintian readelf; do
  command -v "$tool" >/dev/null || { echo "check_package: no $tool, package not checked"; exit 77; }
done

scratch="$(mktemp -d "${TMPDIR:-/tmp}/matting-package.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"  # the unprivileged user below reaches the installed copy through it
deb="$("$source_dir/scripts/make-package" "$build" "$scratch/out")"
version="$(sed -n 's/^MATTING_VERSION:INTERNAL=//p' "$build/CMakeCache.txt")"
[ "$(basename "$deb")" = "matting-tool_${version}_$(dpkg --print-architecture).deb" ] \
  || fail "the package is named $(basename "$deb")"

# ---- contents (documents over 4 kB are gzipped, so a growing one may carry .gz) ----
contents="$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')"
has() { grep -qx "$1" <<<"$contents" || fail "the package has no $1"; }
lacks() { ! grep -qx "$1" <<<"$contents" || fail "the package has $1"; }
folder=usr/lib/matting-tool doc=usr/share/doc/matting-tool
for f in usr/bin/matting_tool "$folder/matting_tool" "$folder/lib/libonnxruntime.so.1" \
  "$folder/welcome.png" "$folder/icon/start.png" \
  "$doc/copyright" "$doc/changelog.gz" "$doc/THIRD_PARTY_NOTICES.gz" "$doc/CHANGELOG\.md\(\.gz\)\?" \
  "$doc/onnxruntime/ThirdPartyNotices.txt.gz" usr/share/applications/matting-tool.desktop \
  usr/share/icons/hicolor/256x256/apps/matting-tool.png usr/share/man/man1/matting_tool.1.gz \
  usr/share/lintian/overrides/matting-tool; do
  has "$f"
done
# The weights are the table's: a shipped one with its licence beside it, the others absent.
while read -r weight _ _ _ action; do
  case "$weight" in '' | '#'*) continue ;; esac
  if [ "$action" = ship ]; then
    has "$folder/weights/$weight" && has "$folder/weights/$weight.LICENSE"
  else
    lacks "$folder/weights/$weight"
  fi
done <"$source_dir/packaging/weights.table"
while read -r path; do
  case "$path" in
    "$folder/weights/"*.LICENSE | "$folder/weights/") ;;
    "$folder/weights/"*) has "$path.LICENSE" ;;
  esac
done <<<"$contents"
while read -r sample _; do
  case "$sample" in '' | '#'*) continue ;; esac
  has "$folder/inputs/$sample"
done <"$source_dir/packaging/samples.table"
! grep -q '^\(outputs\|.*/outputs\)/' <<<"$contents" || fail "the package carries an outputs/ folder"

# ---- control: dependencies found by dpkg-shlibdeps ----
depends="$(dpkg-deb -f "$deb" Depends)"
for p in libc6 libstdc++6 libqt5widgets5 libopencv-core406 libavformat59 libswscale6; do
  grep -q "\(^\|, \)$p " <<<"$depends" || fail "Depends has no $p: $depends"
done

# This Debian machine, with the program's run-time packages, satisfies them as apt would.
if ! apt-get -s install "$deb" >"$scratch/apt.log" 2>&1 \
  || ! grep -q '^Inst matting-tool ' "$scratch/apt.log"; then
  cat "$scratch/apt.log"
  fail "apt cannot install the package here"
fi

# ---- lintian: no errors, no warnings ----
# (its stderr holds only its note on running as root)
lintian_out="$(lintian "$deb" 2>"$scratch/lintian.err")" \
  || fail "lintian failed: $lintian_out $(cat "$scratch/lintian.err")"
echo "check_package: lintian: ${lintian_out:-no tags}"
! grep -q '^[EW]:' <<<"$lintian_out" || fail "lintian reports errors or warnings"

# ---- installed into a throw-away root with dpkg, as the package manager does ----
sysroot="$scratch/root"
mkdir -p "$sysroot/var/lib/dpkg/info" "$sysroot/var/lib/dpkg/updates"
touch "$sysroot/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$sysroot" --force-depends --force-not-root --force-script-chrootless "$@"; }
# (the empty root has none of the dependencies, checked above against this machine)
dpkg_root -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i failed"; }
while IFS= read -r -d '' elf; do
  file -b "$elf" | grep -q '^ELF' || continue
  runpath="$(readelf -d "$elf" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')"
  # shellcheck disable=SC2016  # the literal $ORIGIN the loader expands, not a variable
  case "$runpath" in
    '' | '$ORIGIN' | '$ORIGIN/'*) ;;
    *) fail "$elf has the search path '$runpath'" ;;
  esac
  case "$runpath" in *"$build"* | *"$source_dir"*) fail "$elf looks into the build: $runpath" ;; esac
done < <(find "$sysroot/usr" -type f -print0)
entry="$sysroot/usr/share/applications/matting-tool.desktop"
[ "$(sed -n 's/^Exec=//p' "$entry")" = matting_tool ] || fail "the entry does not start the command"
! grep -q '^Path=' "$entry" || fail "the entry names a working folder"

# The user: nobody when we are root (as in CI), with a scratch HOME of its own.
home="$scratch/home"
mkdir -p "$home"
user_env=(env)
if [ "$(id -u)" -eq 0 ]; then
  command -v setpriv >/dev/null || { echo "check_package: no setpriv, no unprivileged run"; exit 77; }
  chown nobody:nogroup "$home"
  user_env=(setpriv --reuid=nobody --regid=nogroup --clear-groups env)
fi
command="$sysroot/usr/bin/matting_tool"
# as_user [NAME=value...] PROGRAM ARGS...: as that user, in its HOME, with nothing of ours.
as_user() { "${user_env[@]}" -u LD_LIBRARY_PATH -u MATTING_TOOL_HOME HOME="$home" "$@"; }
run() { as_user "$command" "$@"; }

out="$(run --version)" || fail "--version failed"
[ "$out" = "matting_tool $version" ] || fail "--version printed '$out'"
[ ! -e "$home/matting-tool" ] || fail "--version prepared the user's folder"

# The first start without a display: the folder is prepared; the left-out weights are not
# named, as nothing has asked for them yet.
err="$(as_user env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$command" 2>&1 >/dev/null)" \
  && fail "a window opened"
! grep -q "not in the package" <<<"$err" || fail "the first start names left-out weights: $err"
err="$(run cut --help 2>&1 >/dev/null)" || fail "cut --help failed"
[ -z "$err" ] || fail "cut --help printed on standard error: $err"
user="$home/matting-tool"
for d in weights inputs outputs; do
  [ -d "$user/$d" ] && [ ! -L "$user/$d" ] || fail "no folder $d/ of the user's own"
done
[ -f "$user/weights/model0.onnx" ] && [ -f "$user/inputs/input.mp4" ] || fail "the links are missing"

# A user's own file is kept; the jobs read the links and write into the user's outputs/.
as_user cp "$sysroot/usr/lib/matting-tool/inputs/camera.png" "$user/inputs/mine.png"
run --worker ./inputs ./inputs/input.mp4 ./outputs 0 1 0 0 >"$scratch/image.log" 2>&1 \
  || { cat "$scratch/image.log"; fail "the image job failed"; }
for name in astronaut_out.png grace_hopper_out.jpg camera_out.png coffee_out.png mine_out.png; do
  [ -s "$user/outputs/$name" ] || fail "the image job did not write outputs/$name"
done
[ ! -L "$user/inputs/mine.png" ] || fail "the user's picture was replaced"
run --worker ./inputs ./inputs/input.mp4 ./outputs 0 0 0 0 >"$scratch/video.log" 2>&1 \
  || { cat "$scratch/video.log"; fail "the video job failed"; }
for name in "output(video).mp4" "output(+audio).mp4"; do
  [ -s "$user/outputs/$name" ] || fail "the video job did not write outputs/$name"
done

# Model two, which the package leaves out: the window's Model2 job and cut -m two each end with
# one line that says how to add it.
spdx="$(awk '$1 == "model1.onnx" && $5 == "fetch" { print $4 }' "$source_dir/packaging/weights.table")"
if [ -n "$spdx" ] && [ ! -e "$user/weights/model1.onnx" ]; then
  how="not in the package (left out for its licence, $spdx): to add it, build it from the program's source with scripts/fetch-demo-weights and copy app/weights/model1.onnx into $user/weights/"
  run --worker ./inputs ./inputs/input.mp4 ./outputs 0 1 0 1 >"$scratch/model2.log" 2>&1 \
    && fail "the Model2 job did not fail"
  last="$(tail -n 1 "$scratch/model2.log")"
  [ "$last" = "matting_tool: model two (./weights/model1.onnx): $how" ] \
    || fail "the Model2 job does not end with how to add model two: $last"
  cut_status=0
  err="$(cd "$home" && run cut -m two -o "$home/cut-out" "$user/inputs/camera.png" 2>&1 >/dev/null)" \
    || cut_status=$?
  [ "$cut_status" -eq 2 ] || fail "cut -m two exited $cut_status, not 2: $err"
  [ "$err" = "matting_tool cut: model two ($user/weights/model1.onnx): $how" ] \
    || fail "cut -m two said: $err"
fi

# The window opens from the installed command, where a virtual display can be had.
if command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null; then
  # shellcheck disable=SC2016
  seen="$(as_user xvfb-run -a -s "-screen 0 833x440x24" sh -c '
    "$1" >/dev/null 2>&1 & gui=$!
    for _ in $(seq 100); do
      xwininfo -root -tree 2>/dev/null | grep -q "\"matting tool by Tesmo\": (" && { echo yes; break; }
      sleep 0.1
    done
    kill "$gui"; wait "$gui" 2>/dev/null' check "$command" || true)"
  [ "$seen" = yes ] || fail "the installed command opened no window"
fi

# ---- removal leaves nothing of the package ----
dpkg_root -r matting-tool >/dev/null || fail "dpkg -r failed"
left="$(find "$sysroot" -mindepth 1 ! -path "$sysroot/var" ! -path "$sysroot/var/*")"
[ -z "$left" ] || fail "dpkg -r left: $left"
[ -s "$user/outputs/output(video).mp4" ] || fail "the removal took the user's results"
echo "check_package: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $depends"
echo "check_package: ok"
