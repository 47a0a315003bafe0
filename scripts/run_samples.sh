#!/usr/bin/env bash
# Sets up, builds and turns the bundled sample photos into saliency maps in out/samples/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
mkdir -p out/samples
build/app/Vistrel "samples/*.jpg" out/samples/
echo "Saliency maps written to out/samples/"
