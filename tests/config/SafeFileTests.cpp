#include "SafeFile.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace ruzor {
namespace {

enum class Writing : std::uint8_t {
    wrAppend,
    wrReplace,
};

std::string Opened(TSafeFile &file, Writing writing, const std::string &path)
{
    return writing == Writing::wrAppend ? file.OpenToAppend(path) : file.OpenToReplace(path);
}

std::string FileText(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// The names in a folder, so that a test sees a temporary file left behind.
QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(
            QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

struct stat Looked(const std::string &path)
{
    struct stat found
    { };
    EXPECT_EQ(lstat(path.c_str(), &found), 0) << path;
    return found;
}

// The test's folder, with the umask cleared so that only the mode the writer asks for shows.
class SafeFile : public testing::Test
{
protected:
    void SetUp() override { OldMask = umask(0); }
    void TearDown() override { umask(OldMask); }

    std::string InFolder(const char *name) const { return Folder.filePath(name).toStdString(); }

    QTemporaryDir Folder;
    mode_t OldMask = 0;
};

// A symbolic link, a named pipe, a device and a folder are refused for both ways of writing, and
// left as they were: the link's target unchanged, the pipe not waited on, nothing new beside them.
TEST_F(SafeFile, RefusesWhatIsNotARegularFileAndLeavesIt)
{
    // A character device: the null device's numbers in the test's folder where the test may make
    // a device; else the far end of a pseudo-terminal of its own, in /dev/pts, where no file can
    // be made beside it. Neither is a device anyone else uses.
    std::string device = InFolder("device");
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        ASSERT_EQ(grantpt(terminal), 0);
        ASSERT_EQ(unlockpt(terminal), 0);
        device = ptsname(terminal);
    }
    const std::string kept = InFolder("kept");
    WriteText(kept, "kept\n");
    const std::string link = InFolder("link");
    ASSERT_EQ(symlink(kept.c_str(), link.c_str()), 0);
    const std::string pipe = InFolder("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = InFolder("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const QStringList entries = Entries(Folder.path());

    struct Case
    {
        std::string Path;
        mode_t Type;
        const char *Reason;
    };
    const std::vector<Case> cases = {
            {link, S_IFLNK, "it is a symbolic link, not a regular file; it is left as it is"},
            {pipe, S_IFIFO, "it is a named pipe, not a regular file; it is left as it is"},
            {device, S_IFCHR, "it is a device, not a regular file; it is left as it is"},
            {folder, S_IFDIR, "it is a folder, not a regular file; it is left as it is"},
    };
    for (const Case &row : cases) {
        for (const Writing writing : {Writing::wrAppend, Writing::wrReplace}) {
            SCOPED_TRACE(row.Path + (writing == Writing::wrAppend ? " appended" : " replaced"));
            const struct stat before = Looked(row.Path);
            TSafeFile file;
            EXPECT_EQ(Opened(file, writing, row.Path), row.Reason);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_NE(file.Write("row\n"), "");
            EXPECT_NE(file.Finish(), "");
            const struct stat after = Looked(row.Path);
            EXPECT_EQ(after.st_mode & S_IFMT, row.Type);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
        }
    }
    EXPECT_EQ(FileText(kept), "kept\n");
    EXPECT_EQ(Entries(Folder.path()), entries);
    close(terminal);
}

// The file replaced is the old one until the new one is finished, and stays the old one when the
// new one is given up; a symbolic link put in its place meanwhile is refused and left.
TEST_F(SafeFile, ReplacesTheFileOnlyWhenFinished)
{
    const std::string path = InFolder("entries.csv");
    WriteText(path, "old\n");
    {
        TSafeFile file;
        ASSERT_EQ(file.OpenToReplace(path), "");
        ASSERT_EQ(file.Write("new\n"), "");
        EXPECT_EQ(FileText(path), "old\n");
    }
    EXPECT_EQ(Entries(Folder.path()), QStringList {"entries.csv"});
    EXPECT_EQ(FileText(path), "old\n");

    TSafeFile file;
    ASSERT_EQ(file.OpenToReplace(path), "");
    ASSERT_EQ(file.Write("new\n"), "");
    ASSERT_EQ(file.Write("rows\n"), "");
    EXPECT_EQ(file.Finish(), "");
    EXPECT_EQ(FileText(path), "new\nrows\n");
    EXPECT_EQ(Entries(Folder.path()), QStringList {"entries.csv"});

    const std::string kept = InFolder("kept");
    WriteText(kept, "kept\n");
    ASSERT_EQ(file.OpenToReplace(path), "");
    ASSERT_EQ(file.Write("newer\n"), "");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(symlink(kept.c_str(), path.c_str()), 0);
    EXPECT_EQ(file.Finish(), "it is a symbolic link, not a regular file; it is left as it is");
    EXPECT_TRUE(S_ISLNK(Looked(path).st_mode));
    EXPECT_EQ(FileText(kept), "kept\n");
    EXPECT_EQ(Entries(Folder.path()), (QStringList {"entries.csv", "kept"}));
}

// A file made new is its owner's alone; a file there keeps its mode, or a narrower one when
// replaced, never a wider one. The umask is cleared, so a wider mode asked for would show.
TEST_F(SafeFile, MakesFilesForTheOwnerAloneAndNeverWidensAMode)
{
    struct Case
    {
        Writing Way;
        // The mode of the file there before; 0: none.
        mode_t Before;
        mode_t After;
    };
    const std::vector<Case> cases = {
            {Writing::wrAppend, 0, 0600},     {Writing::wrAppend, 0644, 0644},
            {Writing::wrAppend, 0600, 0600},  {Writing::wrReplace, 0, 0600},
            {Writing::wrReplace, 0644, 0600}, {Writing::wrReplace, 0400, 0400},
            {Writing::wrReplace, 0660, 0600},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(testing::Message() << (row.Way == Writing::wrAppend ? "append" : "replace")
                                        << " onto mode " << std::oct << row.Before);
        const std::string path = InFolder("file");
        unlink(path.c_str());
        if (row.Before != 0) {
            WriteText(path, "old\n");
            ASSERT_EQ(chmod(path.c_str(), row.Before), 0);
        }
        TSafeFile file;
        ASSERT_EQ(Opened(file, row.Way, path), "");
        ASSERT_EQ(file.Write("row\n"), "");
        ASSERT_EQ(file.Finish(), "");
        EXPECT_EQ(Looked(path).st_mode & 07777, row.After);
        EXPECT_EQ(FileText(path),
                  row.Way == Writing::wrAppend && row.Before ? "old\nrow\n" : "row\n");
    }
}

// In a child process: a disk of 64 KiB, a file system of its own when it may mount one (as root),
// else a limit of 64 KiB on the size of a file, and what a write beyond it does to a file there.
// Exits 0 when the write fails and leaves the file as it was, nothing beside it; otherwise says
// what went wrong and exits 1.
[[noreturn]] void WriteBeyondAFullDisk(const std::string &folder, Writing writing)
{
    constexpr rlim_t Room = 64 * 1024;
    const bool ownFileSystem = geteuid() == 0 && unshare(CLONE_NEWNS) == 0
            && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!ownFileSystem) {
        const rlimit limit {Room, Room};
        std::signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::fprintf(stderr, "no limit on the file size\n");
            std::_Exit(1);
        }
    }
    const std::string path = folder + "/cards.csv";
    WriteText(path, "old\n");
    std::string problem;
    {
        TSafeFile file;
        problem = Opened(file, writing, path);
        if (problem.empty())
            problem = file.Write(std::string(4 * Room, 'x'));
        // A writer that goes on to finish all the same must not replace the file.
        const std::string finished = file.Finish();
        if (problem.empty() || finished != problem) {
            std::fprintf(stderr, "%s: written \"%s\", finished \"%s\"\n",
                         ownFileSystem ? "full file system" : "file size limit", problem.c_str(),
                         finished.c_str());
            std::_Exit(1);
        }
    }
    const QStringList entries = Entries(QString::fromStdString(folder));
    if (FileText(path) != "old\n" || entries != QStringList {"cards.csv"}) {
        std::fprintf(stderr, "after \"%s\" the folder holds %s and the file %zu bytes\n",
                     problem.c_str(), qPrintable(entries.join(QLatin1Char(' '))),
                     FileText(path).size());
        std::_Exit(1);
    }
    std::_Exit(0);
}

TEST_F(SafeFile, AFullDiskFailsTheWriteAndLeavesTheFileAsItWas)
{
    for (const Writing writing : {Writing::wrAppend, Writing::wrReplace}) {
        SCOPED_TRACE(writing == Writing::wrAppend ? "appended" : "replaced");
        QTemporaryDir folder;
        EXPECT_EXIT(WriteBeyondAFullDisk(folder.path().toStdString(), writing),
                    testing::ExitedWithCode(0), "");
    }
}

} // namespace
} // namespace ruzor
