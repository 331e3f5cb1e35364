/*
 * What the reference programs share: the two reply codes they use, and the download
 * both reference clients make over whatever line they opened.
 */
#ifndef QVT_REF_LIST_H
#define QVT_REF_LIST_H

#include <stdio.h>
#include <unistd.h>

enum
{
    ack = 0x06,
    endMarker = 0x00
};

/*
 * Writes each record of 16 characters in one write and blocks until its reply, then the
 * end marker. 0 when the terminal acknowledged every record and took the end marker.
 */
static inline int sendList(int fd, int records, const char *program)
{
    for (int i = 0; i < records; ++i) {
        char record[17];
        const int length = snprintf(record, sizeof record, "REC%013d", i);
        char reply = 0;
        if (write(fd, record, (size_t)length) != length || read(fd, &reply, 1) != 1 ||
            reply != ack) {
            fprintf(stderr, "%s: record %d failed\n", program, i);
            return 1;
        }
    }
    const char end = endMarker;
    return write(fd, &end, 1) == 1 ? 0 : 1;
}

#endif
