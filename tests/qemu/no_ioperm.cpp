// Inside a QEMU guest: runs a program as on a kernel built without
// ioperm, where the call answers ENOSYS even to root, and watches how it
// writes to stderr.
//
//   zobrix-no-ioperm PROGRAM [ARG...]
//
// A seccomp filter makes ioperm and iopl fail with ENOSYS before the kernel
// looks at them. PROGRAM's stdout is ours; its stderr is a socket that
// keeps the bounds of each write, and every write comes out on our stderr
// as it was made. A write that does not end a line, one that another
// program's message could tear in two, is named on a line of its own.
// Exit status PROGRAM's, or 3 after a write that did not end a line.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

const unsigned TORN = 3;

// ioperm and iopl answer ENOSYS; any other call, and any call of another
// architecture, runs.
void WithoutIoperm()
{
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioperm, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_iopl, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("zobrix-no-ioperm: seccomp");
        _exit(2);
    }
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        fprintf(stderr, "usage: zobrix-no-ioperm PROGRAM [ARG...]\n");
        return 2;
    }
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets) != 0) {
        perror("zobrix-no-ioperm: socketpair");
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        dup2(sockets[1], 2);
        close(sockets[0]);
        close(sockets[1]);
        WithoutIoperm();
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(sockets[1]);
    bool torn = false;
    static char write_made[1 << 16];
    for (ssize_t n; (n = recv(sockets[0], write_made, sizeof write_made, 0)) > 0;) {
        fwrite(write_made, 1, size_t(n), stderr);
        if (write_made[n - 1] != '\n') {
            fprintf(stderr, "\nzobrix-no-ioperm: a write that does not end a line\n");
            torn = true;
        }
    }
    int status;
    waitpid(child, &status, 0);
    if (torn)
        return TORN;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
