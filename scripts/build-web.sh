#!/bin/sh
# Builds the front end into web/build (called by CMake from web/).
set -e
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
exec npx vite build --logLevel warn
