// slhost-udp-sink: a loopback UDP receiver for the demonstration's remote
// rule. Binds 127.0.0.1 on a free port (or the one given), writes the port
// to PORTFILE once bound, and appends every datagram as one line to OUTFILE
// until it is signalled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORTFILE OUTFILE\n", argv[0]);
        return 2;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        perror("slhost-udp-sink");
        return 1;
    }
    FILE *out = fopen(argv[2], "a");
    if (out == nullptr) {
        perror(argv[2]);
        return 1;
    }
    // Written after binding, through a rename, so a reader never sees half a port.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE *port = fopen(tmp.c_str(), "w");
    if (port == nullptr || fprintf(port, "%u\n", ntohs(addr.sin_port)) < 0 || fclose(port) != 0 ||
        rename(tmp.c_str(), argv[1]) != 0) {
        perror(argv[1]);
        return 1;
    }
    char buf[65536];
    for (;;) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got < 0) continue;
        size_t n = static_cast<size_t>(got);
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) --n;
        fwrite(buf, 1, n, out);
        fputc('\n', out);
        fflush(out);
    }
}
