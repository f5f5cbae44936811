#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lumora-render on a Slurm cluster, one task of a job array a segment: task K runs line K of a
# plan that lumora-render --plan wrote. With slurm-join.sbatch after it:
#   lumora-render mix.flac mix.mp4 --size 4k --plan 16 --keep-existing >mix.plan
#   segments=$(sbatch --parsable --array=1-16 -c 8 slurm-segments.sbatch mix.plan)
#   sbatch --dependency=afterok:$segments slurm-join.sbatch mix.plan
# Each task draws and encodes on every core Slurm gives it (-c). The plan names its files as
# they are seen from the folder it was written in, where the jobs run (sbatch's default): a
# folder every node sees. With --keep-existing, a task that is run again (requeued after a node
# failed, or the array submitted again) keeps a segment that is already complete.
#SBATCH --job-name=lumora-segment
#SBATCH --requeue
set -eu
plan=${1:?usage: sbatch --array=1-N slurm-segments.sbatch PLAN}
task=${SLURM_ARRAY_TASK_ID:?submit it as a job array: sbatch --array=1-N}
line=$(sed -n "${task}p" "$plan")
case $line in
"") echo "$plan has no line $task: the array is 1 to $(($(wc -l <"$plan") - 1))" >&2; exit 1 ;;
*" --join "*) echo "line $task of $plan is the join: the array is 1 to $((task - 1))" >&2; exit 1 ;;
esac
exec sh -c "$line"
