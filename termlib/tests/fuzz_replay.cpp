// Runs a fuzz entry over every file of the corpus folders given: what the
// fuzzer once found stays fixed in every test run.  The files are read before
// the first run, as an entry may shut itself into a root of its own.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    DIR* d = opendir(argv[i]);
    if (!d) {
      std::fprintf(stderr, "no corpus folder %s\n", argv[i]);
      return 1;
    }
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(std::string(argv[i]) + "/" + e->d_name, std::ios::binary);
      inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(d);
  }
  for (const auto& bytes : inputs) LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  std::printf("%zu corpus files replayed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
