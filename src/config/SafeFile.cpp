#include "SafeFile.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace ruzor {

namespace {

// Why a file is not written, in the program's language.
class FileWriting
{
    Q_DECLARE_TR_FUNCTIONS(FileWriting)
};

std::string SystemReason(int error)
{
    return std::system_category().message(error);
}

std::string NotRegular(mode_t mode)
{
    QString reason;
    if (S_ISLNK(mode))
        reason = FileWriting::tr("it is a symbolic link, not a regular file; it is left as it is");
    else if (S_ISDIR(mode))
        reason = FileWriting::tr("it is a folder, not a regular file; it is left as it is");
    else if (S_ISFIFO(mode))
        reason = FileWriting::tr("it is a named pipe, not a regular file; it is left as it is");
    else if (S_ISSOCK(mode))
        reason = FileWriting::tr("it is a socket, not a regular file; it is left as it is");
    else
        reason = FileWriting::tr("it is a device, not a regular file; it is left as it is");
    return reason.toStdString();
}

// What stands at a path, looked at without following a symbolic link: nothing, or a regular file
// and its mode; anything else is a problem.
struct Standing
{
    std::string Problem;
    std::optional<mode_t> RegularMode;
};

Standing WhatStands(const std::string &path)
{
    struct stat found
    { };
    if (lstat(path.c_str(), &found) != 0)
        return {errno == ENOENT ? std::string() : SystemReason(errno), std::nullopt};
    if (!S_ISREG(found.st_mode))
        return {NotRegular(found.st_mode), std::nullopt};
    return {{}, found.st_mode};
}

// The folder a path's file is in.
std::string FolderOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts a folder's entries on the disk, the new name of a file replaced among them.
std::string SyncFolder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return SystemReason(errno);
    const int synced = fsync(fd);
    const int error = errno;
    if (close(fd) != 0 && synced == 0)
        return SystemReason(errno);
    return synced == 0 ? std::string() : SystemReason(error);
}

} // namespace

TSafeFile::~TSafeFile()
{
    Discard();
}

std::string TSafeFile::OpenToAppend(const std::string &path)
{
    Discard();
    // Looked at first, so that a device or a named pipe there is never opened.
    const Standing standing = WhatStands(path);
    if (!standing.Problem.empty())
        return standing.Problem;
    // Something put there since is still refused: O_NOFOLLOW fails on a symbolic link, O_NONBLOCK
    // lets the open of a named pipe return at once (and is nothing to a regular file), O_NOCTTY
    // keeps a terminal from becoming the program's, and the file opened must be a regular one.
    const int fd =
            open(path.c_str(),
                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 S_IRUSR | S_IWUSR);
    if (fd < 0)
        return errno == ELOOP ? NotRegular(S_IFLNK) : SystemReason(errno);
    struct stat opened
    { };
    if (fstat(fd, &opened) != 0) {
        const std::string problem = SystemReason(errno);
        close(fd);
        return problem;
    }
    if (!S_ISREG(opened.st_mode)) {
        close(fd);
        return NotRegular(opened.st_mode);
    }
    Fd = fd;
    Appending = true;
    return {};
}

std::string TSafeFile::OpenToReplace(const std::string &path)
{
    Discard();
    const Standing standing = WhatStands(path);
    if (!standing.Problem.empty())
        return standing.Problem;
    // Beside the file, so that the rename that puts it in place stays in one file system;
    // mkostemp makes it new (O_EXCL) with mode 0600.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return SystemReason(errno);
    Fd = fd;
    Appending = false;
    Path = path;
    Temporary = std::move(temporary);
    return {};
}

std::string TSafeFile::Write(std::string_view bytes)
{
    if (Fd < 0)
        return SystemReason(EBADF);
    struct stat before
    { };
    if (Appending && fstat(Fd, &before) != 0)
        return SystemReason(errno);
    while (!bytes.empty()) {
        const ssize_t written = write(Fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
            continue;
        }
        // A write that takes nothing of a regular file has found no room.
        WriteFailure = SystemReason(written < 0 ? errno : ENOSPC);
        if (Appending && ftruncate(Fd, before.st_size) != 0)
            WriteFailure += FileWriting::tr("; part of what was to be written stays in the file")
                                    .toStdString();
        return WriteFailure;
    }
    return {};
}

std::string TSafeFile::Sync()
{
    if (Fd < 0)
        return SystemReason(EBADF);
    return fsync(Fd) == 0 ? std::string() : SystemReason(errno);
}

std::string TSafeFile::Finish()
{
    std::string problem = WriteFailure.empty() ? Sync() : WriteFailure;
    if (Fd < 0)
        return problem;
    if (problem.empty() && !Appending) {
        const Standing standing = WhatStands(Path);
        problem = standing.Problem;
        const mode_t mode = standing.RegularMode.value_or(S_IRUSR | S_IWUSR) & (S_IRUSR | S_IWUSR);
        if (problem.empty() && fchmod(Fd, mode) != 0)
            problem = SystemReason(errno);
    }
    // The descriptor is gone after close whatever it returns; a failure is the reason the data
    // may not have reached the file.
    const int closed = close(Fd);
    const int closeError = errno;
    Fd = -1;
    if (problem.empty() && closed != 0)
        problem = SystemReason(closeError);
    if (Appending)
        return problem;
    if (problem.empty() && rename(Temporary.c_str(), Path.c_str()) != 0)
        problem = SystemReason(errno);
    if (!problem.empty()) {
        Discard();
        return problem;
    }
    Temporary.clear();
    return SyncFolder(FolderOf(Path));
}

bool TSafeFile::IsEmpty() const
{
    struct stat found
    { };
    return Fd >= 0 && fstat(Fd, &found) == 0 && found.st_size == 0;
}

void TSafeFile::Discard()
{
    if (Fd >= 0)
        close(Fd);
    Fd = -1;
    WriteFailure.clear();
    if (!Temporary.empty())
        unlink(Temporary.c_str());
    Temporary.clear();
}

} // namespace ruzor
