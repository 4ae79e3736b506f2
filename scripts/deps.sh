#!/usr/bin/env bash
# Installs what Molvek needs to build and test on Debian 12; `deps.sh program` only what the
# program needs to build and run. Idempotent: when every package is present it only checks and
# returns. Needs root (or sudo) for apt.
set -euo pipefail

# Each package, with why we need it: first what the program needs to build and run (`make run`
# installs these alone), then what the tests, benchmarks and fuzz targets add.
program_packages=(
  build-essential          # g++ 12, make
  cmake                    # the build
  ninja-build              # the build's generator
  ccache                   # faster rebuilds when present
  pkg-config               # finds GTK, WebKitGTK, libcurl, libpsl
  git                      # git status of collection folders, and the build itself
  libcurl4-openssl-dev     # HTTP/1.1, HTTP/2, proxies, TLS (OpenSSL build)
  libssl-dev               # TLS details, X.509, PKCS#12, SHA-256, random
  libboost1.81-dev         # Asio with cancellation slots and channels; Beast
  nlohmann-json3-dev       # JSON
  libtomlplusplus-dev      # TOML of collection folders
  libicu-dev               # Unicode lower case and letter classes of collection file names
  libyaml-cpp-dev          # YAML of OpenAPI documents
  libre2-dev               # linear-time regular expressions
  libpcre2-dev             # Unicode \b, \w, \d, \s of the crash report scrubber (RE2 has them for ASCII only)
  libpsl-dev               # public-suffix checks of cookie domains
  libbrotli-dev            # compressed asset table
  libgtk-3-dev             # window, dialogs, clipboard
  libwebkit2gtk-4.1-dev    # the web view
  libnghttp2-dev           # HTTP/2 framing of gRPC calls, driven over our own TCP/TLS stream
  libprotobuf-dev          # descriptors, dynamic messages and the JSON mapping of gRPC messages
  libprotoc-dev            # .proto compiling at run time (compiler::Importer and its source trees)
  protobuf-compiler        # compiles the server-reflection protos at build time
  grpc-proto               # the server-reflection .proto files (v1 and v1alpha)
)
test_packages=(
  clang                    # the fuzz targets (libFuzzer and the sanitizers)
  libclang-rt-dev          # libFuzzer's and the sanitizers' runtimes
  libgtest-dev             # C++ tests
  libgmock-dev             # C++ test doubles
  valgrind                 # the collection runs of app_test checked for memory faults
  libbenchmark-dev         # benchmarks in bench/
  openssl                  # test CA and s_server peers
  python3                  # tomllib check of written TOML
  xvfb                     # end-to-end tests in a real window
  xauth                    # xvfb-run
  dbus                     # dbus-run-session for the single-instance bus
  webkit2gtk-driver        # WebKitWebDriver for end-to-end tests
  chromium                 # a browser calling the mock server from a page of another origin
  hey                      # HTTP load for the mock server benchmark
  nginx-light              # static-file server peer of the load-test runs and benchmark
  wrk                      # reference HTTP load generator of the load-test benchmark
  tinyproxy                # HTTP proxy peer
  microsocks               # SOCKS5 proxy peer
  minisign                 # signs test updates for the update signature check
  python3-requests         # runs the generated Python code samples against a local echo peer
  golang-go                # runs the generated Go code samples (63 MB download, about 30 s to install)
  default-jdk-headless     # compiles and runs the generated Java code samples (about 200 MB, 40-60 s to install)
  python3-websockets       # second WebSocket server peer of the session tests
  libxml2-utils            # xmllint: run reports checked against a JUnit XML schema
  python3-grpcio           # gRPC peer whose reflection answers v1alpha only
  python3-h2               # crafted HTTP/2 peer for gRPC edge cases (trailers-only, resets, late replies)
)
if [ "${1:-all}" = program ]; then
  packages=("${program_packages[@]}")
else
  packages=("${program_packages[@]}" "${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another build that bundles npm; ask for Debian's only when absent.
command -v node >/dev/null || missing+=(nodejs)   # front-end build and test peers
command -v npm >/dev/null || missing+=(npm)       # front-end packages
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
