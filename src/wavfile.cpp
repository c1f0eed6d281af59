// Reading and writing 16-bit stereo WAV files as Allegro SAMPLEs, through libsndfile.
//
// Allegro keeps 16-bit values unsigned (0x8000 is silence); WAV files keep them signed. Both
// directions convert with ^ 0x8000, block by block, so a sample is never held twice.
#include "wavfile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr const char *what_we_take = "Twirlix works on 16-bit stereo WAV files.";

// An alert line holds a few dozen characters of Allegro's 8-pixel font.
constexpr std::size_t line_chars = 56;

constexpr int bytes_per_frame = 4;             // two 16-bit values
constexpr sf_count_t block_frames = 1 << 16;   // 256 KiB: converted while still in cache
constexpr sf_count_t max_frames = INT_MAX;     // create_sample takes an int; 2 * len fits 32 bits

// One line for the alert box: whitespace runs become one blank, and a text that is too long is
// cut at a word boundary and ends with "...".
std::string fit_line(const char *text)
{
    std::string line;
    for (const char *p = text ? text : ""; *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
        if (!blank)
            line += *p;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() <= line_chars)
        return line;
    std::size_t cut = line.rfind(' ', line_chars - 3);
    if (cut == std::string::npos || cut < line_chars / 2)
        cut = line_chars - 3;
    return line.substr(0, cut) + "...";
}

// libsndfile words system failures as "System error : <strerror>." Keep the system's part.
std::string sndfile_reason(const char *text)
{
    std::string reason = fit_line(text);
    const std::string prefix = "System error : ";
    if (reason.compare(0, prefix.size(), prefix) == 0)
        reason.erase(0, prefix.size());
    // libsndfile's words for a header with a zero rate or channel count mean nothing to a user.
    if (reason.find("SF_INFO") != std::string::npos)
        return "its header is incomplete or invalid";
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason.empty() ? std::string("unknown error") : reason;
}

wav_load refused(std::string why, std::string detail, std::string brief)
{
    wav_load result;
    result.why = std::move(why);
    result.detail = std::move(detail);
    result.brief = std::move(brief);
    return result;
}

// How the values are coded, in the words a user knows: "8-bit", "24-bit", "32-bit float"...
std::string encoding_name(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: return "G.72x ADPCM";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    default: return "compressed";
    }
}

std::string channels_name(int channels)
{
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return "with " + std::to_string(channels) + " channels";
}

// libsndfile's name of a container, e.g. "AIFF" from "AIFF (Apple/SGI)".
std::string container_name(int major)
{
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
        return "another format";
    std::string name = info.name;
    const std::size_t paren = name.find(" (");
    if (paren != std::string::npos)
        name.erase(paren);
    return name;
}

bool is_wav_container(int major)
{
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct sndfile_closer {
    void operator()(SNDFILE *sf) const { sf_close(sf); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

struct sample_deleter {
    void operator()(SAMPLE *snd) const { destroy_sample(snd); }
};
using sample_ptr = std::unique_ptr<SAMPLE, sample_deleter>;

// Signed file values to Allegro's unsigned form and back: the same flip of the top bit.
inline void flip_sign(uint16_t *values, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        values[k] ^= 0x8000u;
}

// Filling a fresh buffer of hundreds of megabytes page by page costs more than reading the file:
// on a virtual machine each 4 KiB page fault is dear. Transparent huge pages cut the faults by
// 512; the kernel falls back to small pages when it has none to give.
void ask_for_huge_pages(void *buffer, std::size_t size)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t huge_page = std::size_t(2) << 20;
    if (size < 2 * huge_page)
        return;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)buffer;
    (void)size;
#endif
}

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// libsndfile 1.2.0 loops for ever on a LIST chunk whose entries claim more bytes than the chunk
// holds (the size wraps), so such a file would freeze the program. Walks the chunks of a
// RIFF/RF64 WAVE file and tells whether every LIST chunk lies within the file and every entry
// within its LIST. Other damage is left to libsndfile, which reports it.
bool lists_are_sound(int fd, off_t file_size)
{
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return true;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                      std::memcmp(head, "BW64", 4) == 0;
    if (!riff || std::memcmp(head + 8, "WAVE", 4) != 0)
        return true;
    const bool sizes_in_ds64 = std::memcmp(head, "RIFF", 4) != 0;
    const auto size = static_cast<uint64_t>(file_size);
    uint64_t pos = 12;
    // Real files have a handful of chunks; zero padding or junk after the last one ends the walk.
    for (int chunks = 0; chunks < 1024 && pos + 8 <= size; ++chunks) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(pos)) != static_cast<ssize_t>(sizeof chunk))
            return true;
        if (!std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
            return true;
        const uint64_t body = pos + 8;
        const uint64_t end = body + le32(chunk + 4);
        // Data up to the end of the file, as a streaming writer leaves it, or data whose size
        // lives in the ds64 chunk: nothing after it can be found from here.
        if (std::memcmp(chunk, "data", 4) == 0 && (end > size || sizes_in_ds64))
            return true;
        if (std::memcmp(chunk, "LIST", 4) == 0) {
            if (end > size)
                return false;
            for (uint64_t entry = body + 4; entry + 8 <= end;) {
                unsigned char entry_head[8];
                if (::pread(fd, entry_head, sizeof entry_head, static_cast<off_t>(entry)) !=
                    static_cast<ssize_t>(sizeof entry_head))
                    return true;
                const uint64_t entry_size = le32(entry_head + 4);
                if (entry_size > end - (entry + 8))
                    return false;
                entry += 8 + entry_size + (entry_size & 1);
            }
        }
        pos = end + (end & 1);
    }
    return true;
}

// libsndfile 1.2.0 can also loop for ever on other damaged headers. Opening the file once in a
// child process, which is ended after a few seconds, keeps such a file from freezing the
// program: only a header that opens in time is opened here.
bool header_opens_in_time(const char *path)
{
    const pid_t child = ::fork();
    if (child < 0)
        return true;  // cannot tell: open it as usual
    if (child == 0) {
        ::alarm(10);
        SF_INFO info{};
        SNDFILE *sf = sf_open(path, SFM_READ, &info);
        ::_exit(sf ? 0 : 1);
    }
    for (int waited_ms = 0; waited_ms < 3000; waited_ms += 5) {
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            return !WIFSIGNALED(status);
        if (done < 0 && errno != EINTR)
            return true;
        ::usleep(5000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
}

} // namespace

wav_load read_wav(const char *path)
{
    if (!path || !*path)
        return refused("No file was chosen.", what_we_take, "no file");

    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared once the file is known regular.
    fd_closer file{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        const int err = errno;
        return refused("Cannot open this file:", fit_line(std::strerror(err)),
                       err == ENOENT ? "file not found" : "cannot open");
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return refused("Cannot open this file:", fit_line(std::strerror(errno)), "cannot open");
    if (S_ISDIR(st.st_mode))
        return refused("This is a folder, not a file.", what_we_take, "a folder");
    if (!S_ISREG(st.st_mode))
        return refused("This is not a regular file.", what_we_take, "not a file");
    if (st.st_size == 0)
        return refused("This file is empty.", what_we_take, "empty file");
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    if (!lists_are_sound(file.fd, st.st_size))
        return refused("Cannot read this file as WAV:", "a LIST chunk in it is damaged",
                       "not a readable WAV");

    if (!header_opens_in_time(path))
        return refused("Cannot read this file as WAV:", "its header is damaged", "not a readable WAV");

    SF_INFO info{};
    sndfile_ptr sf(sf_open_fd(file.fd, SFM_READ, &info, SF_FALSE));
    if (!sf)
        return refused("Cannot read this file as WAV:", sndfile_reason(sf_strerror(nullptr)),
                       "not a readable WAV");

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (!is_wav_container(major)) {
        const std::string name = container_name(major);
        return refused("This file is " + name + ", not WAV.", what_we_take, name + " file");
    }
    if (subformat != SF_FORMAT_PCM_16 || info.channels != 2) {
        const std::string kind = encoding_name(subformat) + " " + channels_name(info.channels);
        return refused("This file is " + kind + ".", what_we_take, kind);
    }
    if (info.samplerate < 1)
        return refused("This file has no valid sample rate.", what_we_take, "bad sample rate");

    // The header's frame count may promise more than the file holds (a writer streaming to a
    // pipe leaves 0xFFFFFFFF or a guess); never reserve more than the file's bytes can fill.
    const sf_count_t frames = std::min<sf_count_t>(std::max<sf_count_t>(info.frames, 0),
                                                   st.st_size / bytes_per_frame);
    if (frames > max_frames)
        return refused("This file is too long.", "Twirlix takes up to 2147483647 frames.",
                       "too long");

    // Allegro allocates a sample's data with malloc() and frees it with free(), so a short read
    // can give back the unused tail with realloc(). An empty sample still gets one frame of
    // storage, so that its data is never a null pointer.
    const int storage_frames = static_cast<int>(std::max<sf_count_t>(frames, 1));
    sample_ptr snd(create_sample(16, TRUE, info.samplerate, storage_frames));
    if (!snd || !snd->data)
        return refused("Not enough memory for this file.", "Close other programs, or pick a shorter file.",
                       "out of memory");

    auto *values = static_cast<uint16_t *>(snd->data);
    ask_for_huge_pages(values, static_cast<std::size_t>(frames) * bytes_per_frame);
    sf_count_t done = 0;
    while (done < frames) {
        short *dst = reinterpret_cast<short *>(values + 2 * done);
        const sf_count_t got = sf_readf_short(sf.get(), dst, std::min(block_frames, frames - done));
        if (got <= 0)
            break;
        flip_sign(values + 2 * done, static_cast<std::size_t>(got) * 2);
        done += got;
    }
    if (sf_error(sf.get()) != SF_ERR_NO_ERROR)
        return refused("Cannot read this file as WAV:", sndfile_reason(sf_strerror(sf.get())),
                       "not a readable WAV");

    if (done < frames) {
        const auto kept = static_cast<std::size_t>(std::max<sf_count_t>(done, 1));
        void *smaller = std::realloc(snd->data, kept * bytes_per_frame);
        if (smaller)
            snd->data = smaller;
    }
    snd->len = static_cast<unsigned long>(done);
    snd->loop_start = 0;
    snd->loop_end = snd->len;

    wav_load result;
    result.sample = snd.release();
    return result;
}

void dump_frames(std::FILE *out, const SAMPLE *snd)
{
    if (!out || !snd || !snd->data)
        return;
    const auto *values = static_cast<const uint16_t *>(snd->data);
    const unsigned long n = std::min<unsigned long>(100, snd->len);
    for (unsigned long i = 0; i < n; ++i) {
        std::fprintf(out, "%u        %u\n", static_cast<unsigned>(values[2 * i]),
                     static_cast<unsigned>(values[2 * i + 1]));
        std::fflush(out);
    }
}

namespace {

// The folder part of a path ("." when there is none) and its last name.
void split_path(const std::string &path, std::string &folder, std::string &name)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

std::string cannot_save(const std::string &reason) { return "Cannot save: " + reason; }

std::string cannot_save_errno(int err) { return cannot_save(fit_line(std::strerror(err))); }

// Owns the temporary file until it has been renamed over the target.
struct temp_file {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~temp_file()
    {
        if (fd >= 0)
            ::close(fd);
        if (!path.empty() && !keep)
            ::unlink(path.c_str());
    }
};

mode_t new_file_mode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string save_wav(const SAMPLE *snd, const char *path)
{
    if (!snd || snd->bits != 16 || !snd->stereo || (snd->len > 0 && !snd->data))
        return cannot_save("not a 16-bit stereo sample");
    if (snd->freq < 1)
        return cannot_save("the sample has no valid rate");
    if (!path || !*path)
        return cannot_save("no file name");
    // A plain WAV counts its data in 32 bits.
    constexpr unsigned long wav_max_frames = (0xFFFFFFFFul - 44) / bytes_per_frame;
    if (snd->len > wav_max_frames)
        return cannot_save("too long for a WAV file");

    // Replace the file a symbolic link points to, not the link.
    std::string target = path;
    struct stat st {};
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = ::realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return cannot_save_errno(EISDIR);

    std::string folder, name;
    split_path(target, folder, name);
    temp_file temp;
    std::string pattern = folder + "/." + name.substr(0, 200) + ".XXXXXX";
    temp.fd = ::mkostemp(&pattern[0], O_CLOEXEC);
    if (temp.fd < 0)
        return cannot_save_errno(errno);
    temp.path = pattern;

    // An overwritten file keeps its permissions and, where allowed, its owner.
    if (exists && S_ISREG(st.st_mode)) {
        ::fchmod(temp.fd, st.st_mode & 07777);
        if (::fchown(temp.fd, st.st_uid, st.st_gid) != 0) {
            // Not the owner: the new file stays ours, which is what any editor does.
        }
    } else {
        ::fchmod(temp.fd, new_file_mode());
    }

    SF_INFO info{};
    info.samplerate = snd->freq;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open_fd(temp.fd, SFM_WRITE, &info, SF_FALSE);
    if (!sf)
        return cannot_save(sndfile_reason(sf_strerror(nullptr)));

    const auto *values = static_cast<const uint16_t *>(snd->data);
    const auto total = static_cast<sf_count_t>(snd->len);
    uint16_t block[2 * block_frames];
    for (sf_count_t done = 0; done < total;) {
        const sf_count_t n = std::min(block_frames, total - done);
        std::memcpy(block, values + 2 * done, static_cast<std::size_t>(n) * bytes_per_frame);
        flip_sign(block, static_cast<std::size_t>(n) * 2);
        if (sf_writef_short(sf, reinterpret_cast<short *>(block), n) != n) {
            std::string reason = sndfile_reason(sf_strerror(sf));
            sf_close(sf);
            return cannot_save(reason);
        }
        done += n;
    }
    if (sf_close(sf) != 0)
        return cannot_save(sndfile_reason(sf_strerror(nullptr)));

    if (::fsync(temp.fd) != 0)
        return cannot_save_errno(errno);
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        return cannot_save_errno(errno);
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return cannot_save_errno(errno);
    temp.keep = true;

    // Make the rename itself durable; the data is already safe, so a failure here is not fatal.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::string();
}
