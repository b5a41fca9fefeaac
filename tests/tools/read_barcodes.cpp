// Reads the barcodes in grey images (binary PGM, as `pdftoppm -gray` writes
// them) with ZXing and prints one line per symbol: its format and its text.
// Exits 1 when an image holds none, 2 when an image cannot be read.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

// The next header token of a PGM file, skipping whitespace and # comments.
std::string header_token(std::istream& in) {
  std::string token;
  while (in) {
    const int c = in.get();
    if (c == '#') {
      std::string comment;
      std::getline(in, comment);
    } else if (std::isspace(c)) {
      if (!token.empty()) return token;
    } else if (c != EOF) {
      token.push_back(static_cast<char>(c));
    }
  }
  return token;
}

bool read_pgm(const std::string& path, GreyImage& image) {
  std::ifstream in(path, std::ios::binary);
  if (!in || header_token(in) != "P5") return false;
  image.width = std::stoi(header_token(in));
  image.height = std::stoi(header_token(in));
  if (std::stoi(header_token(in)) != 255 || image.width <= 0 || image.height <= 0) return false;
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  in.read(reinterpret_cast<char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
  return static_cast<std::size_t>(in.gcount()) == image.pixels.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: read_barcodes image.pgm...\n";
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    GreyImage image;
    if (!read_pgm(argv[i], image)) {
      std::cerr << argv[i] << ": not a binary 8-bit PGM file\n";
      return 2;
    }
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    const ZXing::ImageView view(image.pixels.data(), image.width, image.height, ZXing::ImageFormat::Lum);
    const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
    if (results.empty()) status = 1;
    for (const ZXing::Result& r : results) std::cout << ZXing::ToString(r.format()) << ' ' << r.text() << '\n';
  }
  return status;
}
