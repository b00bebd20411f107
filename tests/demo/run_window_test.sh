#!/usr/bin/env bash
# Runs one window suite: on the virtual X server the test command started
# for all of them (it sets KIV_SHARED_XVFB), or else on one of its own.
# Mesa's software renderer draws either way.
export LIBGL_ALWAYS_SOFTWARE=1
if [ -n "${KIV_SHARED_XVFB:-}" ] && [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi
exec xvfb-run -a -s "-screen 0 3000x2000x24" "$@"
