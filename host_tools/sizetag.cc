// sizetag: copies a binary file and puts the length of the copy in front of
// it as a 4-byte little-endian prefix, giving the flash data image.
//
// Exit status 0 means a complete image was written. On any failure the
// status is 1 and no image is left behind: an output that was already
// opened (and so truncated) is removed, unless it is a device or a pipe.
// An interrupt (Ctrl-C and the like) ends a run the same way.
#include "byte_io.h"
#include "file_identity.h"
#include "interrupts.h"
#include "sizetag_image.h"

#include <cstdint>
#include <cstdio>

namespace
{

const char *const default_output_name = "nor_data.in";

void print_banner()
{
    const char *const stars =
        "***************************************************************************\n";
    std::fputs(stars, stdout);
    std::fputs("Sizetag\t:\tadds a 4 byte file length prefix to a binary file.\n", stdout);
    std::fputs("Usage\t\t:\tsizetag <input file name> [<output file name>]\n", stdout);
    std::fputs("If output file name is missing, <nor_data.in> is used as default.\n", stdout);
    std::fputs(stars, stdout);
}

enum class Pass { done, read_failed, write_failed, too_long };

// Counting pass: one byte per call through the run-time's buffered stream,
// so the length is what can actually be read, not what the directory says.
Pass count_bytes(FILE *in, uint32_t &length)
{
    unsigned char byte;
    while (read_byte(in, &byte) == 1) {
        if (length == UINT32_MAX)
            return Pass::too_long;
        ++length;
    }
    return std::ferror(in) ? Pass::read_failed : Pass::done;
}

bool write_length(FILE *out, uint32_t length)
{
    const auto prefix = image_prefix(length);
    return std::fwrite(prefix.data(), prefix.size(), 1, out) == 1;
}

Pass copy_bytes(FILE *in, FILE *out, uint64_t &copied)
{
    unsigned char byte;
    while (read_byte(in, &byte) == 1) {
        if (write_byte(out, &byte) != 1)
            return Pass::write_failed;
        ++copied;
    }
    return std::ferror(in) ? Pass::read_failed : Pass::done;
}

struct Run {
    const char *in_name;
    const char *out_name;
    FILE *in = nullptr;
    FILE *out = nullptr;
    bool out_removable = false;
};

// Ends a run that failed once the output was open: the streams are closed
// and the partial output is removed so that it cannot pass for an image.
int abandon(Run &run)
{
    if (run.in != nullptr)
        std::fclose(run.in);
    if (run.out != nullptr)
        std::fclose(run.out);
    if (run.out_removable && std::remove(run.out_name) != 0)
        std::printf("Error removing %s!\n", run.out_name);
    return 1;
}

// Made before the handling is installed; see interrupts.h.
constexpr size_t text_size = 4096 + 64; // room for the longest path Linux takes
char removed_text[text_size];
char failed_text[text_size];

void catch_interrupts_of(const Run &run)
{
    std::snprintf(removed_text, sizeof removed_text, "Interrupted, %s removed!\n", run.out_name);
    std::snprintf(failed_text, sizeof failed_text, "Interrupted!\nError removing %s!\n",
                  run.out_name);
    catch_interrupts({"Interrupted!\n", removed_text, failed_text});
}

// The exit status after a pass; a failed pass is reported and abandons the run.
int report_pass(Run &run, Pass result)
{
    switch (result) {
    case Pass::done:
        return 0;
    case Pass::read_failed:
        std::printf("Error reading %s!\n", run.in_name);
        break;
    case Pass::write_failed:
        std::printf("Error writing %s!\n", run.out_name);
        break;
    case Pass::too_long:
        std::printf("Error: %s is 4 GiB or longer, too long for the length prefix!\n", run.in_name);
        break;
    }
    return abandon(run);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        print_banner();
        return 1;
    }
    Run run{argv[1], argc == 3 ? argv[2] : default_output_name};
    catch_interrupts_of(run);

    run.in = std::fopen(run.in_name, "rb");
    if (run.in == nullptr) {
        std::printf("Error opening %s for reading!\n", run.in_name);
        return 1;
    }
    // Opening the output truncates it, so this has to be settled first.
    if (same_file(run.in, run.out_name)) {
        std::printf("Error: %s and %s are the same file!\n", run.in_name, run.out_name);
        std::fclose(run.in);
        return 1;
    }
    hold_interrupts();
    run.out = open_output(run.out_name);
    if (run.out == nullptr) {
        guard_output(nullptr);
        std::printf("Error opening file for writing!\n");
        std::fclose(run.in);
        return 1;
    }
    run.out_removable = is_regular_file(run.out);
    guard_output(run.out_removable ? run.out_name : nullptr);

    uint32_t length = 0;
    if (Pass result = count_bytes(run.in, length); result != Pass::done)
        return report_pass(run, result);
    if (std::fseek(run.in, 0, SEEK_SET) != 0) {
        std::printf("Error rewinding %s!\n", run.in_name);
        return abandon(run);
    }
    if (!write_length(run.out, length))
        return report_pass(run, Pass::write_failed);
    uint64_t copied = 0;
    if (Pass result = copy_bytes(run.in, run.out, copied); result != Pass::done)
        return report_pass(run, result);
    if (copied != length) {
        std::printf("Error: %s changed while it was being copied!\n", run.in_name);
        return abandon(run);
    }

    FILE *in = run.in;
    run.in = nullptr;
    if (std::fclose(in) != 0) {
        std::printf("Error closing %s!\n", run.in_name);
        return abandon(run);
    }
    // Flushed apart from the close so that a full disk reads as a write error.
    if (std::fflush(run.out) != 0)
        return report_pass(run, Pass::write_failed);
    FILE *out = run.out;
    run.out = nullptr;
    if (std::fclose(out) != 0) {
        std::printf("Error closing %s!\n", run.out_name);
        return abandon(run);
    }
    return 0;
}
