#!/usr/bin/env bash
# The kernel test stage: boots Debian's own kernel in QEMU and runs the checks
# of tests/kernel/checks inside it, against the real ALSA sequencer,
# snd-virmidi, the 8250 UART and real port I/O.
#
#   tests/kernel/run.sh BUILD_DIR
#
# The kernel package (the one linux-image-amd64 depends on) is downloaded
# with apt-get, unpacked with dpkg -x (never installed) and cached under
# BUILD_DIR/kernel/cache, or KWK_KERNEL_CACHE when set.  The initramfs holds
# busybox-static and the modules of modules.txt; the guest mounts the host's
# root read-only over 9p, chroots into it and runs the build tree as it is.
#
# Environment: KWK_ONLY (extended regular expression: run only the checks
# whose names match), KWK_CHECK_TIMEOUT (seconds for one check, default 150),
# KWK_TIMEOUT (seconds for the whole guest, default 900), KWK_KERNEL_CACHE,
# KWK_SERIAL_SYSEX_BYTES (the size of the messages 62-record-serial asks for).
#
# Exit status 0 when every check passed.  A missing piece (tool, package,
# module, build output) fails the stage and is named; nothing is skipped.
set -euo pipefail

stage_start=$(date +%s)
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)

fail() {
    echo "kernel stage: $*" >&2
    exit 1
}

for path in "$source_dir" "$build_dir"; do
    case "$path" in *[[:space:]]* | *,*) fail "the path $path holds a space or comma; the guest cannot be told it" ;; esac
done

# --- the tools ---------------------------------------------------------------
need() { command -v "$1" >/dev/null 2>&1 || fail "$1 is missing (scripts/setup.sh installs $2)"; }
need qemu-system-x86_64 qemu-system-x86
need cpio cpio
need apt-get apt
need dpkg-deb dpkg
need python3 python3
busybox=/bin/busybox
[ -x "$busybox" ] || fail "$busybox is missing (scripts/setup.sh installs busybox-static)"
case "$(ldd "$busybox" 2>&1)" in
    *'not a dynamic executable'*) ;;
    *) fail "$busybox is not statically linked (scripts/setup.sh installs busybox-static)" ;;
esac
[ -x "$build_dir/bin/kwhost" ] || fail "$build_dir/bin/kwhost is not built"

# --- the kernel --------------------------------------------------------------
cache=${KWK_KERNEL_CACHE:-$build_dir/kernel/cache}
mkdir -p "$cache"
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}') || true
if [ -z "$package" ]; then
    # No package lists: an unpacked kernel from an earlier run still serves.
    package=$(cd "$cache" && ls -d linux-image-*/ 2>/dev/null | head -n 1 | tr -d /) || true
    [ -n "$package" ] || fail "apt-cache does not know linux-image-amd64 (run apt-get update) and no kernel is cached in $cache"
    echo "kernel stage: apt-cache does not know linux-image-amd64; using the cached $package"
fi
kernel_root="$cache/$package"
if [ ! -e "$kernel_root/.complete" ]; then
    echo "kernel stage: downloading $package"
    rm -rf "$kernel_root" "$cache/download"
    mkdir -p "$cache/download"
    (cd "$cache/download" && apt-get download "$package" >/dev/null 2>&1) ||
        (cd "$cache/download" && apt-get download "$package") ||
        fail "apt-get download $package failed"
    deb=$(ls "$cache"/download/*.deb)
    dpkg -x "$deb" "$cache/download/root" || fail "dpkg -x $deb failed"
    mkdir -p "$kernel_root"
    mv "$cache"/download/root/boot/vmlinuz-* "$kernel_root/vmlinuz" || fail "$package holds no /boot/vmlinuz-*"
    mv "$cache"/download/root/lib/modules/*/kernel "$kernel_root/modules" || fail "$package holds no modules"
    rm -rf "$cache/download"
    touch "$kernel_root/.complete"
fi

# --- the initramfs -----------------------------------------------------------
run="$build_dir/kernel/run"
rm -rf "$run"
mkdir -p "$run/initramfs"/{bin,dev,proc,sys,lib/modules}
cp "$busybox" "$run/initramfs/bin/busybox"
cp "$here/guest/init" "$run/initramfs/init"
chmod 755 "$run/initramfs/init"

# Module name (dashes and underscores alike) -> file, for every module there is.
declare -A module_file
while IFS= read -r -d '' f; do
    name=${f##*/}
    name=${name%%.ko*}
    module_file[${name//-/_}]=$f
done < <(find "$kernel_root/modules" -name '*.ko*' -print0)

declare -A loaded
order=()
# Adds a module after everything its depends= string names.
add_module() {
    local key=${1//-/_} params=${2:-} f deps dep
    [ -n "${loaded[$key]:-}" ] && return 0
    f=${module_file[$key]:-}
    [ -n "$f" ] || fail "the kernel has no module $1 (named in tests/kernel/modules.txt or needed by one named there)"
    loaded[$key]=1
    case "$f" in
        *.ko) cp "$f" "$run/initramfs/lib/modules/$key.ko" ;;
        *.ko.xz) need xz xz-utils && xz -dc "$f" >"$run/initramfs/lib/modules/$key.ko" ;;
        *.ko.zst) need zstd zstd && zstd -qdc "$f" >"$run/initramfs/lib/modules/$key.ko" ;;
        *) fail "cannot unpack the module $f" ;;
    esac
    deps=$(tr '\0' '\n' <"$run/initramfs/lib/modules/$key.ko" | sed -n 's/^depends=//p' | head -n 1)
    for dep in ${deps//,/ }; do add_module "$dep"; done
    order+=("$key.ko $params")
}
while read -r name params; do
    case "$name" in '' | '#'*) continue ;; esac
    add_module "$name" "$params"
done <"$here/modules.txt"
printf '%s\n' "${order[@]}" >"$run/initramfs/lib/modules/load-order"
(cd "$run/initramfs" && find . | cpio -o -H newc --quiet | gzip -1 >"$run/initramfs.cpio.gz")

# --- the guest's settings ----------------------------------------------------
serial_capture="$run/ttyS1.out"
: >"$serial_capture"
cat >"$run/guest.env" <<EOF
KWK_BUILD='$build_dir'
KWK_SOURCE='$source_dir'
KWK_SERIAL=/dev/ttyS1
KWK_SERIAL_CAPTURE='$serial_capture'
KWK_ONLY='${KWK_ONLY:-}'
KWK_CHECK_TIMEOUT='${KWK_CHECK_TIMEOUT:-150}'
KWK_SERIAL_SYSEX_BYTES='${KWK_SERIAL_SYSEX_BYTES:-}'
EOF

# --- the far end of the recording UART --------------------------------------
# A PCI 16550 in the guest whose character device is a Unix socket: the host's
# serial_feeder.py sends what a check asks for through it (see its comment).
uart_socket="$run/uart.sock"
python3 "$here/serial_feeder.py" "$uart_socket" 2>"$run/feeder.log" &
feeder=$!
trap 'kill "$feeder" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -S "$uart_socket" ] && break
    sleep 0.1
done
[ -S "$uart_socket" ] || fail "tests/kernel/serial_feeder.py did not listen on $uart_socket"

# --- boot --------------------------------------------------------------------
log="$run/console.log"
echo "kernel stage: booting $package (modules: ${order[*]%% *})"
echo "kernel stage: console log $log"
start=$(date +%s)
set +e
echo "kernel stage: initramfs ready after $(($(date +%s) - stage_start)) s"
timeout -k 10 "${KWK_TIMEOUT:-900}" qemu-system-x86_64 \
    -machine pc -cpu max -m 1024 -smp 1 -no-reboot \
    -display none -monitor none -nodefaults -vga none \
    -serial stdio -serial "file:$serial_capture" \
    -chardev "socket,id=uart,path=$uart_socket" -device pci-serial,chardev=uart \
    -kernel "$kernel_root/vmlinuz" -initrd "$run/initramfs.cpio.gz" \
    -append "console=ttyS0 quiet panic=-1 kwk.env=$run/guest.env" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    </dev/null 2>&1 | tr -d '\r' | tee "$log"
qemu_rc=${PIPESTATUS[0]}
set -e
took=$(($(date +%s) - start))

[ "$qemu_rc" -eq 124 ] && fail "the guest did not finish within ${KWK_TIMEOUT:-900} s"
result=$(sed -n 's/^KWK-RESULT: //p' "$log" | tail -n 1)
case "$result" in
    pass) echo "kernel stage: passed in $took s" ;;
    fail) fail "failed in $took s" ;;
    *) fail "the guest stopped without a result (qemu exit status $qemu_rc, $took s)" ;;
esac
