// A small program the install tests put in place of the executable and
// replace while it runs. Prints its marker and its arguments, one a line;
// with "--wait" first, it then waits until its standard input closes. Asked
// "--version" alone, it answers its version as the program does.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", TORVEL_HELPER_VERSION);
    return 0;
  }
  std::printf("%s\n", TORVEL_HELPER_MARKER);
  for (int i = 1; i < argc; ++i) std::printf("%s\n", argv[i]);
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
    while (std::fgetc(stdin) != EOF) {
    }
  }
  return 0;
}
