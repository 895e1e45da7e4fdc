# shellcheck shell=bash disable=SC2034
# Shared by start, stop, seed and flags: the layout of a private mail server instance
# under one directory, and stopping it. Sourced, never run.

dovecot_die() {
  echo "dovecot: $*" >&2
  exit 1
}

# Sets every path of the instance that lives in $1.
dovecot_layout() {
  [ -n "${1:-}" ] || dovecot_die "missing instance directory"
  DIR=$(realpath -m -- "$1")
  # The paths go into a configuration file and a shell-sourceable env file unquoted.
  case "$DIR" in
    *[!A-Za-z0-9._/+-]*) dovecot_die "instance directory has characters other than letters, digits and ._/+-: $DIR" ;;
  esac
  CONFIG=$DIR/dovecot.conf
  TLS_DIR=$DIR/tls
  LOG_DIR=$DIR/log
  STATE_DIR=$DIR/state
  USERS_DIR=$DIR/users
  MAIL_ROOT=$DIR/mail
  ENV_FILE=$DIR/env
  CA_FILE=$TLS_DIR/ca.pem
  OTHER_CA_FILE=$TLS_DIR/other-ca.pem
  DOVECOT_BIN=$(command -v dovecot || true)
  [ -n "$DOVECOT_BIN" ] || DOVECOT_BIN=/usr/sbin/dovecot
  DOVECOT_EXE=$(readlink -f "$DOVECOT_BIN")
  local hash
  hash=$(printf '%s' "$DIR" | sha256sum | cut -c1-12)
  INSTANCE_NAME=ferrow-$hash
  # Run by root, the server's processes run as the system users dovecot and dovenull and
  # the mail as nobody. Run by anyone else it is rootless: every process and all mail
  # belong to the running user.
  ROOTLESS=1
  [ "$(id -u)" -ne 0 ] || ROOTLESS=0
  # Unix socket paths are limited to about 100 bytes, so a deep build tree keeps its
  # sockets in a short directory of its own instead.
  BASE_DIR=$DIR/run
  if [ ${#BASE_DIR} -gt 60 ]; then
    if [ "$ROOTLESS" -eq 1 ]; then
      BASE_DIR=/tmp/ferrow-dovecot-$(id -u)-$hash
    else
      BASE_DIR=/run/ferrow-dovecot-$hash
    fi
  fi
  # As root, the server's unprivileged users read the passwd-files, the maildirs and the
  # sockets. When DIR lies below a directory that others cannot search (a clone in a
  # private temporary directory, say), those three live in a directory of their own under
  # /tmp.
  if [ "$ROOTLESS" -eq 0 ] && ! dovecot_others_can_reach "$DIR"; then
    local shared=/tmp/ferrow-dovecot-$hash
    USERS_DIR=$shared/users
    MAIL_ROOT=$shared/mail
    BASE_DIR=$shared/run
  fi
}

# Makes the directory $1 for this user's own use where others may make names too (under
# /tmp): it must be a real directory owned by the running user, not a name someone else
# made first.
dovecot_private_dir() {
  local d=$1
  mkdir -m 0700 -- "$d" 2>/dev/null || true
  if [ -L "$d" ] || [ ! -d "$d" ] || [ "$(stat -c %u -- "$d")" != "$(id -u)" ]; then
    dovecot_die "$d is not a directory of $(id -un); remove it or choose another instance directory"
  fi
}

# The first directory from / down to $2 that user $1 cannot search, or nothing.
dovecot_unsearchable_for() {
  local user=$1 d=$2 parts=() p
  while [ "$d" != / ] && [ -n "$d" ]; do
    parts=("$d" "${parts[@]}")
    d=$(dirname "$d")
  done
  for p in "${parts[@]}"; do
    [ -d "$p" ] || return 0
    if ! setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups test -x "$p" 2>/dev/null; then
      echo "$p"
      return 0
    fi
  done
}

# True when every existing directory from / down to $1 can be searched by other users.
dovecot_others_can_reach() {
  local d=$1
  while [ "$d" != / ] && [ -n "$d" ]; do
    if [ -d "$d" ] && [ "$(( 0$(stat -c %a "$d") & 1 ))" -eq 0 ]; then
      return 1
    fi
    d=$(dirname "$d")
  done
  return 0
}

# True when $1 is a running master process of this instance: the server binary started
# with this instance's configuration file.
dovecot_is_ours() {
  local pid=$1 exe
  [ -r "/proc/$pid/cmdline" ] || return 1
  exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || return 1
  [ "$exe" = "$DOVECOT_EXE" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "$CONFIG"
}

# The PIDs of this instance's master processes: the one in its PID file, and any other
# started with the same configuration file (left behind when the directory was removed
# while it ran).
dovecot_masters() {
  local pid
  if [ -r "$BASE_DIR/master.pid" ]; then
    pid=$(head -n1 "$BASE_DIR/master.pid" 2>/dev/null || true)
    case "$pid" in
      '' | *[!0-9]*) ;;
      *) if dovecot_is_ours "$pid"; then echo "$pid"; fi ;;
    esac
  fi
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    if dovecot_is_ours "$pid"; then echo "$pid"; fi
  done | sort -u
}

# The direct children of the processes given.
dovecot_children() {
  local parent
  for parent in "$@"; do
    ps -o pid= --ppid "$parent" 2>/dev/null | tr -d ' ' || true
  done
}

# True while any of the PIDs given runs. A process that has ended counts as gone even
# before its parent (here often the init process, which may be slow) has reaped it.
dovecot_any_alive() {
  local pid stat
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || continue
    stat=${stat##*) }
    [ "${stat%% *}" = Z ] || return 0
  done
  return 1
}

# Stops every master of this instance by PID and waits, bounded, until it and its
# children are gone; what does not end on the polite signal is killed.
dovecot_stop_instance() {
  local masters children all i pid
  masters=$(dovecot_masters)
  if [ -n "$masters" ]; then
    # shellcheck disable=SC2086
    children=$(dovecot_children $masters)
    all="$masters $children"
    # shellcheck disable=SC2086
    kill -TERM $masters 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      # shellcheck disable=SC2086
      dovecot_any_alive $all || break
      sleep 0.05
    done
    for pid in $all; do
      if dovecot_any_alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
    done
    for ((i = 0; i < 40; i++)); do
      # shellcheck disable=SC2086
      dovecot_any_alive $all || break
      sleep 0.05
    done
    # shellcheck disable=SC2086
    if dovecot_any_alive $all; then
      dovecot_die "processes of the instance in $DIR did not end: $all"
    fi
  fi
  rm -rf -- "$BASE_DIR"
  rm -f -- "$ENV_FILE"
}

# Reads the env file that start wrote.
dovecot_load_env() {
  [ -r "$ENV_FILE" ] || dovecot_die "no running instance in $DIR (run scripts/dovecot/start $DIR)"
  # shellcheck disable=SC1090
  . "$ENV_FILE"
}
