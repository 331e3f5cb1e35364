/*
 * The reference client: the least a program can do to download a list, in plain C.
 * Writes each record of 16 characters and blocks until its reply, then the end marker.
 *
 * qvt_ref_client SLAVE RECORDS
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

enum { ack = 0x06, endMarker = 0x00 };

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: qvt_ref_client SLAVE RECORDS\n");
        return 2;
    }
    const int records = atoi(argv[2]);
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    struct termios settings;
    if (fd < 0 || tcgetattr(fd, &settings) != 0) {
        perror("qvt_ref_client: open");
        return 1;
    }
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
    for (int i = 0; i < records; ++i) {
        char record[17];
        const int length = snprintf(record, sizeof record, "REC%013d", i);
        char reply = 0;
        if (write(fd, record, (size_t)length) != length || read(fd, &reply, 1) != 1 ||
            reply != ack) {
            fprintf(stderr, "qvt_ref_client: record %d failed\n", i);
            return 1;
        }
    }
    const char end = endMarker;
    if (write(fd, &end, 1) != 1)
        return 1;
    close(fd);
    return 0;
}
