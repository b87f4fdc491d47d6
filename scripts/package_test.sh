#!/usr/bin/env bash
# The installed package, tested: builds it (scripts/package.sh, reusing its build folder),
# unpacks it into a throw-away root with dpkg-deb -x, starts that root's client headless
# (its pack found in ROOT/usr/share/tavolowifi, nothing of the build tree) and takes a
# screenshot of the sign-in view. Prints the screenshot's path last.
#
#   bash scripts/package_test.sh [PACKAGE.deb]
#
#   PACKAGE_SHOTS   folder of the screenshot (default build-deb/package-test)
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v dpkg-deb >/dev/null; then
  echo "package test: skipped (no dpkg-deb)" >&2
  exit 0
fi
deb=${1:-$(bash scripts/package.sh | tail -n 1)}
out=$(realpath -m "${PACKAGE_SHOTS:-${PACKAGE_BUILD_DIR:-build-deb}/package-test}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

root=$work/root
dpkg-deb -x "$deb" "$root"
[ -L "$root/usr/bin/tavolowifi" ] || fail "no /usr/bin/tavolowifi link"
[ -x "$root/usr/libexec/tavolowifi/tavolowifi" ] || fail "no /usr/libexec/tavolowifi/tavolowifi"
[ -f "$root/usr/share/tavolowifi/qdwifi.hsf" ] || fail "no /usr/share/tavolowifi/qdwifi.hsf"
[ ! -e "$root/usr/libexec/tavolowifi/qdwifi.hsf" ] || fail "the pack lies beside the executable"
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/com.tavolowifi.TavoloWiFi.png
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "icon $size is not ${size}x${size}"
done

# A user of our own, and every host of the service a closed local port: nothing leaves
# the machine and nothing of the real home is touched.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_RUNTIME_DIR=$work/run TAVOLOWIFI_SYSROOT=$work/sysroot
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TAVOLOWIFI_SYSROOT"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[service]\n' >"$work/service.ini"
for key in account business product config analytics probe; do
  printf '%s=127.0.0.1:9\n' "$key" >>"$work/service.ini"
done
export TAVOLOWIFI_SERVICE_INI=$work/service.ini
unset DBUS_SESSION_BUS_ADDRESS

mkdir -p "$out"
shot=$out/sign-in.png
rm -f "$shot"
# Through the /usr/bin link, as a launcher starts it.
answers=$(printf 'wait 3000\nquery "html"\nscreenshot "%s"\nquit\n' "$shot" |
  timeout 60 "$root/usr/bin/tavolowifi" --headless 2>"$work/stderr") ||
  { cat "$work/stderr" >&2; fail "the client did not run"; }
grep -q '"class":"normal-container login"' <<<"$answers" ||
  { echo "$answers" >&2; cat "$work/stderr" >&2; fail "the sign-in view did not show"; }
[ "$(identify -format '%wx%h' "$shot")" = "1024x700" ] || fail "no 1024x700 screenshot"
echo "package test: the unpacked client shows its sign-in view" >&2
echo "$shot"
