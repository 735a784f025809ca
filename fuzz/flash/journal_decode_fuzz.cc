// norflash's journal reader on any bytes, as a damaged or planted journal
// file gives it: each string is refused, or read as a journal that the
// writer turns back into the very same bytes, so nothing it accepts is
// taken in a sense the writer never meant.
#include "journal.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const auto journal = journal_decode(bytes);
    if (journal && journal_encode(*journal, journal->words) != bytes)
        abort();
    return 0;
}
