#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// "PATH: what: the system's error".
[[noreturn]] void save_error(const std::string &path, const std::string &what)
{
    throw FileError(path + ": " + what + ": " + strerror(errno));
}

// A descriptor closed when it goes out of scope, unless closed before.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }

    int close()
    {
        int status = ::close(fd);
        fd = -1;
        return status;
    }

    int fd;
};

// What the new file takes from the file a save replaces: its permission
// bits, owner and group, as an editor keeps them; a new file gets the
// permission bits the umask leaves and belongs to whoever saves it (-1:
// fchown leaves that as it is). Set-user-ID, set-group-ID and sticky bits
// are not carried over. Anything but a regular file is refused: renaming
// over a symbolic link would replace the link, not what it names.
struct Kept {
    mode_t mode;
    uid_t owner = uid_t(-1);
    gid_t group = gid_t(-1);
};

Kept kept_of(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw FileError(path + ": " + strerror(EISDIR));
        if (S_ISLNK(st.st_mode))
            throw FileError(path + ": a symbolic link, not a regular file");
        if (!S_ISREG(st.st_mode))
            throw FileError(path + ": a device, FIFO or socket, not a regular file");
        return {st.st_mode & 0777, st.st_uid, st.st_gid};
    }
    if (errno != ENOENT)
        throw FileError(system_error(path));
    mode_t mask = umask(0);
    umask(mask);
    return {0666 & ~mask};
}

// Owner and group as kept: only root may give a file away, and a user may
// give it only a group of their own. Where even the group is refused, the
// new file belongs to whoever saves it.
void set_owner(const std::string &path, int fd, const Kept &kept)
{
    if (fchown(fd, kept.owner, kept.group) == 0 || fchown(fd, uid_t(-1), kept.group) == 0 ||
        errno == EPERM)
        return;
    save_error(path, "cannot set the new file's owner");
}

// From the creation of the new file until it is renamed over FILE or
// removed, signals that would end the program (Ctrl-C, kill, a closed
// terminal) wait, and take effect after: an interrupted save leaves FILE
// old or new and no third file beside it. SIGKILL cannot wait.
class SignalHold {
public:
    SignalHold()
    {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
    }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;
    ~SignalHold() { sigprocmask(SIG_SETMASK, &before, nullptr); }

private:
    sigset_t before;
};

std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, std::max<size_t>(slash, 1));
}

// The template of the new file beside path: FILE's name and six unique
// characters, the name cut short where the folder's file system takes no
// longer one, so that it fits wherever FILE fits.
std::string temporary_template(const std::string &path, int dir)
{
    const std::string unique = ".XXXXXX";  // what mkstemp fills in
    size_t name_start = path.find_last_of('/') + 1;  // 0 without a slash
    long name_max = fpathconf(dir, _PC_NAME_MAX);
    size_t name_length = path.size() - name_start;
    if (name_max > 0 && name_length + unique.size() > size_t(name_max))
        name_length = std::max(size_t(name_max), unique.size() + 1) - unique.size();
    return path.substr(0, name_start + name_length) + unique;
}

// The folder path lies in, opened: a folder that cannot be opened, or may
// not be written, stops the save before anything is written; the rename is
// flushed through the descriptor. Returns what the new file keeps.
Kept prepare(const std::string &path, const std::string &folder, Descriptor &dir)
{
    Kept kept = kept_of(path);
    dir.fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        save_error(path, folder);
    if (faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        save_error(path, "cannot create a file in " + folder);
    return kept;
}

// All of text, through short writes and interrupted ones.
bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno != EINTR)
            return false;
        done += size_t(std::max<ssize_t>(n, 0));
    }
    return true;
}

}  // namespace

void check_replaceable(const std::string &path)
{
    Descriptor dir(-1);
    prepare(path, folder_of(path), dir);
}

void replace_file(const std::string &path, const std::string &text)
{
    std::string folder = folder_of(path);
    Descriptor dir(-1);
    Kept kept = prepare(path, folder, dir);
    std::string tmp = temporary_template(path, dir.fd);
    SignalHold hold;
    Descriptor file(mkstemp(tmp.data()));
    if (file.fd < 0 && errno == ENOENT)
        // What a file system that makes no files (proc) answers for a
        // folder that exists.
        throw FileError(path + ": cannot create a file in " + folder +
                               ": its file system makes no new files");
    if (file.fd < 0)
        save_error(path, "cannot create a file in " + folder);
    try {
        set_owner(path, file.fd, kept);
        if (fchmod(file.fd, kept.mode) != 0)
            save_error(path, "cannot set the new file's permissions");
        if (!write_all(file.fd, text))
            save_error(path, "cannot write the new file");
        // Flushed before the rename: a file renamed into place before its
        // data reached the disk can be found empty after a crash.
        if (fsync(file.fd) != 0 || file.close() != 0)
            save_error(path, "cannot write the new file to disk");
        if (rename(tmp.c_str(), path.c_str()) != 0)
            save_error(path, "cannot rename the new file over it");
    } catch (const FileError &) {
        unlink(tmp.c_str());
        throw;
    }
    // EINVAL: a file system with nothing to flush for a folder.
    if (fsync(dir.fd) != 0 && errno != EINVAL)
        save_error(path, "saved, but " + folder + " cannot be flushed to disk");
}
