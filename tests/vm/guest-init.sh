#!/bin/busybox sh
# The VM test's guest: /init of its initramfs. Mounts what the programs
# need, loads the USB serial drivers, then runs the cases (cases.sh), each
# printing one PASS or FAIL line on the console, and powers the machine off.
# What a case needs of the host (a module or a loopback plug on a line, a
# dump compared) it asks with one "@@host ..." line and the host's one-line
# answer on the console (tests/vm/run.sh).
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /tmp
mount -t devpts devpts /dev/pts
mount -t tmpfs tmp /tmp
# Kernel messages would cut into the console's lines.
echo 1 > /proc/sys/kernel/printk
stty -echo -F /dev/console 2>/dev/null || stty -echo
for module in $(cat /vm/modules.order); do
    insmod "/vm/modules/$module" || echo "@@note insmod $module failed"
done
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
done
echo "@@booted $(cut -d' ' -f1 /proc/uptime)"
# The virtual CPU is never idle (tests/vm/run.sh explains why): a loop of
# the lowest priority takes whatever the cases leave.
sh -c 'while :; do :; done' &
renice -n 19 -p $! > /dev/null
cd /tmp
. /vm/cases.sh
run_cases
echo "@@done"
sync
poweroff -f
