/*
 * The reference client over the network: qvt_ref_client's download, to a terminal behind a
 * serial device server in raw TCP mode (ser2net's "tcp" accepter) instead of a device.
 * Writes each record of 16 characters in one write and blocks until its reply, then the
 * end marker. No Telnet: the bytes go as they are.
 *
 * qvt_ref_tcp_client HOST PORT RECORDS
 */
#define _POSIX_C_SOURCE 200112L

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qvt_ref_list.h"

/* A connected TCP socket to host:port, or -1. */
static int connectTo(const char *host, const char *port)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *addresses = NULL;
    const int error = getaddrinfo(host, port, &hints, &addresses);
    if (error != 0) {
        fprintf(stderr, "qvt_ref_tcp_client: %s: %s\n", host, gai_strerror(error));
        return -1;
    }
    int fd = -1;
    for (const struct addrinfo *a = addresses; a != NULL && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        perror("qvt_ref_tcp_client: connect");
        return -1;
    }
    /* Each record goes out at once, as a program waiting for its reply would want. */
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

int main(int argc, char *argv[])
{
    if (argc != 4) {
        fprintf(stderr, "usage: qvt_ref_tcp_client HOST PORT RECORDS\n");
        return 2;
    }
    const int records = atoi(argv[3]);
    const int fd = connectTo(argv[1], argv[2]);
    if (fd < 0)
        return 1;
    const int failed = sendList(fd, records, "qvt_ref_tcp_client");
    close(fd);
    return failed;
}
