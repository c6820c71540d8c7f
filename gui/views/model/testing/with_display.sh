#!/bin/sh
# Runs a test program that needs an X server: directly when one is set, else under a virtual one.
if [ -n "$DISPLAY" ]; then
  exec "$@"
fi
exec xvfb-run -a "$@"
