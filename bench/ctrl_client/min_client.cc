// The least a one-shot client can do: bind its own socket, connect to the
// daemon's, send one command, wait for one reply and print it. The yardstick
// for orvctl's one-shot round trip.
#include <cstdio>
#include <cstring>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: orvctl-min-client SOCKET COMMAND\n");
        return 2;
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un own{}, peer{};
    own.sun_family = peer.sun_family = AF_UNIX;
    snprintf(own.sun_path, sizeof own.sun_path, "/tmp/orv_min_%d", static_cast<int>(getpid()));
    strncpy(peer.sun_path, argv[1], sizeof peer.sun_path - 1);
    if (bind(sock, reinterpret_cast<sockaddr *>(&own), sizeof own) != 0)
        return 1;
    int rc = 1;
    if (connect(sock, reinterpret_cast<sockaddr *>(&peer), sizeof peer) == 0 &&
        send(sock, argv[2], strlen(argv[2]), 0) >= 0) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(sock, &rfds);
        timeval tv{2, 0};
        char reply[2048];
        ssize_t n;
        if (select(sock + 1, &rfds, nullptr, nullptr, &tv) == 1 &&
            (n = recv(sock, reply, sizeof reply - 1, 0)) >= 0) {
            reply[n] = '\0';
            fputs(reply, stdout);
            rc = 0;
        }
    }
    unlink(own.sun_path);
    close(sock);
    return rc;
}
