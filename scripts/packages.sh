# Sourced by the other scripts: what must be installed, and how.

BUILD_PACKAGES=(g++ cmake ninja-build)
EXAMPLE_PACKAGES=(libstb-dev)
TEST_PACKAGES=("${BUILD_PACKAGES[@]}" "${EXAMPLE_PACKAGES[@]}" googletest libbenchmark-dev pkgconf)
TEST_PACKAGES+=(python-matplotlib-data)  # for a public-domain portrait
TEST_PACKAGES+=(opencl-c-headers ocl-icd-opencl-dev pocl-opencl-icd)
SANITIZER_PACKAGES=(clang lld llvm libclang-rt-dev)

# need_packages NAME...: installs those of the Debian packages that are missing. Where that cannot be
# done it names them and goes on, since the system may have them under other names.
need_packages() {
  if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    echo "Not a Debian system; this needs the equivalents of: $*"
    return
  fi
  local package missing=() as_root=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  if ((EUID != 0)); then
    command -v sudo >/dev/null || { echo "Please install as root: ${missing[*]}"; return; }
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# package_file NAME PATH COPY: gets one file of a package, if possible without all that the package depends on.
package_file() {
  [[ ! -s $3 ]] || return 0
  if [[ ! -f $2 ]]; then
    echo "Fetching $(basename "$2") from $1"
    local folder
    folder=$(mktemp -d)
    (cd "$folder" && apt-get download -qq "$1" && dpkg-deb --fsys-tarfile ./*.deb | tar -xO ".$2") >"$3" 2>/dev/null ||
      rm -f "$3"
    rm -r "$folder"
    [[ ! -s $3 ]] || return 0
    need_packages "$1"
  fi
  cp "$2" "$3"
}
