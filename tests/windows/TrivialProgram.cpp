// A Windows program that does nothing but say so: what tests/windows/shared_user_data.py starts under wine.
#include <cstdio>

int main() {
  std::puts("the trivial program ran");
  return 0;
}
