#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and checks what a desktop user gets:
#   check_install.sh BUILD_DIR layout        the program runs from the installed folder alone
#   check_install.sh BUILD_DIR window-class  the desktop entry names the window's real WM_CLASS
# (exit status 77: the window class cannot be read here, no xvfb-run or xwininfo).
set -euo pipefail
build="$(realpath "$1")"
mode="$2"
source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
fail() { echo "check_install: $*" >&2; exit 1; }

if [ "$mode" = window-class ] && ! { command -v xvfb-run && command -v xwininfo; } >/dev/null; then
  echo "check_install: no xvfb-run or xwininfo, window class not checked"
  exit 77
fi

prefix="$(mktemp -d "${TMPDIR:-/tmp}/matting-install.XXXXXX")"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
folder="$prefix/lib/matting-tool"
program="$folder/matting_tool"
entry="$prefix/share/applications/matting-tool.desktop"
[ -x "$program" ] || fail "no program at $program"
[ -f "$entry" ] || fail "no desktop entry at $entry"
value() { sed -n "s/^$1=//p" "$entry"; }

case "$mode" in
  layout)
    runpath="$(readelf -d "$program" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')"
    case "$runpath" in
      *"$build"* | *"$source_dir"*) fail "the installed program looks into the build: $runpath" ;;
    esac
    if compgen -G "$folder/lib/libonnxruntime.so*" >/dev/null; then
      # shellcheck disable=SC2016 # $ORIGIN is the loader's, written as it is
      [ "$runpath" = '$ORIGIN/lib' ] || fail "RUNPATH is '$runpath', expected '\$ORIGIN/lib'"
      resolved="$(env -u LD_LIBRARY_PATH ldd "$program" | sed -n 's/.*libonnxruntime[^ ]* => \([^ ]*\).*/\1/p')"
      [ "$(dirname "$resolved")" = "$folder/lib" ] \
        || fail "libonnxruntime is taken from '$resolved', not from $folder/lib"
    fi
    for d in icon weights inputs outputs; do [ -d "$folder/$d" ] || fail "no $d/ in $folder"; done
    # The weights are the table's, each shipped one with its licence beside it.
    while read -r weight _ _ _ action; do
      case "$weight" in '' | '#'*) continue ;; esac
      if [ "$action" = ship ]; then
        [ -f "$folder/weights/$weight" ] && [ -f "$folder/weights/$weight.LICENSE" ] \
          || fail "weights/$weight or its licence is missing"
      else
        [ ! -e "$folder/weights/$weight" ] || fail "weights/$weight is installed"
      fi
    done <"$source_dir/packaging/weights.table"
    for f in LICENSE THIRD_PARTY_NOTICES CHANGELOG.md onnxruntime/ThirdPartyNotices.txt; do
      [ -f "$prefix/share/doc/matting-tool/$f" ] || fail "no share/doc/matting-tool/$f"
    done
    [ -f "$prefix/share/icons/hicolor/256x256/apps/$(value Icon).png" ] || fail "no icon $(value Icon)"
    [ "$(value Exec)" = "\"$program\"" ] || fail "Exec is '$(value Exec)'"
    [ "$(value Path)" = "$folder" ] || fail "Path is '$(value Path)'"
    # Started as the entry starts it, from its folder, with nothing of the build around.
    out="$(cd "$(value Path)" && env -u LD_LIBRARY_PATH "$program" --worker --help)" \
      || fail "the installed program does not start"
    grep -q -- "--worker INPUTDIR" <<<"$out" || fail "unexpected help text: $out"
    ;;
  window-class)
    wm_class="$(value StartupWMClass)"
    [ -n "$wm_class" ] || fail "no StartupWMClass in the desktop entry"
    cd "$(value Path)"
    # xwininfo shows a window as: 0x... "title": ("instance" "class")  geometry
    # shellcheck disable=SC2016 # the quoted script is the inner shell's, which expands it
    line="$(xvfb-run -a -s "-screen 0 833x440x24" bash -c '
      "$1" & gui=$!
      for _ in $(seq 100); do
        line=$(xwininfo -root -tree 2>/dev/null | grep "\"matting tool by Tesmo\": (") && break
        sleep 0.1
      done
      kill "$gui"; wait "$gui" 2>/dev/null
      echo "$line"' check "$program" || true)"
    real_class="$(sed -n 's/.*: ("[^"]*" "\([^"]*\)").*/\1/p' <<<"$line")"
    [ -n "$real_class" ] || fail "the window did not appear: '$line'"
    [ "$real_class" = "$wm_class" ] \
      || fail "the window's class is '$real_class', the entry says '$wm_class'"
    ;;
  *) fail "unknown check '$mode'" ;;
esac
echo "check_install: $mode ok"
