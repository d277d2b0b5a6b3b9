#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pv::text {

// Paths are the operating system's own bytes, passed through untouched, so that every file
// the user can pick can also be opened; texts read and written are bytes without any
// conversion and without byte-order marks.

// Owns one open file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd)
        : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor now; returns false when the system reported an error.
    bool Close();

private:
    int fd_ = -1;
};

// Reads a code page 936 text file line by line, streaming, so a line may be of any length.
//
// A line ends at a line feed, which is consumed; one carriage return at the end of a line is
// dropped, also on the last line. A byte of 0x80 or above and the byte after it form one character,
// so a line feed or Ctrl-Z as that second byte does not end the line. The text ends at the end of
// the file, at the first NUL byte, or at the first Ctrl-Z that is not a second byte; a line ends
// before such a byte, which is never consumed, and nothing after it is read. The last line needs no
// line end. A UTF-8 byte order mark at the start of the file is not part of the first line.
class LineReader {
public:
    // Where the text ended before the end of the file.
    struct TextEnd {
        char byte = '\0';       // the NUL or Ctrl-Z
        std::uint64_t line = 0; // the number of the line it stands on, from 1
        // What follows that byte up to the end of the file, which is read (and dropped) to
        // count it.
        std::uint64_t bytesAfter = 0;
    };

    // Opens an existing file (not a directory) for reading. Other programs may go on reading
    // and writing it. Returns nothing when the file cannot be opened.
    static std::optional<LineReader> OpenForReading(const std::string& path);

    // The next line, without its line end; the empty text once AtEnd().
    std::string ReadLine();
    // True when nothing is left to read: the end of the file, or a NUL or Ctrl-Z byte where
    // the text ends. A read error counts as the end.
    bool AtEnd();
    void Close();

    // A line longer than `bytes` is read past without keeping more than `bytes` of it: ReadLine
    // gives its first `bytes` and LastLineTooLong tells. No bound by default.
    void SetLongestLine(std::size_t bytes) { longestLine_ = bytes; }
    bool LastLineTooLong() const { return lastTooLong_; }
    // Once AtEnd: the NUL or Ctrl-Z byte that ended the text, and how many bytes followed it;
    // nothing when the text ran to the end of the file.
    std::optional<TextEnd> EndedBeforeTheFileEnd();

private:
    explicit LineReader(FileDescriptor file);
    // Makes sure at least one unread byte is buffered; false at the end of the file.
    bool Fill();
    // Appends what of `count` bytes the longest line leaves room for.
    void Keep(std::string& line, const char* bytes, std::size_t count);

    FileDescriptor file_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool textEnded_ = false;
    bool started_ = false;
    std::size_t longestLine_ = static_cast<std::size_t>(-1);
    bool lastTooLong_ = false;
    std::uint64_t linesRead_ = 0;
    bool endedInLastLine_ = false; // the text ended within the line read last
    std::optional<TextEnd> textEnd_;
};

// Writes a text file line by line, buffered; every line ends with CR LF.
class LineWriter {
public:
    // Creates the file, or empties it when it exists. Returns nothing when that fails.
    static std::optional<LineWriter> CreateForWriting(const std::string& path);

    LineWriter(LineWriter&&) noexcept = default;
    LineWriter& operator=(LineWriter&&) noexcept = default;
    ~LineWriter();

    // Writes the text's bytes and CR LF. False once any write to the file has failed.
    bool WriteLine(std::string_view text);
    // The file holds a secret (a password): it stays readable by its owner alone. Until
    // Close, a regular file is its owner's alone anyway; then it gets the mode it had or
    // was created with, unless it holds a secret.
    void HoldsSecret() { secret_ = true; }
    // Writes out what is buffered and closes the file; false when anything was not written.
    bool Close();

private:
    explicit LineWriter(FileDescriptor file);
    bool Flush();

    FileDescriptor file_;
    std::string buffer_;
    bool failed_ = false;
    bool secret_ = false;
    // The mode a regular file gets back at Close; none for a pipe or device, left as it is.
    std::optional<unsigned> publicMode_;
};

// Whether CreateForWriting and WriteWholeFile could write the file at `path`, found out
// without changing anything: a file this creates to find out is removed again, an existing
// one is opened without being emptied, and a pipe or device is not opened at all (its reader
// would take the probe for the writer).
bool CanWriteFile(const std::string& path);

// Writes `bytes` as the whole content of the file, which is created or emptied first.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

// Writes `bytes` as the whole content of the file by writing a new file beside it and renaming
// it over the old one, so that whoever has the old file open or mapped (a loaded shared
// object) keeps its content. The new file is readable by all and writable by its owner only.
bool ReplaceWholeFile(const std::string& path, std::string_view bytes);

// The process's current directory, without a trailing "/" except at the root; the empty text
// when it cannot be had.
std::string CurrentDirectory();

} // namespace pv::text
