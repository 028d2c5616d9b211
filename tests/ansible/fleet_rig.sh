# shellcheck shell=bash
# A fleet on this machine, for the fleet test and benchmark (sourced, as root):
# sshd servers of their own on 127.0.0.1, with a host key and a client key made in
# the rig's folder; one local user per host, so that each host's journals, state and
# rights are its own; optionally a host that is root in a private mount namespace
# whose /usr, /etc and /var are overlays, so that a package can be installed there for
# real while the machine stays as it was. Nothing of the machine's own ssh set-up is
# read or changed; the users and servers go when rig_stop runs.
#
#   rig_start WORK            keys, the users' sshd, ansible.cfg and environment in WORK
#   rig_user NAME             a fresh local user NAME (its home below /home)
#   rig_namespace_sshd        the root host's sshd, in the private mount namespace
#   rig_free_port             a port nothing listens on now
#   rig_closed_port           a port held bound without listening: connections to it
#                             are refused for as long as the rig runs
#   rig_stop                  stops the servers and removes the users

rig_users=()
rig_pids=()

rig_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rig_closed_port() {
  local fifo=$rig_work/closed-port
  mkfifo "$fifo"
  python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
while True:
    time.sleep(3600)' >"$fifo" &
  rig_pids+=("$!")
  # shellcheck disable=SC2034 # the port, for the scripts that source this
  read -r rig_closed <"$fifo"
  rm -f "$fifo"
}

# The sshd configuration for one server on PORT: keys from the rig's folder only; no
# PAM (and so no password), no StrictModes (the rig's folder is below /tmp); room for
# many hosts connecting at once.
rig_sshd_config() {
  local port=$1 users=$2
  cat <<EOF
ListenAddress 127.0.0.1:$port
HostKey $rig_work/ssh/host_key
PidFile none
AuthorizedKeysFile $rig_work/ssh/authorized_keys
AllowUsers $users
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
MaxStartups 200
MaxSessions 200
PrintMotd no
PrintLastLog no
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
}

rig_start() {
  rig_work=$1
  mkdir -p "$rig_work/ssh" "$rig_work/cp" "$rig_work/ansible-home" "$rig_work/ansible-local"
  chmod 0755 "$rig_work"
  ssh-keygen -q -t ed25519 -N '' -C kovrin-fleet-host -f "$rig_work/ssh/host_key"
  ssh-keygen -q -t ed25519 -N '' -C kovrin-fleet-client -f "$rig_work/ssh/client_key"
  cp "$rig_work/ssh/client_key.pub" "$rig_work/ssh/authorized_keys"
  chmod 0644 "$rig_work/ssh/authorized_keys"
  # sshd's privilege separation folder, which its own service makes at start.
  mkdir -p /run/sshd
  rig_port=$(rig_free_port)
  cat >"$rig_work/ansible.cfg" <<EOF
[defaults]
inventory = $rig_work/inventory.yml
forks = 12
host_key_checking = true
interpreter_python = /usr/bin/python3
retry_files_enabled = false
local_tmp = $rig_work/ansible-local

[ssh_connection]
pipelining = true
control_path_dir = $rig_work/cp
ssh_args = -o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=$rig_work/ssh/known_hosts -o IdentitiesOnly=yes -o BatchMode=yes -o ConnectTimeout=20
EOF
  export ANSIBLE_CONFIG="$rig_work/ansible.cfg"
  export ANSIBLE_HOME="$rig_work/ansible-home"
  export ANSIBLE_NOCOLOR=1
}

# The users' server starts once every user is made (AllowUsers names them).
rig_user_sshd() {
  rig_sshd_config "$rig_port" "${rig_users[*]}" >"$rig_work/ssh/sshd_config"
  /usr/sbin/sshd -t -f "$rig_work/ssh/sshd_config"
  /usr/sbin/sshd -D -e -f "$rig_work/ssh/sshd_config" 2>>"$rig_work/ssh/sshd.log" &
  rig_pids+=("$!")
  printf '[127.0.0.1]:%s %s\n' "$rig_port" "$(cut -d' ' -f1,2 "$rig_work/ssh/host_key.pub")" >>"$rig_work/ssh/known_hosts"
  rig_wait_port "$rig_port"
}

rig_user() {
  local name=$1
  if id "$name" >/dev/null 2>&1; then userdel -r "$name" >/dev/null 2>&1 || true; fi
  # '*': no password, but not a locked account, which sshd without PAM refuses.
  useradd --create-home --shell /bin/sh --password '*' "$name"
  rig_users+=("$name")
}

# The root host's server: a private mount namespace whose /usr, /etc and /var are
# overlays on the machine's own, upper layers in the rig's folder. A kovrin-cli
# package the machine may have is purged there first, so the role finds none.
rig_namespace_sshd() {
  rig_root_port=$(rig_free_port)
  rig_sshd_config "$rig_root_port" root >"$rig_work/ssh/sshd_root_config"
  local overlay="$rig_work/overlay" folder
  for folder in usr etc var; do mkdir -p "$overlay/$folder/upper" "$overlay/$folder/work"; done
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  unshare --mount --propagation private -- /bin/sh -c '
    set -e
    for folder in usr etc var; do
      mount -t overlay overlay -o "lowerdir=/$folder,upperdir=$1/$folder/upper,workdir=$1/$folder/work" "/$folder"
    done
    if dpkg-query -W -f="\${Status}" kovrin-cli 2>/dev/null | grep -q "ok installed"; then
      dpkg --purge kovrin-cli >/dev/null
    fi
    exec /usr/sbin/sshd -D -e -f "$2"' rig "$overlay" "$rig_work/ssh/sshd_root_config" 2>>"$rig_work/ssh/sshd.log" &
  rig_root_pid=$!
  rig_pids+=("$rig_root_pid")
  printf '[127.0.0.1]:%s %s\n' "$rig_root_port" "$(cut -d' ' -f1,2 "$rig_work/ssh/host_key.pub")" >>"$rig_work/ssh/known_hosts"
  rig_wait_port "$rig_root_port"
}

# Run a command as root in the root host's namespace (to look at what it installed).
rig_in_namespace() {
  nsenter --target "$rig_root_pid" --mount -- "$@"
}

# A server starts in well under a second; on a loaded machine, with the mounts of the
# namespace first, it can take many: a minute at most.
rig_wait_port() {
  local _
  for _ in $(seq 1 600); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "fleet rig: nothing listens on port $1; sshd said:" >&2
  cat "$rig_work/ssh/sshd.log" >&2
  return 1
}

# Runs from an EXIT trap, under set -e: nothing here may stop it half-way.
rig_stop() {
  local socket pid name _
  # The controller's ssh masters first, so that no session holds a user.
  for socket in "$rig_work"/cp/*; do
    if [[ -S $socket ]]; then ssh -o ControlPath="$socket" -O exit rig >/dev/null 2>&1 || true; fi
  done
  for pid in "${rig_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${rig_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rig_pids=()
  for name in "${rig_users[@]}"; do
    for _ in $(seq 1 50); do
      userdel -r "$name" >/dev/null 2>&1 && break
      sleep 0.2
    done
  done
  rig_users=()
}
