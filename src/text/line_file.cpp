/*
 * Reads and writes files through POSIX descriptors, each owned by a FileDescriptor that closes it
 * once. LineReader refills a 64 KiB buffer with read, skipping a UTF-8 byte order mark at the file
 * start. ReadLine scans that buffer byte by byte, carrying a pending CR and a split double-byte
 * character across refills. AtEnd peeks at the next byte, and EndedBeforeTheFileEnd then counts
 * what follows an ending NUL or Ctrl-Z. LineWriter batches CR LF lines and keeps a regular file
 * owner-only until Close, which restores its mode unless it holds a secret. The free functions
 * create, probe, replace or write whole files.
 */
#include "text/line_file.h"

#include "text/cp936_char.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pv::text {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kNul = '\0';
constexpr char kCtrlZ = '\x1A';
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// write may accept fewer bytes than asked, so the rest is resent; EINTR retries, and any other
// error returns false after a partial write.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// A line's carriage return at its end is part of its line end, also where the text ends.
std::string DropLoneCr(std::string line, bool lastWasCr) {
    // Called with true only when the CR was kept, so the line is never empty here.
    if (lastWasCr) {
        line.pop_back();
    }
    return line;
}

FileDescriptor OpenForWritingTruncated(const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

// For a regular file, its mode now, after which it is made its owner's alone; nothing for a
// pipe or a device, which keeps its mode.
std::optional<unsigned> MakeOwnersAlone(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    // Keeps the permission, setuid, setgid and sticky bits to be restored at Close; meanwhile
    // 0644, for example, becomes 0600.
    const unsigned mode = status.st_mode & 07777;
    ::fchmod(fd, mode & 0700);
    return mode;
}

} // namespace

FileDescriptor::~FileDescriptor() {
    Close();
}

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileDescriptor::Close() {
    if (fd_ < 0) {
        return true;
    }
    // Linux releases the descriptor even when close reports an error, so it is never retried.
    return ::close(std::exchange(fd_, -1)) == 0;
}

std::optional<LineReader> LineReader::OpenForReading(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return LineReader(std::move(file));
}

LineReader::LineReader(FileDescriptor file)
    : file_(std::move(file))
    , buffer_(kBufferSize) {}

bool LineReader::Fill() {
    if (pos_ < end_) {
        return true;
    }
    pos_ = 0;
    end_ = 0;
    while (!eof_ && file_.valid()) {
        const ssize_t got = ::read(file_.get(), buffer_.data(), buffer_.size());
        if (got > 0) {
            end_ = static_cast<std::size_t>(got);
            // started_ turns true on the first successful read only, so the mark is looked for at
            // the file start alone.
            if (!std::exchange(started_, true) &&
                std::string_view(buffer_.data(), end_).starts_with(kUtf8ByteOrderMark)) {
                pos_ = kUtf8ByteOrderMark.size();
                // A first read holding only the mark leaves nothing buffered, so the loop reads
                // again.
                if (pos_ == end_) {
                    pos_ = end_ = 0;
                    continue;
                }
            }
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        eof_ = true;
    }
    return false;
}

void LineReader::Keep(std::string& line, const char* bytes, std::size_t count) {
    // Example: a bound of 10 with 8 bytes kept and 5 offered keeps 2 and marks the line too long;
    // later bytes of the line are consumed but dropped.
    const std::size_t room = longestLine_ - std::min(line.size(), longestLine_);
    if (count > room) {
        lastTooLong_ = true;
        count = room;
    }
    line.append(bytes, count);
}

std::string LineReader::ReadLine() {
    std::string line;
    lastTooLong_ = false;
    ++linesRead_;
    // Whether the last character taken into the line was a lone carriage return, which a
    // following line feed drops.
    bool lastWasCr = false;
    // A lead byte that ended the previous buffer: the first byte of the next one is its
    // second byte, unless that is the NUL that ends the text.
    bool trailPending = false;
    // lastWasCr and trailPending survive a refill, so a CR ending one buffer and the LF starting
    // the next still form one line end.
    while (!textEnded_ && Fill()) {
        const char* const data = buffer_.data();
        std::size_t i = pos_;
        if (trailPending) {
            // A NUL where the trail byte was due ends the text, with the lead byte already kept in
            // the line.
            if (data[i] == kNul) {
                textEnded_ = true;
                endedInLastLine_ = true;
                return line;
            }
            ++i;
            trailPending = false;
        }
        for (; i < end_; ++i) {
            const char byte = data[i];
            if (byte == '\n') {
                Keep(line, data + pos_, i - pos_);
                pos_ = i + 1;
                if (lastWasCr && !lastTooLong_) {
                    line.pop_back();
                }
                return line;
            }
            if (byte == kNul || byte == kCtrlZ) {
                Keep(line, data + pos_, i - pos_);
                // pos_ stays on the ending byte so that AtEnd and EndedBeforeTheFileEnd still see
                // it.
                pos_ = i;
                textEnded_ = true;
                endedInLastLine_ = true;
                return DropLoneCr(std::move(line), lastWasCr && !lastTooLong_);
            }
            lastWasCr = byte == '\r';
            // Stepping over the trail byte keeps an LF, CR or Ctrl-Z in second position from
            // ending anything.
            if (IsLeadByte(byte)) {
                if (i + 1 == end_) {
                    trailPending = true;
                    break;
                }
                // A NUL after a lead byte is not its trail: the next step of the loop ends the
                // text at it.
                if (data[i + 1] == kNul) {
                    continue;
                }
                ++i;
            }
        }
        Keep(line, data + pos_, end_ - pos_);
        pos_ = end_;
    }
    // The last line, ended by the end of the file or a NUL read after a lead byte.
    return DropLoneCr(std::move(line), lastWasCr && !lastTooLong_);
}

bool LineReader::AtEnd() {
    if (!textEnded_ && Fill()) {
        const char next = buffer_[pos_];
        textEnded_ = next == kNul || next == kCtrlZ;
    }
    return textEnded_ || pos_ >= end_;
}

std::optional<LineReader::TextEnd> LineReader::EndedBeforeTheFileEnd() {
    if (textEnd_ || !AtEnd() || !textEnded_ || pos_ >= end_) {
        return textEnd_;
    }
    // The byte starts the next, unread line unless the text ended inside the last line read; end_
    // 100 and pos_ 40 give 59 buffered bytes after it.
    TextEnd ended{buffer_[pos_], endedInLastLine_ ? linesRead_ : linesRead_ + 1, end_ - pos_ - 1};
    pos_ = end_;
    struct stat info {};
    const off_t at = ::lseek(file_.get(), 0, SEEK_CUR);
    if (::fstat(file_.get(), &info) == 0 && S_ISREG(info.st_mode) && at >= 0) {
        // A regular file's rest is its size minus the offset, e.g. size 200000 at offset 65536
        // adds 134464; eof_ then stops Fill from reading it.
        ended.bytesAfter += static_cast<std::uint64_t>(std::max<off_t>(info.st_size - at, 0));
        eof_ = true;
    }
    // A pipe is counted by reading it to its end.
    while (Fill()) {
        ended.bytesAfter += end_ - pos_;
        pos_ = end_;
    }
    textEnd_ = ended;
    return textEnd_;
}

void LineReader::Close() {
    file_.Close();
    pos_ = end_ = 0;
    // eof_ makes every later Fill fail, so ReadLine returns empty lines and AtEnd is true.
    eof_ = true;
}

std::optional<LineWriter> LineWriter::CreateForWriting(const std::string& path) {
    FileDescriptor file = OpenForWritingTruncated(path);
    if (!file.valid()) {
        return std::nullopt;
    }
    return LineWriter(std::move(file));
}

LineWriter::LineWriter(FileDescriptor file)
    : file_(std::move(file)) {
    buffer_.reserve(kBufferSize);
    // Nothing written can be read by others before the file is known to hold no secret.
    publicMode_ = MakeOwnersAlone(file_.get());
}

LineWriter::~LineWriter() {
    Close();
}

bool LineWriter::WriteLine(std::string_view text) {
    if (!file_.valid()) {
        return false;
    }
    buffer_.append(text);
    buffer_.append("\r\n");
    // A line longer than the buffer still goes out whole in one flush.
    if (buffer_.size() >= kBufferSize) {
        Flush();
    }
    return !failed_;
}

bool LineWriter::Flush() {
    // After a failure nothing more is written, yet the buffer is cleared so it does not grow.
    if (!failed_ && !WriteAll(file_.get(), buffer_)) {
        failed_ = true;
    }
    buffer_.clear();
    return !failed_;
}

bool LineWriter::Close() {
    if (!file_.valid()) {
        return !failed_;
    }
    Flush();
    if (publicMode_ && !secret_) {
        ::fchmod(file_.get(), *publicMode_);
    }
    if (!file_.Close()) {
        failed_ = true;
    }
    return !failed_;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
    FileDescriptor file = OpenForWritingTruncated(path);
    if (!file.valid()) {
        return false;
    }
    const bool written = WriteAll(file.get(), bytes);
    return file.Close() && written;
}

bool CanWriteFile(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode) || S_ISSOCK(status.st_mode)) {
            return true;
        }
        return FileDescriptor(::open(path.c_str(), O_WRONLY | O_CLOEXEC)).valid();
    }
    // O_EXCL creates only a file that did not exist, so the unlink removes nothing but this probe.
    FileDescriptor created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!created.valid()) {
        return false;
    }
    created.Close();
    ::unlink(path.c_str());
    return true;
}

bool ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    // The temporary sits beside the target so rename stays in one file system; mkostemp fills in
    // the six X's.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.valid()) {
        return false;
    }
    // mkostemp creates the file owner-only, so it is widened to 0644 before the bytes are written.
    const bool written = ::fchmod(file.get(), 0644) == 0 && WriteAll(file.get(), bytes);
    // On any failure the temporary is removed and the old file stays as it was.
    if (!file.Close() || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string CurrentDirectory() {
    std::string path(256, '\0');
    while (::getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find('\0'));
    return path;
}

} // namespace pv::text
