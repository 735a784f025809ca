#include "interrupts.h"

#include <fcntl.h>
#include <io.h>
#include <string>
#include <windows.h>

namespace
{

// The texts as the console gets them, written past the run-time's
// text-mode stream: with "\r\n" line ends.
std::string plain_text;
std::string removed_text;
std::string failed_text;

SRWLOCK output_lock = SRWLOCK_INIT;
const char *output_name = nullptr;

std::string with_crlf(const char *text)
{
    std::string out;
    for (; *text != '\0'; ++text) {
        if (*text == '\n')
            out += '\r';
        out += *text;
    }
    return out;
}

void write_text(const std::string &text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

// Runs on a thread of its own while the main thread goes on copying, so it
// ends the process at once rather than returning: the open output, removed
// here, disappears when the process's handles close.
BOOL WINAPI on_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    AcquireSRWLockExclusive(&output_lock); // never released: the process ends here
    const char *name = output_name;
    if (name == nullptr)
        write_text(plain_text);
    else if (DeleteFileA(name) || GetLastError() == ERROR_FILE_NOT_FOUND)
        write_text(removed_text);
    else
        write_text(failed_text);
    TerminateProcess(GetCurrentProcess(), 1);
    return TRUE;
}

} // namespace

void catch_interrupts(const InterruptTexts &texts)
{
    plain_text = with_crlf(texts.plain);
    removed_text = with_crlf(texts.removed);
    failed_text = with_crlf(texts.failed);
    SetConsoleCtrlHandler(on_control, TRUE);
}

void hold_interrupts()
{
    AcquireSRWLockExclusive(&output_lock);
}

FILE *open_output(const char *name)
{
    // What fopen "wb" asks for, plus the sharing that lets the file be
    // deleted while it is open.
    HANDLE file =
        CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

void guard_output(const char *name)
{
    output_name = name;
    ReleaseSRWLockExclusive(&output_lock);
}
