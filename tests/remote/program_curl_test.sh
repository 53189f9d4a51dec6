#!/bin/bash
# The running program serves its pages: quillon --no-gui -p PORT, asked with
# curl as a station's scripts and a peer outside the whitelist would ask.
# Usage: program_curl_test.sh QUILLON
set -u
program=$1
. "$(dirname "$0")/../web_port.sh"
. "$(dirname "$0")/../skip.sh"
command -v curl >/dev/null || skip "curl is not installed"
work=$(mktemp -d)
# HOME one level down, so that any escape by "../" lands inside our own folder.
home=$work/home
mkdir "$home"
# A ".web" folder in the working folder serves its files before the built-in ones.
mkdir -p "$work/run/.web/css"
printf 'body { color: red } /* from the folder */\n' >"$work/run/.web/css/styles.css"
pid=
cleanup() { [[ -n "$pid" ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
startProgram() {
  (cd "$work/run" && HOME=$home exec "$program" --no-gui -p "$1") >"$work/log" 2>&1 &
  pid=$!
}
stopProgram() { kill "$pid"; wait "$pid"; }
start_on_free_port "$work/log" startProgram stopProgram
failures=0
base="http://127.0.0.1:$port"
# expect NAME STATUS BODY-START CURL-ARGS...
expect() {
  local name=$1 status=$2 start=$3
  shift 3
  local out
  out=$(curl -s -g -i --max-time 20 "$@" | tr -d '\0')
  local line=${out%%$'\r'*}
  local body=${out#*$'\r\n\r\n'}
  if [[ "$line" != "$status" || "${body:0:${#start}}" != "$start" ]]; then
    echo "FAIL $name: '$line' / '${body:0:80}'"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
expect root "HTTP/1.0 200 OK" "" "$base/"
expect "index decompressed" "HTTP/1.0 200 OK" "<!DOCTYPE html>" --compressed "$base/index.html"
expect "prefixed index" "HTTP/1.0 200 OK" "<!DOCTYPE html>" --compressed "$base/quillon/index.html"
expect "traversal" "HTTP/1.0 404 NOT FOUND" "Requested file" --path-as-is "$base/css/../../x.css"
expect "text file" "HTTP/1.0 403 FORBIDDEN" "No access" "$base/x.txt"
expect "json read" "HTTP/1.0 200 OK" '{ "' "$base/json-1/{\"7854\"}"
expect "foreign origin" "HTTP/1.0 403 FORBIDDEN" "" -H "Origin: http://elsewhere.example" "$base/json-1/{}"
# The name matches without case; a fresh program runs no FM stream.
expect "sdp capitals" "HTTP/1.0 404 NOT FOUND" "No stream" "$base/download-1/sdp/FM.SDP"
# The page's type, what may be kept, and HEAD for files only.
check() {
  if [[ "$2" == "$3" ]]; then echo "ok   $1"; else echo "FAIL $1: '$2'"; failures=$((failures + 1)); fi
}
check "page type" "$(curl -s -o /dev/null -w '%{content_type}' "$base/")" "text/html; charset=UTF-8"
check "file kept" "$(curl -s -I "$base/css/styles.css" | grep -i '^Cache-Control' | tr -d '\r')" "Cache-Control: max-age=3600"
check "script not kept" "$(curl -s -D - -o /dev/null "$base/objects.js" | grep -i '^Cache-Control' | tr -d '\r')" "Cache-Control: no-store"
expect "head of a file" "HTTP/1.0 200 OK" "" -I "$base/css/styles.css"
expect "head of the api" "HTTP/1.0 405 METHOD NOT ALLOWED" "" -I "$base/json-1/{}"
expect "styles from .web" "HTTP/1.0 200 OK" "body { color: red }" "$base/css/styles.css"
expect "built-in preset" "HTTP/1.0 200 OK" "[" "$base/download-1/preset/00121_Quillon_-_Factory_audio_defaults.qls"
# Only a download's last name component names the preset.
expect "preset folder part" "HTTP/1.0 200 OK" "[" --path-as-is "$base/download-1/preset/../../00121_Quillon_-_Factory_audio_defaults.qls"
expect "objects" "HTTP/1.0 200 OK" "let WEBSOCKETS_SUPPORTED = true;" "$base/objects.js"
if curl -s --max-time 20 --interface 127.0.0.2 -o /dev/null "$base/" 2>/dev/null; then
  expect "outside whitelist" "HTTP/1.0 403 FORBIDDEN" "<HTML>" --interface 127.0.0.2 "$base/"
fi
# A setting set through /json is read back changed.
id=$(curl -s -g "$base/objects.js" | grep -o 'T\[[0-9]*\]=5;' | head -1 | grep -o '[0-9]*' | head -1)
if [[ -n "$id" ]]; then
  before=$(curl -s -g "$base/json-1/{\"$id\"}" | python3 -c "import json,sys; print(json.load(sys.stdin)['$id'].get('value',''))" 2>/dev/null)
  want=$((1 - ${before:-0}))
  # A script says it is one: no page of another site can send this header.
  curl -s -g -o /dev/null -H "X-Requested-With: script" "$base/json-1/{\"$id\":{\"new_value\":\"$want\"}}"
  after=$(curl -s -g "$base/json-1/{\"$id\"}" | python3 -c "import json,sys; print(json.load(sys.stdin)['$id'].get('value',''))" 2>/dev/null)
  if [[ "$after" == "$want" ]]; then echo "ok   json set $id"; else echo "FAIL json set $id: $before -> $after"; failures=$((failures + 1)); fi
fi
# A preset upload whose file name tries to leave the folder: imported under
# a name of the store's own, nothing written outside it.
printf '[Preset info]\r\nName=Uploaded by test\r\n[Processing]\r\nX=1\r\n%s\r\n' "$(head -c 200 /dev/zero | tr '\0' 'a')" >"$work/p.qls"
expect "upload" "HTTP/1.0 200 OK" "<script" -F "file=@$work/p.qls;filename=../../x;type=application/octet-stream" "$base/upload-1/preset.qls"
[[ -e "$home/x" || -e "$work/x" ]] && { echo "FAIL upload escaped its folder"; failures=$((failures + 1)); }
ls "$home"/.*.presets/ 2>/dev/null | grep -q . || { echo "FAIL no preset imported"; failures=$((failures + 1)); }
ls "$home"/.*.upload/ 2>/dev/null | grep -q . && { echo "FAIL upload file left behind"; failures=$((failures + 1)); }
# A download is the preset file byte for byte, nothing before or after it.
imported=$(ls "$home"/.*.presets/ 2>/dev/null | grep -v '^0' | head -1)
if [[ -n "$imported" ]]; then
  curl -s -g --max-time 20 -o "$work/down.qls" "$base/download-1/preset/$imported"
  if cmp -s "$work/down.qls" "$(ls -d "$home"/.*.presets)/$imported"; then echo "ok   download whole"; else echo "FAIL download differs from $imported"; failures=$((failures + 1)); fi
fi
# A full preset folder takes no more imports.
presets=$(ls -d "$home"/.*.presets 2>/dev/null | head -1)
if [[ -n "$presets" ]]; then
  for i in $(seq 1 2000); do : >"$presets/filler-$i.qls"; done
  expect "upload past the folder cap" "HTTP/1.0 501 UPLOAD ERROR" "File was not saved" -F "file=@$work/p.qls;type=application/octet-stream" "$base/upload-1/preset.qls"
fi
expect "upload empty" "HTTP/1.0 501 INTERNAL SERVER ERROR" "No data received!" -X POST -H "Content-Length: 0" "$base/upload-1/preset.qls"
exit $((failures > 0))
