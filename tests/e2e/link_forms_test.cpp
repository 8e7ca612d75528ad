// The link settings' stream forms, each carrying a short conversation.
#include "netside.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace netside;

namespace {

void converse(Link &link, Process &p) {
    link.send_command(0);
    EXPECT_EQ(link.recv_int32(), 0);
    link.send_command(24);
    EXPECT_EQ(link.recv_int32(), 0);
    Exit e = p.wait();
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(e.err, "");
}

Options via(const std::string &setting) {
    Options o;
    o.link = false;
    o.env.push_back({"PRYSSOR_LINK", setting});
    return o;
}

int accept_from(int listener) {
    int fd = accept(listener, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    close(listener);
    return fd;
}

// Connects to a socket file that the server is about to create.
int connect_when_there(const std::string &path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    for (int tries = 0; tries < 2000; tries++) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, (sockaddr *)&a, sizeof a) == 0) return fd;
        close(fd);
        usleep(5000);
    }
    ADD_FAILURE() << "the server never listened at " << path;
    return -1;
}

}  // namespace

TEST(LinkForms, TcpConnect) {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    socklen_t n = sizeof a;
    getsockname(l, (sockaddr *)&a, &n);
    Process p(HOXTER_PATH, via("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))));
    Link link(accept_from(l));
    converse(link, p);
}

TEST(LinkForms, UnixConnectAndListen) {
    TempDir dir;
    {
        std::string path = dir.file("peer.sock");
        int l = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strcpy(a.sun_path, path.c_str());
        ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof a), 0);
        ASSERT_EQ(listen(l, 1), 0);
        Process p(HOXTER_PATH, via("unix:" + path));
        Link link(accept_from(l));
        converse(link, p);
    }
    {
        std::string path = dir.file("server.sock");
        Process p(HOXTER_PATH, via("unix-listen:" + path));
        Link link(connect_when_there(path));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the socket is the user's alone";
        converse(link, p);
        EXPECT_FALSE(file_exists(path)) << "the socket file is removed at exit";
    }
}

TEST(LinkForms, ListeningServerCanBeInterrupted) {
    TempDir dir;
    std::string path = dir.file("nobody.sock");
    Process p(HOXTER_PATH, via("unix-listen:" + path));
    for (int tries = 0; tries < 2000 && !file_exists(path); tries++) usleep(5000);
    ASSERT_TRUE(file_exists(path));
    p.signal(SIGINT);  // nobody ever connects
    Exit e = p.wait();
    EXPECT_EQ(e.code, 42);
    EXPECT_EQ(e.err, "Server terminated: aborted by user\n");
    EXPECT_FALSE(file_exists(path));
}
