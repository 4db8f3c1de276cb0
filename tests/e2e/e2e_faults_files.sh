#!/usr/bin/env bash
# The file cases of e2e_faults.sh (history.log and wanolog.ini that cannot be written, a
# data folder that cannot be made, a FIFO in the place of either file, an install folder
# whose name is not UTF-8, a 1 GB log, random bytes in the log and the settings),
# run apart from the echo-server cases so each script stays within its time budget.
set -euo pipefail
E2E_FAULTS_SET=files exec bash "$(dirname "${BASH_SOURCE[0]}")/e2e_faults.sh" "$@"
