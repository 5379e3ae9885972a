# Sourced by the demos: starts the HOLMA simulator in the background with a
# fresh token (kept in files only, never on a command line), waits until it
# listens, and writes $work/marlo_client.ini for it. Expects $python, $root and
# $work; sets $sim_pid and defines `field NAME` (a value of the ready file:
# port, ca, url). Extra arguments go to the simulator.
#   start_holma_sim DEMO_NAME [SIMULATOR ARGUMENTS...]
# A script that needs nothing else cleaned up can let `make_sim_work_dir NAME`
# make $work and remove it, with the simulator, when the script ends.
make_sim_work_dir() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  sim_pid=
  trap stop_holma_sim_and_work_dir EXIT
  trap 'exit 130' INT TERM
}

stop_holma_sim_and_work_dir() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

start_holma_sim() {
  demo_name=$1
  shift
  token=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077 && printf '%s\n' "$token" > "$work/token")
  "$python" "$root/tools/holma_sim.py" --state-dir "$work/holma" --token-file "$work/token" \
    --ready-file "$work/ready.json" --control --quiet "$@" > "$work/sim.log" 2>&1 &
  sim_pid=$!
  tries=0
  while [ ! -s "$work/ready.json" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 300 ] || ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "$demo_name: the simulator did not start:" >&2
      cat "$work/sim.log" >&2
      exit 1
    fi
    sleep 0.1
  done
  (
    umask 077
    printf 'endpoint = demo\n\n[demo]\nbase_url = localhost:%s\ntoken = %s\n' \
      "$(field port)" "$token" > "$work/marlo_client.ini"
  )
}

field() {
  "$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' \
    "$work/ready.json" "$1"
}
