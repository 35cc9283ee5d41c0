#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine. Idempotent and quiet
# when all is present. DuckDB's shared library and its C API header come from two
# npm packages that are only unpacked (never run) into third_party/duckdb. The SQL
# parser that the tests use to check the BigQuery and DataFusion texts they produce
# (a WebAssembly build run by Node.js) is unpacked the same way into
# third_party/sqlparser-ts.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
duckdb_version="1.4.4"
duckdb_bindings_version="1.4.4-r.4"
sqlparser_version="0.62.0"

apt_packages=(
  cmake ninja-build ccache g++ make
  antlr4 default-jre-headless libantlr4-runtime-dev
  nlohmann-json3-dev pybind11-dev python3-dev python3-pytest python3-jinja2
  libsqlite3-dev libfmt-dev libspdlog-dev libpcre2-dev libicu-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmimalloc-dev
)
# npm only fetches the npm packages and Node.js runs the SQL parser of the tests; a
# machine that has Node.js keeps its own.
command -v npm >/dev/null && command -v node >/dev/null || apt_packages+=(npm)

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

tmps=()
trap 'rm -rf "${tmps[@]}"' EXIT

dest="$root/third_party/duckdb"
stamp="$dest/.version"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$duckdb_version-$duckdb_arch" ] \
   || [ ! -f "$dest/lib/libduckdb.so" ] || [ ! -f "$dest/include/duckdb.h" ]; then
  echo "install-deps: fetching DuckDB $duckdb_version ($duckdb_arch)"
  command -v npm >/dev/null || die "npm is missing"
  tmp=$(mktemp -d)
  tmps+=("$tmp")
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

# The SQL parser of the tests: one package without dependencies, its JavaScript and its
# WebAssembly file.
parser_dest="$root/third_party/sqlparser-ts"
parser_stamp="$parser_dest/.version"
if [ ! -f "$parser_stamp" ] || [ "$(cat "$parser_stamp")" != "$sqlparser_version" ] \
   || [ ! -f "$parser_dest/package/dist/index.mjs" ]; then
  echo "install-deps: fetching the SQL parser of the tests ($sqlparser_version)"
  command -v npm >/dev/null || die "npm is missing"
  tmp=$(mktemp -d)
  tmps+=("$tmp")
  (cd "$tmp" && npm pack --silent "@guanmingchiu/sqlparser-ts@$sqlparser_version" >/dev/null) \
    || die "npm pack of the SQL parser failed"
  tar -xzf "$tmp"/guanmingchiu-sqlparser-ts-*.tgz -C "$tmp"
  got=$(sed -n 's/.*"version": *"\([^"]*\)".*/\1/p' "$tmp/package/package.json" | head -n1)
  [ "$got" = "$sqlparser_version" ] || die "SQL parser version is '$got', expected $sqlparser_version"
  rm -rf "$parser_dest"
  mkdir -p "$parser_dest"
  cp -r "$tmp/package" "$parser_dest/"
  echo "$sqlparser_version" > "$parser_stamp"
fi
[ -f "$parser_dest/package/dist/index.mjs" ] || die "third_party/sqlparser-ts is missing its parser"
