#!/usr/bin/env bash
# The GNU parallel recipe of docs/command-line.md, run for real: three test hosts, each a network
# namespace on a bridge with an sshd of its own on its own address and its jobs pinned to cores of
# its own, share a folder of videos; the second host dies in the middle of a job, parallel's
# retries finish the work elsewhere, and every result equals a run on this machine, byte for byte.
#   parallel_hosts.sh MATTING_TOOL MODEL_ONE_WEIGHTS
# Needs root (namespaces), ip, sshd, ssh, parallel, rsync and ffmpeg; exits 77 (skipped) without.
set -euo pipefail
PROGRAM=$(realpath "$1")
WEIGHTS=$(realpath "$2")
HOSTS=3

skip() {
  echo "skipped: $1"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
for tool in ip sshd ssh ssh-keygen parallel rsync ffmpeg taskset; do
  command -v "$tool" >/dev/null || skip "$tool is missing (the test command's set-up installs it)"
done

WORK=$(mktemp -d /tmp/matting-parallel.XXXXXX)
TAG=mt$(($$ % 100000))       # names of this run's namespaces and links
NET=10.213.$(($$ % 200 + 20)) # this run's test subnet, on the bridge only
BRIDGE=${TAG}b
cleanup() {
  for h in $(seq "$HOSTS"); do
    if ip netns list | grep -qw "${TAG}h$h"; then
      ip netns pids "${TAG}h$h" | xargs -r kill -9 2>/dev/null || true
      ip netns del "${TAG}h$h" 2>/dev/null || true
    fi
  done
  ip link del "$BRIDGE" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $1" >&2
  exit 1
}

# The cores this process may use, dealt out two a host (shared round the list on smaller machines).
mapfile -t CORES < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do
  seq "$a" "${b:-$a}"
done)
host_cores() { echo "${CORES[$(((2 * $1 - 2) % ${#CORES[@]}))]},${CORES[$(((2 * $1 - 1) % ${#CORES[@]}))]}"; }

# The inputs: six short videos of different pictures, with sound.
mkdir -p "$WORK/videos" "$WORK/bin"
for i in 1 2 3 4 5 6; do
  ffmpeg -loglevel error -f lavfi -i "testsrc2=size=320x240:rate=25:duration=4,hue=h=$((i * 50))" \
    -f lavfi -i "sine=frequency=$((200 * i)):duration=4" -c:v libx264 -pix_fmt yuv420p -c:a aac \
    -shortest "$WORK/videos/clip$i.mp4"
done

# The reference: each video cut on this machine, on two cores as a host has them.
(cd "$WORK" && for v in videos/*.mp4; do
  taskset -c "$(host_cores 1)" "$PROGRAM" cut --model-one-weights "$WEIGHTS" -q -o ref/videos "$v"
done)

# Every host runs the program by its usual name; the weights are where each host keeps them.
cat >"$WORK/bin/matting_tool" <<EOF
#!/bin/sh
[ "\$1" = cut ] && shift && exec "$PROGRAM" cut --model-one-weights "$WEIGHTS" "\$@"
exec "$PROGRAM" "\$@"
EOF
# The second host's jobs hold at their start until the test ends that host: it dies mid-job.
mkdir -p "$WORK/bin-dying"
cat >"$WORK/bin-dying/matting_tool" <<EOF
#!/bin/sh
touch "$WORK/dying-host-busy"
exec sleep 600
EOF
chmod +x "$WORK/bin/matting_tool" "$WORK/bin-dying/matting_tool"

# The network: a bridge here, one namespace a host behind a veth pair.
ip link add "$BRIDGE" type bridge
ip addr add "$NET.1/24" dev "$BRIDGE"
ip link set "$BRIDGE" up
ssh-keygen -q -t ed25519 -N '' -f "$WORK/client_key"
mkdir -p /run/sshd # sshd's privilege separation folder
: >"$WORK/ssh_config"
: >"$WORK/hosts.txt"
for h in $(seq "$HOSTS"); do
  ns="${TAG}h$h" dir="$WORK/host$h" addr="$NET.$((10 + h))"
  mkdir -p "$dir/home"
  ip netns add "$ns"
  ip link add "${TAG}v$h" type veth peer name "${TAG}p$h"
  ip link set "${TAG}p$h" netns "$ns"
  ip link set "${TAG}v$h" master "$BRIDGE" up
  ip netns exec "$ns" ip link set lo up
  ip netns exec "$ns" ip addr add "$addr/24" dev "${TAG}p$h"
  ip netns exec "$ns" ip link set "${TAG}p$h" up
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  bin="$WORK/bin"
  [ "$h" -eq 2 ] && bin="$WORK/bin-dying"
  # A sanitizer build's settings reach the hosts' programs as they reach this one's.
  sanitizers=""
  for var in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS; do
    [ -n "${!var:-}" ] && sanitizers+=" \"$var=${!var}\""
  done
  cat >"$dir/sshd_config" <<EOF
ListenAddress $addr
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $WORK/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv HOME=$dir/home PATH=$bin:/usr/bin:/bin$sanitizers
EOF
  ip netns exec "$ns" taskset -c "$(host_cores "$h")" /usr/sbin/sshd -f "$dir/sshd_config" \
    -E "$dir/sshd.log"
  cat >>"$WORK/ssh_config" <<EOF
Host host$h
  HostName $addr
  User root
  IdentityFile $WORK/client_key
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  BatchMode yes
  ConnectTimeout 10
EOF
  echo "1/host$h" >>"$WORK/hosts.txt"
done
for h in $(seq "$HOSTS"); do
  for _ in $(seq 100); do
    ssh -F "$WORK/ssh_config" "host$h" true 2>/dev/null && break
    sleep 0.1
  done
  ssh -F "$WORK/ssh_config" "host$h" true || fail "host$h does not answer over ssh"
done

# The second host dies as soon as it is busy with a job.
(
  for _ in $(seq 6000); do
    [ -e "$WORK/dying-host-busy" ] && break
    sleep 0.1
  done
  ip netns pids "${TAG}h2" | xargs -r kill -9
) &
killer=$!

# The recipe as the docs give it, with the test's ssh settings.
status=0
(cd "$WORK" && find videos -name '*.mp4' | sort |
  HOME="$WORK" parallel --will-cite --ssh "ssh -F $WORK/ssh_config" --sshloginfile hosts.txt \
    --joblog cut.joblog --retries 3 --wd ... \
    --transferfile {} --return 'out/{//}/{/.}_green.mp4' --cleanup \
    matting_tool cut --json -q -o 'out/{//}' {} >results.jsonl) || status=$?
kill "$killer" 2>/dev/null || true
wait "$killer" || true
echo "parallel's exit status: $status"
cat "$WORK/cut.joblog"
[ "$status" -eq 0 ] || fail "parallel reported $status failed job(s)"
[ -e "$WORK/dying-host-busy" ] || fail "the second host was never given a job"
# The joblog keeps each job's last try: the job the dead host held was finished by another.
[ "$(awk -F'\t' 'NR > 1 && $2 != "host2" && $7 == 0' "$WORK/cut.joblog" | wc -l)" -eq 6 ] ||
  fail "not every job was finished by a living host"

# Every input gave one JSON line saying done, and its result equals this machine's bytes.
[ "$(grep -c '"status":"done"' "$WORK/results.jsonl")" -eq 6 ] ||
  fail "results.jsonl has not six inputs done: $(cat "$WORK/results.jsonl")"
for v in "$WORK"/videos/*.mp4; do
  name="$(basename "$v" .mp4)_green.mp4"
  cmp "$WORK/ref/videos/$name" "$WORK/out/videos/$name" || fail "$name differs from this machine's"
done
[ -z "$(find "$WORK"/host*/home -name '*.mp4')" ] || fail "a host kept a file after --cleanup"
echo "parallel over $HOSTS hosts (one killed mid-job): 6 of 6 results equal this machine's"
