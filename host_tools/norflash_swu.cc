// norflash-swu: builds a signed SWUpdate bundle from a sizetag image, for
// the norflash image handler on the board.
//
// The bundle is a cpio archive ("newc with CRC") holding sw-description,
// its detached CMS signature and the image. Every refusal (a wrong option,
// an image whose prefix is not its payload length, a key that is not the
// certificate's) comes before anything is written. The bundle is written
// under a temporary name beside OUTPUT and renamed into place only once it
// is complete, so OUTPUT is either the old file or the whole new bundle.
#include "interrupts.h"
#include "sizetag_image.h"
#include "swu_cpio.h"
#include "swu_description.h"
#include "swu_sign.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr const char *program = "norflash-swu";
constexpr size_t chunk_bytes = 64 * 1024;
// SWUpdate keeps artifact names in a buffer of this many bytes.
constexpr size_t longest_name = 255;

const char usage_text[] =
    "usage: norflash-swu -k KEY -c CERT -r REVISION [-r REVISION...] [-v VERSION]\n"
    "                    [-d NODE] -o OUTPUT IMAGE\n"
    "Builds a signed SWUpdate bundle that puts the sizetag IMAGE into the flash\n"
    "through the board's norflash handler.\n"
    "  -k KEY       PEM private key to sign with\n"
    "  -c CERT      PEM certificate of KEY (the board checks with it)\n"
    "  -r REVISION  hardware revision the bundle is for (repeatable)\n"
    "  -v VERSION   software version (default 1.0)\n"
    "  -d NODE      the flash node on the board (default /dev/flash_ctl)\n"
    "  -o OUTPUT    the bundle to write\n";

struct Options {
    std::string key, cert, output, image;
    std::string version = "1.0";
    std::string device = "/dev/flash_ctl";
    std::vector<std::string> revisions;
};

int fail(const std::string &message)
{
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 1;
}

std::string errno_text()
{
    return std::strerror(errno);
}

// 0 with @o filled, or the exit status of a usage error (2) or of -h (0).
int parse(int argc, char **argv, Options &o, bool &done)
{
    int c;
    while ((c = getopt(argc, argv, "k:c:r:v:d:o:h")) != -1) {
        switch (c) {
        case 'k':
            o.key = optarg;
            break;
        case 'c':
            o.cert = optarg;
            break;
        case 'r':
            o.revisions.push_back(optarg);
            break;
        case 'v':
            o.version = optarg;
            break;
        case 'd':
            o.device = optarg;
            break;
        case 'o':
            o.output = optarg;
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            done = true;
            return 0;
        default:
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    if (optind + 1 != argc || o.key.empty() || o.cert.empty() || o.output.empty() ||
        o.revisions.empty()) {
        std::fputs(usage_text, stderr);
        return 2;
    }
    o.image = argv[optind];
    return 0;
}

// An empty text, or the reason why @o cannot go into sw-description.
std::string check_texts(const Options &o)
{
    if (o.version.empty() || !plain_text(o.version))
        return "the version must be a non-empty line of text";
    if (o.device.empty() || !plain_text(o.device))
        return "the node must be a non-empty path";
    for (const std::string &r : o.revisions)
        if (r.empty() || !plain_text(r))
            return "a hardware revision must be a non-empty line of text";
    return {};
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Reads up to @buffer's size; false on a read error.
bool read_some(int fd, std::string &buffer, size_t &got)
{
    ssize_t n;
    do
        n = read(fd, buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    got = n < 0 ? 0 : size_t(n);
    return n >= 0;
}

// The image's checks: an ordinary file whose 4-byte little-endian prefix
// is the number of bytes after it. An empty text when it passes.
std::string check_image(int fd, const std::string &name, uint64_t &size)
{
    struct stat st {
    };
    if (fstat(fd, &st) != 0)
        return name + ": " + errno_text();
    if (!S_ISREG(st.st_mode))
        return name + ": not an ordinary file";
    size = uint64_t(st.st_size);
    std::array<uint8_t, image_prefix_bytes> prefix;
    ssize_t n;
    do
        n = pread(fd, prefix.data(), prefix.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return name + ": " + errno_text();
    if (size < image_prefix_bytes || n != ssize_t(prefix.size()))
        return name + ": shorter than the 4-byte length prefix of an image";
    const uint32_t length = image_length(prefix);
    if (!image_size_matches(size, length))
        return name + ": its prefix says " + std::to_string(length) + " bytes, but " +
               std::to_string(size - image_prefix_bytes) + " follow it: not a sizetag image";
    // The archive's size field has 8 hex digits.
    if (size > UINT32_MAX)
        return name + ": 4 GiB or more, too large for a bundle";
    return {};
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One pass over the image from its start: its SHA-256 and the cpio byte
// sum, and through @each every piece read. An empty text when it went well.
template <typename Each>
std::string scan_image(int fd, const std::string &name, uint64_t size, std::string &sha,
                       uint32_t &sum, Each each)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return name + ": " + errno_text();
    Sha256Ptr digest = sha256_start();
    if (!digest)
        return "cannot start SHA-256";
    std::string buffer(chunk_bytes, '\0');
    uint64_t total = 0;
    sum = 0;
    for (;;) {
        size_t got = 0;
        if (!read_some(fd, buffer, got))
            return name + ": " + errno_text();
        if (got == 0)
            break;
        const std::string_view piece(buffer.data(), got);
        sha256_add(*digest, piece);
        sum = cpio_byte_sum(sum, piece);
        total += got;
        if (!each(piece))
            return {};
    }
    if (total != size)
        return name + ": changed while it was read";
    sha = sha256_hex(*digest);
    return {};
}

bool put(FILE *out, std::string_view bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

// Writes the whole archive to @out, the image with the byte @sum and
// @sha found by the pass that signed it; an empty text when it went well.
std::string write_bundle(FILE *out, int image_fd, const Options &o, uint64_t size,
                         const std::string &description, const std::string &signature,
                         const std::string &sha, uint32_t sum)
{
    uint64_t length = 0;
    bool ok = true;
    auto emit = [&](std::string_view bytes) {
        ok = ok && put(out, bytes);
        length += bytes.size();
        return ok;
    };
    const std::pair<std::string_view, std::string_view> described[] = {
        {"sw-description", description}, {"sw-description.sig", signature}};
    uint32_t inode = 1;
    for (const auto &[name, bytes] : described) {
        emit(cpio_file_header(name, bytes.size(), cpio_byte_sum(0, bytes), inode++));
        emit(bytes);
        emit(cpio_data_padding(length));
    }
    emit(cpio_file_header(base_name(o.image), size, sum, inode));
    // A second pass copies it; an image that changed in between is caught.
    std::string copied_sha;
    uint32_t copied_sum = 0;
    if (std::string error = scan_image(image_fd, o.image, size, copied_sha, copied_sum, emit);
        !error.empty())
        return error;
    if (!ok)
        return o.output + ": " + errno_text();
    if (copied_sha != sha || copied_sum != sum)
        return o.image + ": changed while it was read";
    emit(cpio_data_padding(length));
    emit(cpio_trailer());
    if (!ok || std::fflush(out) != 0 || fsync(fileno(out)) != 0)
        return o.output + ": " + errno_text();
    return {};
}

// The temporary file's name must outlive the process's last signal.
std::string temp_name;

int build(const Options &o)
{
    if (std::string error = check_texts(o); !error.empty())
        return fail(error);
    const std::string filename = base_name(o.image);
    if (filename.empty() || filename.size() > longest_name || !plain_text(filename) ||
        filename == "sw-description" || filename == "sw-description.sig")
        return fail(o.image + ": its file name cannot be an artifact's name in a bundle");

    Fd image{open(o.image.c_str(), O_RDONLY | O_CLOEXEC)};
    if (image.fd < 0)
        return fail(o.image + ": " + errno_text());
    uint64_t size = 0;
    if (std::string error = check_image(image.fd, o.image, size); !error.empty())
        return fail(error);
    std::string error;
    SignerPtr signer = load_signer(o.key, o.cert, error);
    if (!signer)
        return fail(error);

    Description d{o.version, o.revisions, filename, {}, o.device};
    uint32_t sum = 0;
    error =
        scan_image(image.fd, o.image, size, d.sha256, sum, [](std::string_view) { return true; });
    if (!error.empty())
        return fail(error);
    const std::string description = sw_description(d);
    const std::string signature = sign_detached(*signer, description, error);
    if (signature.empty())
        return fail(error);

    static const std::string removed = std::string(program) + ": interrupted; no bundle written\n";
    catch_interrupts({removed.c_str(), removed.c_str(),
                      "norflash-swu: interrupted; a temporary file may be left\n"});
    hold_interrupts();
    temp_name = o.output + ".XXXXXX";
    const int fd = mkstemp(temp_name.data());
    if (fd < 0) {
        guard_output(nullptr);
        return fail(o.output + ": cannot create a file beside it: " + errno_text());
    }
    guard_output(temp_name.c_str());
    const mode_t mask = umask(0);
    umask(mask);
    FILE *out = fdopen(fd, "wb");
    if (!out || fchmod(fd, 0666 & ~mask) != 0) {
        error = o.output + ": " + errno_text();
    } else {
        error = write_bundle(out, image.fd, o, size, description, signature, d.sha256, sum);
    }
    if (out ? std::fclose(out) != 0 && error.empty() : close(fd) != 0 && error.empty())
        error = o.output + ": " + errno_text();
    if (error.empty() && rename(temp_name.c_str(), o.output.c_str()) != 0)
        error = o.output + ": " + errno_text();
    if (!error.empty()) {
        unlink(temp_name.c_str());
        return fail(error);
    }
    guard_output(nullptr);
    std::printf("%s: %s (%llu bytes) for hardware revision", o.output.c_str(), filename.c_str(),
                static_cast<unsigned long long>(size));
    for (size_t i = 0; i < o.revisions.size(); ++i)
        std::printf("%s %s", i == 0 ? (o.revisions.size() > 1 ? "s" : "") : ",",
                    o.revisions[i].c_str());
    std::printf(", version %s, onto %s\n", o.version.c_str(), o.device.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    bool done = false;
    if (int status = parse(argc, argv, o, done); status != 0 || done)
        return status;
    return build(o);
}
