// embed_assets <page folder> <output .cpp> <function name>
// Writes the embedded-file table of the page folder; the output is replaced
// only when its text changes, so an unchanged page rebuilds nothing.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "embed_assets.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_assets <page folder> <output .cpp> <function name>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1], output = argv[2];
  try {
    const auto files = pelmo::tools::collect_files(folder);
    const std::string source =
        pelmo::tools::generate_table_source(files, argv[3], folder.filename().string());

    std::ifstream current(output, std::ios::binary);
    std::ostringstream old;
    old << current.rdbuf();
    if (current && old.str() == source) return 0;
    current.close();

    const std::filesystem::path temp = output.string() + ".tmp";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << source;
      if (!out.flush()) throw pelmo::tools::GeneratorError("cannot write " + temp.string());
    }
    std::filesystem::rename(temp, output);
    std::cout << "embed_assets: " << files.size() << " files from " << folder.string() << " -> "
              << output.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: error: " << e.what() << "\n";
    return 1;
  }
}
