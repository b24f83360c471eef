#!/usr/bin/env bash
# Prints the Debian mirror this machine's apt already uses: the first http, https or file
# address that serves a Debian release (bookworm first, then any other Debian suite name; the
# security and updates suites are other archives) in /etc/apt/sources.list, sources.list.d/*.list
# and sources.list.d/*.sources. Fails, saying so, when there is none: set TOBBLE_DEBIAN_MIRROR.
# usage: scripts/debian-mirror.sh [APT_DIR]   (APT_DIR is /etc/apt unless given)
set -euo pipefail
apt_dir=${1:-/etc/apt}

# "URI SUITE" for each enabled binary-package source, in apt's order of files.
sources() {
  local f
  for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENT...
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | while read -r type uri suite _; do
      [ "$type" = deb ] && [ -n "${suite:-}" ] && echo "$uri $suite"
    done
  done
  for f in "$apt_dir"/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # deb822 stanzas; a field's value may go on over lines that start with a space.
    awk '
      function flush(  n, u, s, i, j) {
        if (v["types"] ~ /(^| )deb( |$)/ && tolower(v["enabled"]) !~ /no/) {
          n = split(v["uris"], u, " ")
          split(v["suites"], s, " ")
          for (i = 1; i <= n; i++) for (j = 1; j in s; j++) print u[i], s[j]
        }
        split("", v)
        field = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (field != "") v[field] = v[field] " " $0; next }
      { field = tolower(substr($0, 1, index($0, ":") - 1)); v[field] = substr($0, index($0, ":") + 1) }
      END { flush() }
    ' "$f"
  done
}

debian_suites=" bookworm stable oldstable testing unstable sid bullseye trixie forky "
list=$(sources | awk '$1 ~ /^(https?|file):/ { sub(/\/+$/, "", $1); print }')
for want in bookworm any; do
  while read -r uri suite; do
    [ -n "${uri:-}" ] || continue
    case $want in
      bookworm) [ "$suite" = bookworm ] || continue ;;
      any) [[ "$debian_suites" == *" $suite "* ]] || continue ;;
    esac
    echo "$uri"
    exit 0
  done <<<"$list"
done
echo "debian-mirror: no Debian mirror in $apt_dir/sources.list or $apt_dir/sources.list.d;" \
  "name one in TOBBLE_DEBIAN_MIRROR" >&2
exit 1
