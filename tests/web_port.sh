# Sourced by the scripts that start the program with its web server on a
# loopback port found free. Such a port can be taken by another program (a
# test beside this one) before the program binds it; then another is tried.
#
# start_on_free_port LOG START STOP: leaves a port found free in $port, runs
# `START PORT` (which starts the program in the background, its output in
# LOG) and waits, at most 120 s (the sanitizer's build of the program on
# busy cores starts slowly), until the program has opened its web server
# there or reported the port taken; in that case it runs STOP and tries
# another port (five at most).
start_on_free_port() {
  local log=$1 start=$2 stop=$3 attempt
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    "$start" "$port"
    for _ in $(seq 1 1200); do
      grep -q -e "Opened web server http socket on port $port" \
        -e "Opening web server http socket on port $port failed" "$log" && break
      sleep 0.1
    done
    grep -q "Opening web server http socket on port $port failed" "$log" || return 0
    "$stop"
  done
}
