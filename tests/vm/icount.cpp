// dwl-vm-icount DEVICE...: the guest's side of the VM test. Prints, for
// each serial device, how many CTS changes its driver has counted
// (TIOCGICOUNT), one number a line; "-" for a device that cannot tell.
// The device is opened without waiting for a carrier and without becoming
// the controlling terminal; nothing is set.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_NOCTTY | O_NONBLOCK);
        struct serial_icounter_struct counts = {};
        if (fd < 0 || ioctl(fd, TIOCGICOUNT, &counts) != 0) {
            printf("-\n");
            status = 1;
        } else {
            printf("%d\n", counts.cts);
        }
        if (fd >= 0) close(fd);
    }
    return status;
}
