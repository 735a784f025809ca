// What every command shares: the options, the device opened and locked,
// a journal found there restored first, and how a run ends.
#pragma once

#include "block_write.h"
#include "flash_dev.h"
#include "sizetag_image.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

struct Run {
    std::string node = "/dev/flash_ctl";
    std::string journal = default_journal;
    std::optional<uint32_t> length; // -l
    bool wait = false;              // --wait: wait for the lock instead of refusing
    std::span<char *const> args;    // the command's arguments
    // Null: the node is the module's device. Else the module's calls go
    // through @call and the node is opened only to be locked (tests).
    FlashCall call = nullptr;
    // The kernel release the numbering rule goes by; empty: the running one.
    std::string release;
};

constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_interrupted = 130;

int failed(const std::string &why);
// A command line norflash cannot take: says why, then the usage.
int usage_error(const std::string &why);
int outcome_status(Outcome outcome, const std::string &message);

// The running kernel's release, read once.
const std::string &kernel_release();
// The release @run goes by: its own, else the running kernel's.
const std::string &release_of(const Run &run);

// Locks @dev (exclusively for a @writer, shared otherwise) and restores a
// journal left for it first; false after saying why not.
bool settle_device(const Run &run, FlashDev &dev, bool writer);
// An open device, closed (and so unlocked) however the command ends.
struct DeviceCloser {
    void operator()(FlashDev *dev) const;
};
using OpenDevice = std::unique_ptr<FlashDev, DeviceCloser>;

// The device at run.node, opened and settled; null after saying why not.
OpenDevice open_device(const Run &run, bool writer);
// The status after open_device refused: 130 if a stop ended its wait.
int device_refused();

// Whether @length bytes at @offset lie in what norflash uses of the chip.
bool fits(const FlashDev &dev, uint64_t offset, uint64_t length);
std::string fit_error(uint64_t offset, uint64_t length, const FlashDev &dev);

// The payload length of the image at offset 0, by its length word; empty
// with the reason in @error if no complete image can lie there.
std::optional<uint32_t> image_at_start(const FlashDev &dev, std::string &error);
