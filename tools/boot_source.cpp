// Where the boot file comes from, seen from pryssor-net: a file it may read
// to compare, or one that only the server may read.
#include "boot_source.h"

#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

std::vector<int> given_descriptors() {
    std::vector<int> fds;
    rlimit r{};
    int limit = getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 65536 ? (int)r.rlim_cur : 65536;
    for (int fd = 3; fd < limit; fd++)
        if (fcntl(fd, F_GETFD) >= 0) fds.push_back(fd);
    return fds;
}

bool boot_file_unread(const std::string &file, UnreadFile *unread) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    unread->kind = S_ISFIFO(st.st_mode) ? "a pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
    unread->dev = st.st_dev;
    unread->ino = st.st_ino;
    return true;
}

// Whether the server opened the file is seen, or known from the bytes that
// came: before its open it holds no such descriptor either.
std::function<bool(bool)> boot_sent_all(netside::Process *server, const UnreadFile &file, std::vector<int> given) {
    auto opened = std::make_shared<bool>(false);
    return [server, file, given, opened](bool bytes_came) {
        bool holds = netside::process_holds_file(server->pid(), file.dev, file.ino, given);
        *opened = *opened || holds || bytes_came;
        return *opened && !holds && netside::process_state(server->pid()) == 'S';
    };
}
