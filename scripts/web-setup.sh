#!/bin/sh
# Installs what the browser build and its test need, and does nothing for what is present:
#   - Debian's emscripten and chromium (a list of its own: the desktop build needs neither);
#   - playwright-core into web/node_modules, as pinned by web/package-lock.json;
#   - the source of SDL2 from Debian's own libsdl2 source package, kept in $WEB_BUILD/sdl2-src
#     (emscripten's own SDL2 port would be downloaded from elsewhere).
# Exits 77 when something has to be downloaded and the package registries cannot be reached,
# so a test can report a skip on such a machine; any other failure exits non-zero too.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
WEB_BUILD=${WEB_BUILD:-$ROOT/build-web}
NO_NETWORK=77
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# emcc runs its JavaScript passes under the machine's node, which needs Debian's node modules.
export NODE_PATH=/usr/share/nodejs

# --- Debian packages ---------------------------------------------------------------------
WEB_PKGS="emscripten chromium"
missing=""
for p in $WEB_PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  echo "web-setup: installing$missing"
  if ! $SUDO apt-get update -qq; then
    echo "web-setup: cannot reach the Debian archive" >&2
    exit $NO_NETWORK
  fi
  if ! DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
      $missing >/dev/null; then
    echo "web-setup: installing$missing failed" >&2
    exit $NO_NETWORK
  fi
fi

# --- playwright-core ---------------------------------------------------------------------
if [ ! -f "$ROOT/web/node_modules/playwright-core/package.json" ]; then
  echo "web-setup: installing playwright-core into web/node_modules"
  if ! (cd "$ROOT/web" && npm ci --no-audit --no-fund --silent); then
    echo "web-setup: npm ci failed" >&2
    exit $NO_NETWORK
  fi
fi

# --- Sources of C libraries the page compiles ----------------------------------------------
# Debian's own source packages: web/sdl2.cmake compiles SDL2 for WebAssembly as emscripten's
# own port does (the platform's fixed configuration header and the emscripten drivers),
# web/flac.cmake compiles libFLAC's encoder for the page's mix recording, web/opus.cmake
# compiles libopus, libogg and opusfile into the page's decoder of its Ogg Opus sounds, and
# web/zlib.cmake zlib for the session journal's checksums.
# unpack_source PACKAGE FOLDER: Debian's source of PACKAGE, unpacked once into
# $WEB_BUILD/FOLDER-src/<its top folder>.
unpack_source() {
  pkg=$1
  SRC=$WEB_BUILD/$2-src
  if [ -f "$SRC/.unpacked" ]; then
    return 0
  fi
  mkdir -p "$SRC"
  if ! ls "$SRC"/"$pkg"_*.orig.tar.* >/dev/null 2>&1; then
    echo "web-setup: downloading Debian's $pkg source package"
    # A private apt state that knows the source packages of the suites the machine already
    # uses: the system's own apt configuration stays as it is.
    APT=$WEB_BUILD/$2-apt
    rm -rf "$APT"
    mkdir -p "$APT/sources.list.d" "$APT/lists/partial" "$APT/cache/archives/partial"
    : > "$APT/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$APT/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" > "$APT/sources.list.d/$(basename "$f")"
    done
    APTO="-o Dir::Etc::SourceList=$APT/sources.list -o Dir::Etc::SourceParts=$APT/sources.list.d \
-o Dir::State::Lists=$APT/lists -o Dir::Cache=$APT/cache -o APT::Sandbox::User=root"
    # A suite that has no sources makes update complain; the download below is what counts.
    apt-get $APTO update -qq 2>/dev/null || true
    if ! (cd "$SRC" && apt-get $APTO source --download-only -qq "$pkg" >/dev/null); then
      echo "web-setup: cannot download the $pkg source package" >&2
      exit $NO_NETWORK
    fi
    rm -rf "$APT"
  fi
  rm -rf "$SRC/tree"
  mkdir -p "$SRC/tree"
  tar -xf "$(ls "$SRC"/"$pkg"_*.orig.tar.* | head -n 1)" -C "$SRC/tree"
  for d in "$SRC"/tree/*; do
    rm -rf "$SRC/$(basename "$d")"
    mv "$d" "$SRC/"
  done
  rm -rf "$SRC/tree"
  : > "$SRC/.unpacked"
  echo "web-setup: the $pkg source is in $SRC"
}

# A tree unpacked before this script marked its folders is taken as it is.
if ls -d "$WEB_BUILD"/sdl2-src/SDL2-*/include >/dev/null 2>&1; then
  : > "$WEB_BUILD/sdl2-src/.unpacked"
fi
unpack_source libsdl2 sdl2
unpack_source flac flac
unpack_source opus opus
unpack_source libogg ogg
unpack_source opusfile opusfile
unpack_source zlib zlib
