// Placeholder until the development services land.
#include <cstdio>
int main() {
  std::puts("vantrel-servicios: not built yet");
  return 1;
}
