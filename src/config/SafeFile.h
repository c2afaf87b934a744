#pragma once

#include <string>
#include <string_view>

namespace ruzor {

// A file the programs write: the register's exports, a batch's CSV. Only a regular file is
// written: a symbolic link, a device, a named pipe, a socket or a folder at the path is refused
// and left as it is, and opening never waits on a named pipe. A file made new has mode 0600, as
// the register has; an existing file's mode is never widened.
//
// A file is either appended to in place, each write reaching the file as it is made, or replaced
// as a whole: written to a temporary file beside it that takes its place only when finished, so
// that the file is either the old one or the new one complete.
//
// Every operation that can fail returns why, in the language installed (the system's reason, or
// what stands at the path), and an empty text when it succeeded. The reason does not name the
// file: the caller does.
class TSafeFile
{
public:
    TSafeFile() = default;
    // Closes the file; a replacement not finished is thrown away, and the file it was to replace
    // is left as it was.
    ~TSafeFile();
    TSafeFile(const TSafeFile &) = delete;
    TSafeFile &operator=(const TSafeFile &) = delete;

    // Opens the file at path to append to, made new with mode 0600 when there is none.
    [[nodiscard]] std::string OpenToAppend(const std::string &path);
    // Starts the file that replaces the one at path, or stands there new, once it is finished.
    [[nodiscard]] std::string OpenToReplace(const std::string &path);

    // Writes all of the bytes. A failed append leaves the file as it was before it, so that a file
    // of lines never ends in part of one; after a failed write, Finish throws a replacement away
    // and returns that failure.
    [[nodiscard]] std::string Write(std::string_view bytes);
    // Puts what was written on the disk.
    [[nodiscard]] std::string Sync();
    // Puts what was written on the disk and closes the file. A replacement then takes the place of
    // the file at path, if that is still a regular file or none, with the old file's mode where it
    // was narrower than 0600; when anything fails, the replacement is thrown away.
    [[nodiscard]] std::string Finish();

    [[nodiscard]] bool IsOpen() const { return Fd >= 0; }
    // The file holds nothing yet; false when none is open or its size cannot be learned.
    [[nodiscard]] bool IsEmpty() const;

private:
    // Closes the file without a word and throws away a replacement not finished.
    void Discard();

    int Fd = -1;
    bool Appending = false;
    // The file a replacement takes the place of, and the temporary file it is written to.
    std::string Path;
    std::string Temporary;
    // Why a write failed.
    std::string WriteFailure;
};

} // namespace ruzor
