// The golden files of the program's run (tests/driver/golden/): their paths, and
// eq.dat and fft_FID.dat read as numbers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::string golden_path(const std::string& name) { return std::string(HEOM_GOLDEN_DIR) + "/" + name; }

// The bytes of a golden file.
inline std::string golden_text(const std::string& name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + golden_path(name));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One element line of eq.dat: P(1, j) = Re rho11 : P(2, j) = Re rho12 Im rho12,
// each as printed (E13.6) and as read back.
struct eq_record {
  std::int32_t element;
  std::string text[3];
  double value[3];
};

inline std::vector<eq_record> read_eq_dat() {
  std::ifstream in(golden_path("eq.dat"), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + golden_path("eq.dat"));
  std::vector<eq_record> records;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("P(1,", 0) != 0) continue;
    // (A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)
    if (line.size() != 5 + 4 + 4 + 13 + 8 + 4 + 4 + 13 + 1 + 13)
      throw std::runtime_error("eq.dat: unexpected record: " + line);
    eq_record r;
    r.element = std::stoi(line.substr(5, 4));
    r.text[0] = line.substr(13, 13);
    r.text[1] = line.substr(42, 13);
    r.text[2] = line.substr(56, 13);
    for (int q = 0; q < 3; ++q) r.value[q] = std::stod(r.text[q]);
    records.push_back(r);
  }
  return records;
}

struct spectrum_record {
  double omega;
  double magnitude;
};

inline std::vector<spectrum_record> read_fft_fid_dat() {
  std::ifstream in(golden_path("fft_FID.dat"), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + golden_path("fft_FID.dat"));
  std::vector<spectrum_record> records;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    spectrum_record r;
    if (fields >> r.omega >> r.magnitude) records.push_back(r);
  }
  return records;
}

}  // namespace test_support
