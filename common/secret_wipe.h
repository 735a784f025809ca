// Wiping of key material in a way the compiler may not optimise away.
#pragma once

#include <cstddef>
#include <type_traits>

void secret_wipe(void *p, size_t n);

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
