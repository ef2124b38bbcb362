#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::string system_error(const std::string &path)
{
    return path + ": " + strerror(errno);
}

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

// The permission bits of the file a save replaces, or what a new file gets.
// Set-user-ID, set-group-ID and sticky bits are not carried over: the new
// file belongs to whoever saves it. Anything but a regular file is refused:
// renaming over a symbolic link would replace the link, not what it names.
mode_t new_file_mode(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw FileError(path + ": " + strerror(EISDIR));
        if (S_ISLNK(st.st_mode))
            throw FileError(path + ": a symbolic link, not a regular file");
        if (!S_ISREG(st.st_mode))
            throw FileError(path + ": a device, FIFO or socket, not a regular file");
        return st.st_mode & 0777;
    }
    if (errno != ENOENT)
        throw FileError(system_error(path));
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string folder_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return path.substr(0, std::max<size_t>(slash, 1));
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

void replace_file(const std::string &path, const std::string &text)
{
    mode_t mode = new_file_mode(path);
    std::string folder = folder_of(path);
    // Opened first: a folder that cannot be opened stops the save before
    // anything is written, and the rename is flushed through it.
    Descriptor dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        save_error(path, folder);
    std::string tmp = path + ".XXXXXX";
    Descriptor file(mkstemp(tmp.data()));
    if (file.fd < 0 && errno == ENOENT)
        // What a file system that makes no files (proc) answers for a
        // folder that exists.
        throw FileError(path + ": cannot create a file in " + folder +
                               ": its file system makes no new files");
    if (file.fd < 0)
        save_error(path, "cannot create a file in " + folder);
    try {
        if (fchmod(file.fd, mode) != 0)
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
