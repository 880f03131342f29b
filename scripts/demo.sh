#!/usr/bin/env bash
# Try jt without any account: builds jt, serves a throw-away folder over
# WebDAV on 127.0.0.1 (rclone), and runs `jt ARGS...` with a throw-away HOME
# whose ~/jt/jt.conf points at that server. The server stops when jt ends.
#
#   scripts/demo.sh [jt arguments]
#
# JT_DEMO_DIR=DIR  keep the demo in DIR, so notes survive between runs
#                  (default: a new temporary directory, removed at the end)
# JT_BUILD_DIR=DIR build directory (default: build)
# EDITOR           the editor jt runs, as for jt itself (unset or empty: jt
#                  runs nano, else the system's `editor`, else vi)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'jt demo: %s\n' "$*" >&2; }

"$root/scripts/deps.sh" demo

build=${JT_BUILD_DIR:-build}
[[ $build == /* ]] || build=$root/$build
if [[ ! -f $build/CMakeCache.txt ]]; then
  # The settings of scripts/test.sh, so that both can share one build tree,
  # without the tests: building them needs packages the demo does not
  # install (scripts/test.sh turns them on again).
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJT_WERROR=ON -DJT_TESTS=OFF >/dev/null
fi
# Building jt builds everything `cmake --install` needs. An up-to-date tree
# is not worth a line: ninja's checks before it starts ("[0/2] Re-checking
# globbed directories...") are held back, and dropped when it then finds
# no work to do.
cmake --build "$build" --target jt 2>&1 | awk '
  /^ninja: no work to do\.$/ { held = ""; next }
  /^\[0\/[0-9]+\] / { held = held $0 "\n"; next }
  { printf "%s%s\n", held, $0; held = ""; fflush() }
  END { printf "%s", held }' >&2

if [[ -n ${JT_DEMO_DIR:-} ]]; then
  mkdir -p "$JT_DEMO_DIR"
  demo=$(cd "$JT_DEMO_DIR" && pwd)
else
  demo=$(mktemp -d "${TMPDIR:-/tmp}/jt-demo.XXXXXX")
  made_demo=$demo
fi
home=$demo/home
served=$demo/server
mkdir -p "$home/jt" "$served/jt"
chmod 700 "$demo" "$home" "$home/jt"

user=demo
pass=$(od -An -tx1 -N12 /dev/urandom | tr -d ' \n')
log=$demo/rclone.log
: >"$log"

server=""
stop_server() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
# A temporary demo goes with the run, however it ends.
clean_up() {
  stop_server
  if [[ -n ${made_demo:-} ]]; then
    rm -rf "$made_demo"
    made_demo=""
  fi
}
trap clean_up EXIT
trap 'clean_up; exit 130' INT
trap 'clean_up; exit 143' TERM

# A kept demo directory keeps its address and password: the sync state
# records the remote by its address, and a new port every run would make
# every note look like a note of another remote.
port=0
if [[ -n ${JT_DEMO_DIR:-} && -f $home/jt/jt.conf ]]; then
  kept_url=$(sed -n 's/^jt_URL=//p' "$home/jt/jt.conf" | tail -n 1)
  kept_pass=$(sed -n 's/^jt_PASS=//p' "$home/jt/jt.conf" | tail -n 1)
  if [[ $kept_url =~ ^http://127\.0\.0\.1:([0-9]+)$ && -n $kept_pass ]]; then
    port=${BASH_REMATCH[1]}
    pass=$kept_pass
  fi
fi

# Port 0: the kernel picks a free port and rclone logs the address it got.
# The credentials go through the environment, not the command line.
# rclone caches directory listings for 5 minutes by default: a note changed
# in the served folder while jt runs would go unseen and be overwritten.
start_server() {
  : >"$log"
  RCLONE_USER=$user RCLONE_PASS=$pass RCLONE_CONFIG=$demo/rclone.conf HOME=$home \
    rclone serve webdav "$served" --addr "127.0.0.1:$1" --dir-cache-time 1s --log-file "$log" </dev/null &
  server=$!
  url=""
  for _ in $(seq 100); do
    url=$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$log" | head -n 1 || true)
    if [[ -n $url ]] &&
       curl -s --noproxy '*' -u "$user:$pass" -o /dev/null --max-time 2 "$url/"; then
      return 0
    fi
    url=""
    kill -0 "$server" 2>/dev/null || break
    sleep 0.1
  done
  stop_server
  return 1
}

url=""
if ! start_server "$port" && [[ $port != 0 ]]; then
  say "port $port of the kept demo is taken; the demo's server moves to a new one"
  start_server 0 || true
fi
if [[ -z $url ]]; then
  say "the WebDAV server did not start; its log:"
  cat "$log" >&2
  exit 1
fi

(
  umask 077
  cat >"$home/jt/jt.conf" <<EOF
jt_URL=$url
jt_USER=$user
jt_PASS=$pass
jt_PATH=/jt
EOF
)

say "WebDAV server $url serving $served"
status=0
removed=""
HOME=$home NO_PROXY=127.0.0.1,localhost${NO_PROXY:+,$NO_PROXY} \
  no_proxy=127.0.0.1,localhost${no_proxy:+,$no_proxy} \
  "$build/jt" "$@" || status=$?
stop_server
if [[ -n ${made_demo:-} ]]; then
  rm -rf "$made_demo"
  made_demo=""
  removed=1
fi

if [[ -n ${JT_DEMO_DIR:-} ]]; then
  say "local notes:  $home/jt"
  say "server notes: $served/jt"
elif [[ -n ${removed:-} ]]; then
  say "removed the demo's notes; set JT_DEMO_DIR=DIR to keep them between runs"
fi
exit "$status"
