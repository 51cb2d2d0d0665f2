#!/bin/sh
# Builds the front end into web/build (called by CMake from web/). Vite empties its folder before
# writing, so it writes a folder of its own and each file is renamed into web/build: a program
# serving web/build meanwhile (a test run beside another build) sees whole files only.
set -e
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
staging=build.tmp-$$
trap 'rm -rf "$staging"' EXIT
npx vite build --logLevel warn --outDir "$staging"
mkdir -p build
for file in "$staging"/*; do
  mv -f "$file" build/
done
