#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine. Idempotent and quiet
# when all is present. DuckDB's shared library and its C API header come from two
# npm packages that are only unpacked (never run) into third_party/duckdb.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duckdb_version="1.4.4"
duckdb_bindings_version="1.4.4-r.4"

apt_packages=(
  cmake ninja-build ccache g++ make
  antlr4 default-jre-headless libantlr4-runtime-dev
  nlohmann-json3-dev pybind11-dev python3-dev python3-pytest python3-jinja2
  libsqlite3-dev libfmt-dev libspdlog-dev libpcre2-dev libicu-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev
)
# npm only fetches the DuckDB packages; a machine that has Node.js keeps its own.
command -v npm >/dev/null || apt_packages+=(npm)

die() { echo "install-deps: $*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || die "not root and no sudo: install ${apt_packages[*]} by hand"
  sudo_cmd=(sudo)
fi

missing=()
for p in "${apt_packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  for p in "${missing[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || die "package $p did not install"
  done
fi

antlr_version=$(antlr4 2>/dev/null | sed -n 's/.*Version \([0-9.]*\).*/\1/p' | head -n1)
[ "$antlr_version" = "4.7.2" ] || die "expected the ANTLR 4.7.2 tool, found '${antlr_version:-none}'"

case "$(uname -m)" in
  x86_64|amd64) duckdb_arch=x64 ;;
  aarch64|arm64) duckdb_arch=arm64 ;;
  *) die "no DuckDB build for $(uname -m)" ;;
esac

dest="$root/third_party/duckdb"
stamp="$dest/.version"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$duckdb_version-$duckdb_arch" ] \
   || [ ! -f "$dest/lib/libduckdb.so" ] || [ ! -f "$dest/include/duckdb.h" ]; then
  echo "install-deps: fetching DuckDB $duckdb_version ($duckdb_arch)"
  command -v npm >/dev/null || die "npm is missing"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "@duckdb/node-bindings-linux-$duckdb_arch@$duckdb_bindings_version" >/dev/null \
              && npm pack --silent "duckdb@$duckdb_version" >/dev/null) || die "npm pack of DuckDB failed"
  mkdir -p "$tmp/lib" "$tmp/hdr"
  tar -xzf "$tmp"/duckdb-node-bindings-linux-*.tgz -C "$tmp/lib" package/libduckdb.so package/package.json
  tar -xzf "$tmp"/duckdb-"$duckdb_version".tgz -C "$tmp/hdr" package/src/duckdb/src/include/duckdb.h
  got=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$tmp/lib/package/package.json" | head -n1)
  [ "$got" = "$duckdb_bindings_version" ] || die "DuckDB bindings version is '$got', expected $duckdb_bindings_version"
  rm -rf "$dest"
  mkdir -p "$dest/lib" "$dest/include"
  cp "$tmp/lib/package/libduckdb.so" "$dest/lib/"
  cp "$tmp/hdr/package/src/duckdb/src/include/duckdb.h" "$dest/include/"
  echo "$duckdb_version-$duckdb_arch" > "$stamp"
fi
[ -f "$dest/lib/libduckdb.so" ] || die "third_party/duckdb/lib/libduckdb.so is missing"
[ -f "$dest/include/duckdb.h" ] || die "third_party/duckdb/include/duckdb.h is missing"
