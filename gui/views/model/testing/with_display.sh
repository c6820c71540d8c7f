#!/bin/sh
# Runs a test program that needs an X server: directly when one is set, else under a virtual one
# that never resets (a reset drops the connections being set up as the last client leaves).
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
exec xvfb-run -a -s '-screen 0 1280x1024x24 -noreset' "$@"
