# A normal user for the installed tests: autopkgtest's own, or one made
# here.  Sourced; sets $user and $home, and as_learner DIR COMMAND... runs
# the command as that user in that folder.
user=${AUTOPKGTEST_NORMAL_USER:-}
if [ -z "$user" ]; then
  user=heapdemo-learner
  id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user"
fi
home=$(getent passwd "$user" | cut -d: -f6)

as_learner() {
  dir=$1
  shift
  runuser -u "$user" -- sh -c 'cd "$1" && shift && exec "$@"' sh "$dir" "$@"
}
