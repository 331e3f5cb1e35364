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

#include "qvt_ref_list.h"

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
    const int failed = sendList(fd, records, "qvt_ref_client");
    close(fd);
    return failed;
}
