#!/usr/bin/env bash
# A real one-node Slurm cluster on this machine: munged, slurmctld and slurmd
# started from a temporary folder (no system file changed), the job-array
# script of docs/cluster sent as 4 tasks over 200 generated scan files, and
# their TIFF files compared byte for byte with those of one local run. A
# second submission must find everything up to date and write nothing.
# Exit status 77 (skipped) where Slurm cannot be installed or started here.
# Usage: scripts/cluster-check.sh [DOZARU_CONVERT [EXAMPLES_FOLDER]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
convert=$(realpath "${1:-$root/build/cli/dozaru-convert}")
examples=${2:-$root/examples}
job_script=$root/docs/cluster/convert-archive.sbatch
words=(-compress -level -autorange -color=teal)
files=200
tasks=4

skip() {
  echo "cluster check skipped: $*"
  exit 77
}

[ -x "$convert" ] || { echo "no dozaru-convert at $convert" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "slurmd starts the jobs and needs root; run this as root (CI does)"

# Slurm and munge from the distribution, when they are not there yet.
if ! command -v slurmctld >/dev/null || ! command -v slurmd >/dev/null || ! command -v sbatch >/dev/null ||
  ! command -v munged >/dev/null; then
  command -v apt-get >/dev/null || skip "Slurm is not installed and there is no apt-get to install it"
  echo "installing slurmctld slurmd slurm-client munge"
  { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
      slurmctld slurmd slurm-client munge; } >/tmp/dozaru-slurm-install.log 2>&1 ||
    skip "apt-get could not install Slurm (see /tmp/dozaru-slurm-install.log)"
fi

work=$(mktemp -d /tmp/dozaru-slurm-XXXXXX)
chmod 700 "$work"
pids=()
# The daemons this script started, by their process ids: asked to stop,
# then, after ten seconds, made to.
stop_daemons() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
}
trap 'stop_daemons; rm -rf "$work"' EXIT

show_logs() {
  local log
  for log in "$work"/*.log; do
    [ -f "$log" ] || continue
    echo "--- $(basename "$log")"
    tail -n 15 "$log"
  done
}

# A TCP port nobody listens on, from a range of its own so that several
# checks on one machine do not meet.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 20000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  skip "no free TCP port found"
}

# munge: a key and a socket of its own.
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/logs"
# The socket is reached through this folder: it must be searchable.
chmod 711 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge/munge.key"
socket=$work/munge/munge.socket
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge/munged.seed" \
  >>"$work/munged.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { show_logs; skip "munged did not start"; }

# slurmctld runs only on the host its configuration names.
controller=$(hostname -s)
node=dozarunode
cpus=$(nproc)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=dozaru-check
SlurmctldHost=$controller(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
SlurmdTimeout=60
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=check Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -i -f "$SLURM_CONF" >>"$work/slurmctld.log" 2>&1 &
pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" >>"$work/slurmd.log" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 120); do
  state=$(timeout 5 sinfo -h -N -o %t 2>/dev/null | head -n 1 || true)
  [ "$state" = idle ] && break
  sleep 0.5
done
[ "$state" = idle ] || { show_logs; skip "the one-node cluster did not come up (node state: '${state:-none}')"; }
echo "Slurm $(timeout 5 sinfo -V | awk '{print $2}') up: node $node, $cpus CPUs, ports from $SLURM_CONF"

# The archive: copies of the examples under names of their own, twice.
mkdir -p "$work/archive" "$work/local"
inputs=("$examples/double-256-crlf.002" "$examples/recording-256x192.003")
for i in $(seq 0 $((files - 1))); do
  input=${inputs[$((i % ${#inputs[@]}))]}
  name=$(printf 'scan-%03d.%s' "$i" "${input##*.}")
  cp "$input" "$work/archive/$name"
  cp "$input" "$work/local/$name"
done

(cd "$work/local" && "$convert" "${words[@]}" . >/dev/null)

submit() {
  DOZARU_CONVERT=$convert timeout 300 sbatch --wait --quiet --array=0-$((tasks - 1)) --chdir="$work/archive" \
    --output="$work/logs/$1-%a.out" "$job_script" "${words[@]}" .
}
started=$(date +%s)
submit first || { show_logs; cat "$work"/logs/* 2>/dev/null; echo "the job array failed"; exit 1; }
echo "job array of $tasks tasks done in $(($(date +%s) - started)) s"

local_count=$(find "$work/local" -name '*.TIF' | wc -l)
cluster_count=$(find "$work/archive" -name '*.TIF' | wc -l)
[ "$local_count" -eq "$files" ] || { echo "the local run wrote $local_count TIFF files, not $files"; exit 1; }
[ "$cluster_count" -eq "$files" ] || { echo "the job array wrote $cluster_count TIFF files, not $files"; exit 1; }
for tif in "$work/local"/*.TIF; do
  cmp -s "$tif" "$work/archive/$(basename "$tif")" || { echo "differs from the local run: $(basename "$tif")"; exit 1; }
done
for task in $(seq 0 $((tasks - 1))); do
  converted=$(grep -c 'Z-Scale' "$work/logs/first-$task.out" || true)
  echo "task $task converted $converted files"
  [ "$converted" -eq $((files / tasks)) ] || { echo "task $task should have converted $((files / tasks))"; exit 1; }
done

# Sent again: every file up to date, no TIFF written anew.
before=$(find "$work/archive" -name '*.TIF' -printf '%T@ %p\n' | sort)
submit again || { cat "$work"/logs/again-*; echo "the second job array failed"; exit 1; }
up_to_date=$(cat "$work"/logs/again-*.out | grep -c ': up to date$' || true)
after=$(find "$work/archive" -name '*.TIF' -printf '%T@ %p\n' | sort)
[ "$up_to_date" -eq "$files" ] || { echo "sent again, $up_to_date of $files files were up to date"; exit 1; }
[ "$before" = "$after" ] || { echo "sent again, TIFF files were written anew"; exit 1; }

echo "Slurm job array: $files files in $tasks tasks, byte-identical to one local run; sent again, all $files up to date"
