#!/bin/sh
# Removes what netns-dns-setup.sh made; the same as netns-cleanup.sh.
exec sh "$(dirname "$0")/netns-cleanup.sh" "$@"
