#pragma once
// Reading the reference files the tools/ scripts write: whole files, and tables of
// TAB-separated cells with blank lines and "#" comments left out.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lorimand {

inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::vector<std::string>> ReadTable(const std::filesystem::path& p) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t'))
      cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

} // namespace lorimand
