#!/usr/bin/env bash
# install-demo replaces only demo files in the program's weights folder: missing ones, its own
# earlier ones and the earlier generator's; a user's file or link stays byte for byte.
set -euo pipefail
script="$1"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/cache" "$dir/weights"
sha() { sha256sum "$1" | cut -d' ' -f1; }
failures=0 passed=0
expect() { # what name expected actual
  if [ "$3" = "$4" ]; then passed=$((passed + 1)); else
    echo "FAIL: $1: $2 is '$4', expected '$3'"; failures=$((failures + 1)); fi
}

# Each case: the file name, what weights/ holds before (none, a text, or link:TARGET), its
# stamp before (none, or the text whose SHA-256 it holds), and whether the demo must land.
cases=(
  "missing.onnx   none           none          new"
  "ours.onnx      older-demo     older-demo    new"
  "earlier.onnx   earlier-demo   none          new"
  "current.onnx   new-demo       none          new"
  "user.onnx      users-model    none          kept"
  "edited.onnx    users-edit     older-demo    kept"
  "renamed.onnx   earlier-demo   none          kept"
  "swapped.onnx   earlier-demo   older-demo    kept"
  "link.onnx      link:elsewhere none          kept"
)
earlier="$dir/earlier"
for listed in earlier.onnx swapped.onnx; do
  echo "$(printf earlier-demo | sha256sum | cut -d' ' -f1)  $listed"
done >"$earlier"
names=()
for c in "${cases[@]}"; do
  read -r name before stamp _ <<<"$c"
  names+=("$name")
  printf new-demo >"$dir/cache/$name"
  case "$before" in
    none) ;;
    link:*) ln -s "${before#link:}" "$dir/weights/$name" ;;
    *) printf %s "$before" >"$dir/weights/$name" ;;
  esac
  [ "$stamp" = none ] || printf %s "$stamp" | sha256sum | cut -d' ' -f1 >"$dir/weights/.$name.demo"
  # renamed.onnx holds the earlier generator's bytes under a name it never wrote; swapped.onnx
  # an earlier demo file the user copied over a stamped one.
done
DEMO_EARLIER_FILES="$earlier" "$script" "$dir/cache" "$dir/weights" "${names[@]}" >"$dir/log"

new_sha="$(printf new-demo | sha256sum | cut -d' ' -f1)"
for c in "${cases[@]}"; do
  read -r name before _ outcome <<<"$c"
  target="$dir/weights/$name"
  if [ "$outcome" = new ]; then
    expect "$name" content new-demo "$(cat "$target")"
    expect "$name" stamp "$new_sha" "$(cat "$dir/weights/.$name.demo")"
  elif [ "${before%%:*}" = link ]; then
    expect "$name" link "${before#link:}" "$(readlink "$target")"
  else
    expect "$name" content "$before" "$(cat "$target")"
  fi
done
expect "no temporary files" leftovers "" "$(find "$dir/weights" -name '*tmp*')"
# A second run changes nothing.
before_all="$(cd "$dir/weights" && find . -type f -exec sha256sum {} + | sort)"
DEMO_EARLIER_FILES="$earlier" "$script" "$dir/cache" "$dir/weights" "${names[@]}" >/dev/null
expect "second run" files "$before_all" "$(cd "$dir/weights" && find . -type f -exec sha256sum {} + | sort)"

echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
