// The module's own lock and operations table, checked in-process against
// the host kernel: every bus cycle happens under the lock, a caller that
// arrives during the load waits for the sizing, and the table keeps the
// module loaded while the device is open.
#include "flash_ctl.h"
#include "kernel_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

extern "C" unsigned short readw(const volatile void *addr);
extern "C" void *__ioremap(unsigned long phys, size_t size, unsigned long flags,
                           unsigned long align);

namespace
{

struct FlashLock : testing::Test {
    NorChip chip;
    void SetUp() override
    {
        chip_init(chip, NorConfig{});
        host_reset(&chip);
    }
};

TEST_F(FlashLock, DetectorCountsAccessesMadeWithoutTheLock)
{
    volatile unsigned short *window = static_cast<unsigned short *>(__ioremap(0, 0x1000000, 0, 1));
    ASSERT_NE(window, nullptr);
    readw(window + 3);
    EXPECT_EQ(host_unlocked_accesses(), 1u);
}

TEST_F(FlashLock, EveryBusCycleOfEveryCommandHappensUnderTheLock)
{
    ASSERT_EQ(host_load(), 0);
    EXPECT_EQ(host_ioctl(FLASHKM_SET_ADDR, 0x40), 0);
    EXPECT_EQ(host_ioctl(FLASHKM_READ, 0x40), 0xFFFF);
    EXPECT_EQ(host_ioctl(FLASHKM_PROGRAM, 0x1234), 1);
    EXPECT_EQ(host_ioctl(FLASHKM_ERASE, 0x10000), 1);
    EXPECT_EQ(host_ioctl(FLASHKM_NOP, 0), 0);
    EXPECT_EQ(host_ioctl(FLASHKM_SIZE, 0), 0x1000000);
    EXPECT_EQ(host_ioctl(FLASHKM_TEST, 0), 0);
    EXPECT_EQ(host_ioctl(FLASHKM_CHIP_ERASE, 0), 1);
    host_unload();
    EXPECT_GT(host_take_reads(), 8000000u); // the integrity test scanned the window
    EXPECT_EQ(host_unlocked_accesses(), 0u);
}

TEST_F(FlashLock, CallerArrivingBetweenRegistrationAndSizingWaitsForTheSize)
{
    // Block 1 holds data; an erase of it needs the size the load finds.
    chip_poke(chip, 0x10000 / 2, 0);
    std::atomic<bool> done{false};
    std::optional<int> result;
    std::thread caller;
    host_set_register_hook([&] {
        caller = std::thread([&] {
            result = host_ioctl(FLASHKM_ERASE, 0x10000);
            done = true;
        });
        // Go on with the load once the caller is in: waiting for the lock,
        // or, were there no lock, already finished.
        while (host_lock_waiters() == 0 && !done)
            std::this_thread::yield();
    });
    ASSERT_EQ(host_load(), 0);
    caller.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(chip_peek(chip, 0x10000 / 2), 0xFFFF);
}

TEST_F(FlashLock, ConcurrentCallersEachGetTheirOwnResults)
{
    chip_poke(chip, 0x40 / 2, 0x1234);
    ASSERT_EQ(host_load(), 0);
    std::atomic<int> wrong{0};
    std::thread sizer([&] {
        for (int i = 0; i < 2000; ++i)
            if (host_ioctl(FLASHKM_SIZE, 0) != 0x1000000)
                ++wrong;
    });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i)
            if (host_ioctl(FLASHKM_READ, 0x40) != 0x1234)
                ++wrong;
    });
    sizer.join();
    reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(host_unlocked_accesses(), 0u);
}

TEST_F(FlashLock, OperationsTableHasTheOwnerAndOnlyTheLegacyIoctl)
{
    ASSERT_EQ(host_load(), 0);
    EXPECT_EQ(host_ops_entries(), "owner ioctl");
}

} // namespace
