// The dev: form: a character device, such as a serial line to the adapter.
// A terminal line is made raw at the speed asked for, and its modes as found
// are put back at exit.
#include "host/link/link_backends.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static int device_fd = -1;
static termios device_modes;  // the line's modes as found, put back at exit

static void restore_device() {
    if (device_fd >= 0) tcsetattr(device_fd, TCSANOW, &device_modes);
}

// A terminal line carries the link's bytes as they are: raw, no modem
// control, at the speed asked for.
static bool make_raw(int fd, termios t, const link_setting &s, char *why, int size) {
    device_modes = t;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (s.speed != 0) {
        cfsetispeed(&t, (speed_t)s.speed_code);
        cfsetospeed(&t, (speed_t)s.speed_code);
    }
    if (tcsetattr(fd, TCSANOW, &t) != 0) return link_fail_errno(why, size, "cannot set the line's modes");
    termios now;
    if (s.speed != 0 && (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != (speed_t)s.speed_code)) {
        tcsetattr(fd, TCSANOW, &device_modes);
        return link_fail(why, size, "the device does not take that speed");
    }
    device_fd = fd;
    atexit(restore_device);
    return true;
}

bool link_device_open(const link_setting &s, link_stream *out, char *why, int size) {
    // Non-blocking, so that a serial line without carrier does not hold the open.
    int fd = open(s.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return link_fail_errno(why, size, "cannot open device");
    struct stat st;
    termios t;
    bool ok;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        ok = link_fail(why, size, "not a character device");
    else if (tcgetattr(fd, &t) == 0)
        ok = make_raw(fd, t, s, why, size);
    else
        ok = s.speed == 0 || link_fail(why, size, "a speed is given but the device is not a terminal");
    if (!ok) {
        close(fd);
        return false;
    }
    out->in_fd = out->out_fd = fd;
    return true;
}

