#!/bin/sh
# The sample host joining a room on the bundled test server.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
echo "the sample host is not there yet"
exit 1
