// Wiping of key material in a way the compiler may not optimise away: the
// barrier makes the zeroed bytes count as read, so the stores stay. Inline,
// because the key derivation wipes its buffers thousands of times.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

inline void secret_wipe(void *p, size_t n)
{
    memset(p, 0, n);
    __asm__ __volatile__("" : : "r"(p) : "memory");
}

// Wipes an object or buffer when the scope ends, whichever way it is left.
class wipe_on_exit
{
  public:
    wipe_on_exit(void *p, size_t n) : p_(p), n_(n) {}
    template <typename T> explicit wipe_on_exit(T &obj) : p_(&obj), n_(sizeof obj)
    {
        static_assert(!std::is_pointer_v<T>, "pass the buffer and its size, not a pointer");
    }
    ~wipe_on_exit() { secret_wipe(p_, n_); }
    wipe_on_exit(const wipe_on_exit &) = delete;
    wipe_on_exit &operator=(const wipe_on_exit &) = delete;

  private:
    void *p_;
    size_t n_;
};
