/*
 * The reference terminal: the least a QVT terminal can do in a download, in plain C.
 * Opens a pseudo-terminal, prints its slave's path on a line of its own, then takes
 * every read as one record and answers it ACK, until a read that ends in the end marker
 * (NUL). Prints the records taken and the microseconds from the first record to the end
 * marker, and how many each took:
 *
 *   records 2400 us 98765 per-record 41.2
 *
 * qvt_ref_device
 */
#define _XOPEN_SOURCE 600
#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "qvt_ref_list.h"

static double nowUs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

int main(void)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("qvt_ref_device: no pseudo-terminal");
        return 1;
    }
    const char *slave = ptsname(master);
    /* Raw on the line: what is written arrives as it was written. */
    const int line = open(slave, O_RDWR | O_NOCTTY);
    struct termios settings;
    if (line < 0 || tcgetattr(line, &settings) != 0) {
        perror("qvt_ref_device: no line");
        return 1;
    }
    cfmakeraw(&settings);
    tcsetattr(line, TCSANOW, &settings);
    printf("%s\n", slave);
    fflush(stdout);

    long records = 0;
    double first = 0;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            continue; /* nobody has the line open yet */
        if (buffer[n - 1] == endMarker)
            break;
        if (records == 0)
            first = nowUs();
        ++records;
        const char reply = ack;
        if (write(master, &reply, 1) != 1) {
            perror("qvt_ref_device: write");
            return 1;
        }
    }
    const double us = nowUs() - first;
    printf("records %ld us %.0f per-record %.2f\n", records, us, records ? us / (double)records : 0.0);
    close(line);
    close(master);
    return 0;
}
