// The program of bench/sh4-runtime/before-after: it throws through 20 calls,
// fills a map of strings, prints and powers the board off as /init.
#include <sys/reboot.h>
#include <unistd.h>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
static int depth(int n) { if (n == 0) throw std::runtime_error("thrown 20 calls deep"); return depth(n - 1) + 1; }
int main() {
  std::map<std::string, int> m;
  for (int i = 0; i < 100; ++i) m["k" + std::to_string(i % 37)] += i;
  try { depth(20); } catch (const std::exception &e) { std::cout << "demo: caught " << e.what() << "\n"; }
  std::cout << "demo: map of " << m.size() << ", k5 = " << m["k5"] << std::endl;
  reboot(RB_POWER_OFF);
}
