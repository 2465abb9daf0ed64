#!/bin/bash
# Converts an archive of scan files as a Slurm job array: task K of N takes
# the inputs at positions K, K+N, K+2N ... of the whole run, and passes over
# those whose TIFF files are already newer than they are, so a job that was
# cut short, or new recordings in the archive, only need the job sent again.
#
#   sbatch docs/cluster/convert-archive.sbatch -level -align -autorange -compress archive/
#   sbatch --array=0-15 docs/cluster/convert-archive.sbatch -compress -files-from=files.txt
#
# The words are dozaru-convert's own (option words, then folders, files or
# -files-from=LIST); every task reads them all, so each applies the same
# settings. The array must count from 0: --array=0-(N-1).
#SBATCH --job-name=dozaru-convert
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=dozaru-convert-%A_%a.log
set -euo pipefail

convert=${DOZARU_CONVERT:-dozaru-convert}
: "${SLURM_ARRAY_TASK_ID:?submit this script with sbatch, as a job array}"
if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ] || [ $((SLURM_ARRAY_TASK_MAX + 1)) != "$SLURM_ARRAY_TASK_COUNT" ]; then
  echo "convert-archive.sbatch: submit it with --array=0-N (from 0, no gaps or steps)" >&2
  exit 2
fi

# One worker per CPU the task was given, not one per core of the node.
exec "$convert" -shard="$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" -update -jobs="${SLURM_CPUS_PER_TASK:-1}" "$@"
