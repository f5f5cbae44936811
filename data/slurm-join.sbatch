#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lumora-render on a Slurm cluster: the join of a plan's segments, its last line, once the job
# array of slurm-segments.sbatch has ended well (sbatch --dependency=afterok:ARRAY). It copies the
# segments' pictures and encodes the sound: one core, and seconds to minutes, reading and
# writing the whole video once.
#SBATCH --job-name=lumora-join
set -eu
plan=${1:?usage: sbatch --dependency=afterok:ARRAY slurm-join.sbatch PLAN}
line=$(tail -n 1 "$plan")
case $line in
*" --join "*) exec sh -c "$line" ;;
*) echo "$plan: its last line is not a join: a plan from lumora-render --plan ends with one" >&2; exit 1 ;;
esac
