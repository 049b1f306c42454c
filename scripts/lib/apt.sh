# Sourced by the scripts that install Debian packages (never run by itself): installs what is missing.
# apt-get runs through sudo unless this is root, and refreshes the package lists once per script.
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
apt_updated=0

# Refreshes the package lists, the first time it is called.
apt_update() {
  [ "$apt_updated" -eq 1 ] || "${sudo_cmd[@]}" apt-get update -qq
  apt_updated=1
}

# Succeeds when the Debian package $1 is installed.
apt_installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

# Installs those of the packages named that are not installed yet, and says which.
apt_install() {
  local missing=() package
  for package in "$@"; do
    apt_installed "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "$(basename "$0" .sh): installing ${missing[*]}"
  apt_update
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
