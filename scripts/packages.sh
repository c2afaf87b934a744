# Shared by the project's scripts: installs the Debian packages given, only those missing.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the program needs (libpcsclite for PC/SC readers, Qt Linguist's lrelease for its
# translations), and what it loads when it runs: the register's SQL drivers and Qt's own texts in
# Russian.
BUILD_PACKAGES=(g++ make cmake pkg-config libgl-dev qt6-base-dev qt6-base-dev-tools
    qt6-serialport-dev qt6-qpa-plugins qt6-l10n-tools fonts-dejavu-core fonts-dejavu-extra
    libqt6sql6-sqlite libqt6sql6-psql qt6-translations-l10n libpcsclite-dev)
# What the tests and benchmarks add; the register's tests start a PostgreSQL server of their own,
# with certificates that openssl makes for its TLS, the PC/SC tests a pcscd of their own with the
# virtual reader driver vpcd.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth postgresql openssl pcscd
    vsmartcard-vpcd pcsc-tools)
# What the Debian package adds: dpkg-shlibdeps finds the libraries' packages, file tells it the
# programs.
PACKAGE_PACKAGES=(dpkg-dev file)
